#pragma once

#include "model/ModelTestSupport.h"

#include "connection/PeerFixture.h"

#include <gtest/gtest.h>

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <memory>

namespace parlor::test
{

inline QString compact(const QJsonObject& object)
{
    return QString::fromUtf8(QJsonDocument(object).toJson(QJsonDocument::Compact));
}

// Models against the test peer over loopback: each test's model is a new installation with a
// device of its own (nobody holds the account when it signs in), and the peer's rule checks of
// everything the viewers sent fail the test at its end.
class ModelPeerFixture : public PeerFixture
{
protected:
    void SetUp() override
    {
        ASSERT_NO_FATAL_FAILURE(PeerFixture::SetUp());
        peer().expectOk(
            QStringLiteral("set_login_holder"), { { "account", peer().demoAccount().value("id") } });
        model = world.makeModel(&Clock::system(), QUrl());
    }

    void TearDown() override
    {
        for (ViewerModel* m : { model.get(), other.get() }) {
            if (m && m->session()->isSessionConnected())
                await(m->endSessionTask(true));
        }
        model.reset();
        other.reset();
        drainEvents();
        if (!peerRunning())
            return;
        for (const auto& violation : peer().violations(startSeq())) {
            if (!tolerated.contains(violation.toObject().value("rule").toString()))
                ADD_FAILURE() << "peer found a protocol violation: "
                              << compact(violation.toObject()).toStdString();
        }
    }

    // Rules of the peer that a test expects the viewer to break.
    QStringList tolerated;

    // Signs in and waits until support runs with a security code.
    static void signIn(ViewerModel& m, const QString& id, const QString& password)
    {
        m.signIn()->setViewerID(id);
        m.signIn()->setPassword(password);
        m.signIn()->login();
        ASSERT_TRUE(waitUntil([&] { return m.session()->isSupportActive() && !m.isBusy(); }));
        ASSERT_TRUE(waitUntil([&] { return !m.session()->securityVerificationCode().isEmpty(); }));
    }
    // The demo account's sign-in, up to support with a security code.
    void signInToSupport()
    {
        signIn(*model, peer().demoAccount().value("id").toString(),
            peer().demoAccount().value("password").toString());
    }

    // The first message of `type` the viewer sent since `since` that matches `match` (keys of
    // the event: "message" for the inner message).
    QJsonObject waitViewerMessage(const QString& type, qint64 since, QJsonObject match = {})
    {
        match.insert("type", type);
        return peer().waitEvent(QStringLiteral("viewer_message"), match, since);
    }
    // The same, matching the inner message only.
    QJsonObject viewerMessage(const QString& type, qint64 since, QJsonObject message = {})
    {
        QJsonObject match;
        if (!message.isEmpty())
            match.insert("message", message);
        return waitViewerMessage(type, since, match);
    }
    QJsonArray viewerMessages(const QString& type, qint64 since, QJsonObject message = {})
    {
        QJsonObject match { { "type", type } };
        if (!message.isEmpty())
            match.insert("message", message);
        return peer().events(QStringLiteral("viewer_message"), match, since);
    }
    // One field of the "clipboard" object of each clipboard message the agent received since
    // `since` whose clipboard matches `clipboard`.
    QStringList clipboardFields(const char* field, qint64 since, const QJsonObject& clipboard)
    {
        QStringList values;
        for (const auto& event :
            viewerMessages(QStringLiteral("clipboard"), since, { { "clipboard", clipboard } }))
            values << event.toObject()
                          .value("message")
                          .toObject()
                          .value("clipboard")
                          .toObject()
                          .value(QLatin1String(field))
                          .toString();
        return values;
    }
    // Their texts.
    QStringList clipboardTexts(qint64 since, const QJsonObject& clipboard)
    {
        return clipboardFields("text", since, clipboard);
    }

    ModelWorld world;
    std::unique_ptr<ViewerModel> model;
    std::unique_ptr<ViewerModel> other;
};

} // namespace parlor::test
