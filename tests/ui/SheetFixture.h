#pragma once

// The main window in a support session against the test peer, with the session's sheets opened
// through the model and clicked in their own windows and popups.
#include "PeerContentView.h"
#include "QuickEvents.h"

#include "connection/PeerFixture.h"
#include "model/ModelTestSupport.h"

#include <QJsonArray>
#include <QQuickItem>
#include <QQuickWindow>

#include <gtest/gtest.h>

#include <functional>
#include <memory>

namespace parlor::test
{

class SheetFixture : public PeerContentViewTest
{
protected:
    void TearDown() override
    {
        // The peer serves the whole suite: each test starts from its settings.
        if (peerRunning())
            configure(defaultSettings());
        PeerContentViewTest::TearDown();
    }

    static QJsonObject defaultSettings()
    {
        return { { "system_info_answer", "answer" }, { "error_report_answer", "accept" },
            { "extra_file_name", "" }, { "extra_info_value", "" } };
    }

    void configure(const QJsonObject& settings)
    {
        peer().expectOk(QStringLiteral("config"), { { "set", settings } });
    }

    // Markup naming an image at the peer's probe, which records every request for it.
    QString imageMarkup()
    {
        const QString url = peer().expectOk(QStringLiteral("image_probe")).value("url").toString();
        return QStringLiteral("<img src='%1'><b>bold</b>").arg(url);
    }
    QJsonArray imageRequests(qint64 since)
    {
        return peer().events(QStringLiteral("image_request"), {}, since);
    }

    void signInToSupport()
    {
        model->signIn()->setViewerID(peer().demoAccount().value("id").toString());
        model->signIn()->setPassword(peer().demoAccount().value("password").toString());
        model->signIn()->login();
        ASSERT_TRUE(waitUntil([&] { return model->session()->isSupportActive() && !model->isBusy(); }))
            << "no support session; status " << model->session()->statusText().toStdString();
        // Feature messages are sealed: they wait for the session's keys.
        ASSERT_TRUE(waitUntil([&] { return !model->session()->securityVerificationCode().isEmpty(); }))
            << "no session keys";
        settle();
    }

    QQuickWindow* sheetWindow(const char* name) const
    {
        return root->findChild<QQuickWindow*>(QString::fromLatin1(name));
    }

    // Every item under `item` (itself included) named `name`, in tree order.
    static QList<QQuickItem*> named(QQuickItem* item, const QString& name)
    {
        QList<QQuickItem*> found;
        if (!item)
            return found;
        if (item->objectName() == name)
            found << item;
        for (QQuickItem* child : item->childItems())
            found << named(child, name);
        return found;
    }
    static QQuickItem* first(QQuickItem* item, const char* name)
    {
        return named(item, QString::fromLatin1(name)).value(0);
    }
    // The visible button under `item` whose text is `text`.
    static QQuickItem* buttonWithText(QQuickItem* item, const QString& text)
    {
        if (!item)
            return nullptr;
        if (item->isVisible() && item->property("text").toString() == text
            && item->inherits("QQuickAbstractButton"))
            return item;
        for (QQuickItem* child : item->childItems()) {
            if (QQuickItem* found = buttonWithText(child, text))
                return found;
        }
        return nullptr;
    }

    static void clickIn(QQuickWindow& target, QQuickItem* item)
    {
        ASSERT_TRUE(item);
        ASSERT_TRUE(item->isVisible()) << item->objectName().toStdString() << " is not shown";
        const QPointF centre = item->mapToScene(QPointF(item->width() / 2, item->height() / 2));
        move(target, centre);
        press(target, centre);
        release(target, centre);
        settle();
    }

    static void pressEscape(QQuickWindow& target)
    {
        keyDown(target, { Qt::Key_Escape, 9 });
        keyUp(target, { Qt::Key_Escape, 9 });
        settle();
    }

    QString L(const char* key) const { return model->localized(QString::fromLatin1(key)); }
};

} // namespace parlor::test
