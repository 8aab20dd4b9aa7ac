#pragma once

#include "AsyncTestSupport.h"
#include "PeerProcess.h"

#include "connection/ViewerConnection.h"
#include "core/ManualClock.h"

#include <gtest/gtest.h>

#include <QJsonDocument>

#include <memory>
#include <stdexcept>

namespace parlor::test
{

// Texts that show which key (and language) was looked up.
inline QString testText(const QString& key, const QString& language)
{
    return language.isEmpty() ? QStringLiteral("T(%1)").arg(key)
                              : QStringLiteral("T(%1@%2)").arg(key, language);
}
inline QString testText(const QString& key)
{
    return testText(key, {});
}

// One test peer per test suite (starting it costs a second or two), found by the viewer through
// the same environment variables a user's demo service would use. Each test checks afterwards
// that the peer found nothing wrong in what the viewer sent.
class PeerFixture : public ::testing::Test
{
public:
    static void SetUpTestSuite() { startPeer({}); }
    static void TearDownTestSuite() { s_peer.reset(); }

protected:
    static void startPeer(QStringList settings)
    {
        s_peer = std::make_unique<PeerProcess>(std::move(settings));
        if (!s_peer->start()) {
            s_startError = s_peer->lastError();
            s_peer.reset();
            return;
        }
        qputenv("PARLORVINE_SERVICE_URL", s_peer->url().toUtf8());
        qputenv("PARLORVINE_EXTRA_CA", s_peer->caPath().toUtf8());
    }

    void SetUp() override
    {
        ASSERT_TRUE(s_peer) << "the test peer did not start: " << s_startError.toStdString();
        m_startSeq = s_peer->lastSeq();
    }

    void TearDown() override
    {
        if (!s_peer)
            return;
        const QJsonArray found = s_peer->violations(m_startSeq);
        for (const auto& violation : found) {
            if (m_allowedViolations.contains(violation.toObject().value("rule").toString()))
                continue;
            ADD_FAILURE() << "peer found a protocol violation: "
                          << QJsonDocument(violation.toObject()).toJson(QJsonDocument::Compact).toStdString();
        }
    }

    // A finding of the peer that the test provokes on purpose.
    void allowViolation(const QString& rule) { m_allowedViolations << rule; }

    // A test whose peer did not start fails here (GoogleTest reports the exception) instead of
    // dereferencing nothing.
    PeerProcess& peer()
    {
        if (!s_peer)
            throw std::runtime_error("the test peer did not start: " + s_startError.toStdString());
        return *s_peer;
    }
    static bool peerRunning() { return s_peer != nullptr; }
    qint64 startSeq() const { return m_startSeq; }

    std::unique_ptr<ViewerConnection> makeConnection(
        Clock* clock = nullptr, ViewerConnection::DirectTransportFactory factory = {})
    {
        ViewerConnection::Options options;
        options.clock = clock;
        options.lookup = [](const QString& key, const QString& language) { return testText(key, language); };
        options.directTransportFactory = std::move(factory);
        return std::make_unique<ViewerConnection>(std::move(options));
    }

    inline static std::unique_ptr<PeerProcess> s_peer;
    inline static QString s_startError;
    qint64 m_startSeq = 0;
    QStringList m_allowedViolations;
};

} // namespace parlor::test
