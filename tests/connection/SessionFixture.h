#pragma once

#include "LogCapture.h"
#include "PeerFixture.h"
#include "TestDirectTransport.h"
#include "TestPayloads.h"

#include "protocol/ParlorVideoFrame.h"

namespace parlor::test
{

// Everything the six callbacks reported, in order.
struct SessionRecorder {
    QList<ParlorMessage> messages;
    QList<QByteArray> frames;
    QList<DirectVideoFrameDelivery> trackFrames;
    QList<bool> transportChanges;
    QStringList securityCodes;
    QStringList ended;
    QStringList order; // "message:<type>", "frame", "track", "transport:<bool>", "code:<code>", "ended"

    QStringList messageTypes() const
    {
        QStringList types;
        for (const ParlorMessage& message : messages)
            types << message.type;
        return types;
    }
    std::optional<ParlorMessage> last(const QString& type) const
    {
        for (qsizetype i = messages.size() - 1; i >= 0; --i) {
            if (messages[i].type == type)
                return messages[i];
        }
        return std::nullopt;
    }
    QString securityCode() const { return securityCodes.isEmpty() ? QString() : securityCodes.last(); }
    // The entries of `order` that begin with one of the prefixes, joined by blanks: the agent
    // keeps sending screen, cursor and video messages around the events a test looks at.
    QString calls(const QStringList& prefixes) const
    {
        QStringList picked;
        for (const QString& call : order) {
            for (const QString& prefix : prefixes) {
                if (call.startsWith(prefix)) {
                    picked << call;
                    break;
                }
            }
        }
        return picked.join(' ');
    }
};

inline SessionCallbacks recordInto(std::shared_ptr<SessionRecorder> record)
{
    SessionCallbacks callbacks;
    callbacks.onMessage = [record](const ParlorMessage& message) {
        record->messages << message;
        record->order << "message:" + message.type;
    };
    callbacks.onEncodedFrame = [record](const QByteArray& frame) {
        record->frames << frame;
        record->order << "frame";
    };
    callbacks.onTrackFrame = [record](const DirectVideoFrameDelivery& frame) {
        record->trackFrames << frame;
        record->order << "track";
    };
    callbacks.onTransportChange = [record](bool direct) {
        record->transportChanges << direct;
        record->order << (direct ? "transport:true" : "transport:false");
    };
    callbacks.onSecurityCode = [record](const QString& code) {
        record->securityCodes << code;
        record->order << "code:" + code;
    };
    callbacks.onConnectionEnded = [record](const QString& text) {
        record->ended << text;
        record->order << "ended";
    };
    return callbacks;
}

// One setting of the test peer for the scope of a test, put back when the scope ends.
class PeerSetting
{
public:
    PeerSetting(PeerProcess& peer, QString key, QJsonValue value, QJsonValue restore)
        : m_peer(peer)
        , m_key(std::move(key))
        , m_restore(std::move(restore))
    {
        m_peer.expectOk("config", { { "set", QJsonObject { { m_key, value } } } });
    }
    ~PeerSetting() { m_peer.command("config", { { "set", QJsonObject { { m_key, m_restore } } } }); }
    PeerSetting(const PeerSetting&) = delete;
    PeerSetting& operator=(const PeerSetting&) = delete;

private:
    PeerProcess& m_peer;
    QString m_key;
    QJsonValue m_restore;
};

// A peer whose agent joins and is approved at once, and one signed-in viewer with a session.
class SessionFixture : public PeerFixture
{
public:
    static void SetUpTestSuite()
    {
        s_token.clear(); // a token of an earlier suite's peer means nothing to this one
        startPeer({ "agent_join_delay=0", "approval_delay=0" });
    }

protected:
    struct Session {
        std::unique_ptr<ViewerConnection> connection;
        std::shared_ptr<SessionRecorder> record = std::make_shared<SessionRecorder>();
        std::shared_ptr<TestDirectTransport> direct; // the transport of the newest connect, when doubled
        QString code;
        int viewer = 0; // the peer's number of this viewer's session socket
    };

    QString token()
    {
        if (s_token.isEmpty()) {
            auto connection = makeConnection();
            s_token = await(connection->login(peer().demoAccount().value("id").toString(),
                                peer().demoAccount().value("password").toString(), deviceId, false))
                          .accessToken;
        }
        return s_token;
    }

    // Connects a new session and waits until support started and the security code arrived.
    // With `doubled`, each connect gets a TestDirectTransport (the newest in `direct`).
    std::unique_ptr<Session> openSession(Clock* clock = nullptr, bool doubled = false,
        bool waitForCode = true, std::function<void(TestDirectTransport&)> prepare = {})
    {
        auto session = std::make_unique<Session>();
        Session* raw = session.get();
        ViewerConnection::DirectTransportFactory factory;
        if (doubled) {
            factory = [raw, prepare] {
                auto transport = std::make_shared<TestDirectTransport>();
                if (prepare)
                    prepare(*transport);
                raw->direct = transport;
                return transport;
            };
        }
        session->connection = makeConnection(clock, std::move(factory));
        const qint64 since = peer().lastSeq();
        await(session->connection->connectSession(token(), {}, false, false, recordInto(session->record)));
        const QJsonObject created = peer().waitEvent("session_created", {}, since);
        session->code = created.value("session").toString();
        session->viewer = created.value("viewer").toInt();
        EXPECT_EQ(session->code.size(), 6);
        if (waitForCode) {
            EXPECT_TRUE(waitUntil([&] { return session->record->securityCode().size() == 4; }))
                << "no security code; messages: " << session->record->messageTypes().join(' ').toStdString();
        }
        return session;
    }

    // A session that waits for an approval that does not come (the caller holds the peer's
    // approval at "manual"): no support, no encryption.
    std::unique_ptr<Session> openUnapproved()
    {
        auto session = openSession(nullptr, false, false);
        EXPECT_TRUE(waitUntil([&] { return session->record->messageTypes().contains("waiting_approval"); }))
            << "the session did not wait for approval";
        return session;
    }

    // Sends a clear marker from the agent and waits for it: whatever was sent before it has been
    // handled by then.
    void awaitMarker(Session& session, const QString& marker)
    {
        sendFromAgent(session, { { "type", "peer_reconnecting" }, { "text", marker } }, false);
        EXPECT_TRUE(waitUntil([&] {
            const auto last = session.record->last("peer_reconnecting");
            return last && last->text == marker;
        })) << "the marker "
            << marker.toStdString() << " did not arrive";
    }

    void leave(Session& session)
    {
        await(session.connection->leaveSession());
        drainEvents();
    }

    // The security code the agent computed for a viewer.
    QString agentSecurityCode(int viewer)
    {
        const QJsonArray codes = peer().command("security_codes").value("codes").toArray();
        QString found;
        for (const auto& entry : codes) {
            if (entry.toObject().value("viewer").toInt() == viewer)
                found = entry.toObject().value("securityCode").toString();
        }
        return found;
    }

    // Messages the viewer sent since `since`, as the peer saw them.
    QJsonArray sent(const QString& type, qint64 since, std::optional<bool> sealed = std::nullopt)
    {
        QJsonObject match { { "type", type } };
        if (sealed)
            match.insert("sealed", *sealed);
        return peer().events("viewer_message", match, since);
    }

    QJsonObject sendFromAgent(const Session& session, QJsonObject message, bool sealed)
    {
        return peer().expectOk(
            "send", { { "session", session.code }, { "message", message }, { "sealed", sealed } });
    }

    inline static const QString deviceId = QStringLiteral("session-tests-device");
    inline static QString s_token;
};

} // namespace parlor::test
