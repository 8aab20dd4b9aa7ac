/*
 * Runs the session socket and the direct transport beside it, from connect to leave, along with
 * sign-in and the messages that end a session. connectSession raises a generation number, opens
 * the socket, builds the transport and starts the receive loop; video and connection changes from
 * the transport carry that number, so late ones from an earlier connect can be told apart.
 * Transport callbacks hop to the main thread before they consult the policy or the
 * SessionCallbacks of their connect. The policy acts back through the host methods at the end,
 * which use the sealed relay or the direct control channel.
 */
#include "connection/ViewerConnection.h"

#include "connection/AccountApi.h"
#include "connection/ErrorText.h"
#include "connection/LoginExchange.h"
#include "connection/ServiceEndpoint.h"
#include "core/GuardedAwait.h"
#include "diagnostics/ViewerDiagnosticLog.h"
#include "direct/DirectTransport.h"
#include "protocol/MessageType.h"
#include "protocol/e2ee/SessionE2EE.h"

#include <QCoreApplication>

namespace parlor
{

ViewerConnection::ViewerConnection(QObject* parent)
    : ViewerConnection(Options {}, parent)
{
}

// The account API gets a lambda that goes through text() on this object, so a lookup set later by
// setTextLookup also reaches it. m_accounts reads m_baseUrl, which must therefore stay declared
// before it.
ViewerConnection::ViewerConnection(Options options, QObject* parent)
    : QObject(parent)
    , m_baseUrl(options.baseUrl.isEmpty() ? ServiceEndpoint::serviceUrl() : options.baseUrl)
    , m_clock(options.clock ? *options.clock : Clock::system())
    , m_lookup(std::move(options.lookup))
    , m_directFactory(std::move(options.directTransportFactory))
    , m_accounts(std::make_unique<AccountApi>(
          m_baseUrl, [this](const QString& key, const QString& language) { return text(key, language); }))
    , m_policy(*this, m_clock)
{
}

ViewerConnection::~ViewerConnection()
{
    // A receive loop still waiting on the socket wakes up, finds the connection gone and ends.
    if (m_sessionSocket)
        m_sessionSocket->fail(NetworkError(NetworkError::Code::closed, QStringLiteral("The viewer closed.")));
}

// Without a lookup the key itself is returned and the language plays no part.
QString ViewerConnection::text(const QString& key, const QString& language) const
{
    return m_lookup ? m_lookup(key, language) : key;
}

// --- Sign-in ----------------------------------------------------------------------------------

QCoro::Task<ViewerLoginResponse> ViewerConnection::login(
    QString viewerId, QString password, QString deviceId, bool force)
{
    // The exchange gets its own copy of the lookup, so replacing m_lookup while a login is
    // suspended does not change the texts of that login.
    LoginExchange exchange(m_baseUrl, m_clock, connectTimeoutSeconds,
        [lookup = m_lookup](const QString& key) { return lookup ? lookup(key, QString()) : key; });
    co_return co_await exchange.run(std::move(viewerId), std::move(password), std::move(deviceId), force);
}

// --- Session socket ---------------------------------------------------------------------------

QCoro::Task<bool> ViewerConnection::connectSession(
    QString token, QString sessionCode, bool resume, bool active, SessionCallbacks callbacks)
{
    QPointer<ViewerConnection> self(this);
    // A socket that is still opening counts as present too. The refusal comes before the
    // generation is raised, so the running session is left untouched.
    if (m_sessionSocket)
        co_return false;
    // Work queued by the previous connect still holds the old number. After a first connect (1), a
    // leave (2) and a second connect (3), a direct connection change carrying 1 is turned away.
    const std::uint64_t generation = ++m_sessionGeneration;
    // The flag belongs to one socket: a viewer_leave sent on the last one must not silence sealed
    // traffic on this one.
    m_leftSession = false;

    const QUrl url = ServiceEndpoint::sessionUrl(
        m_baseUrl, { machineDisplayName(), sessionCode, resume, active, newHexIdentifier() });
    QNetworkRequest request(url);
    request.setRawHeader("Authorization", "Bearer " + token.toUtf8());
    auto socket
        = WebSocketChannel::create(m_clock, ServiceEndpoint::tlsConfiguration(), maximumSessionMessageBytes);
    socket->watchSilence(sessionPingAfterSeconds, sessionSilenceSeconds);
    socket->open(request, connectTimeoutSeconds);
    m_sessionSocket = socket;
    diagLog(QStringLiteral("SESSION"), QStringLiteral("websocket_connected transport=Relay"));

    // Waiting starts before the receive loop does, so this connect hears of the open (or the
    // failure) first: the caller learns that the socket is up before any of its messages or its
    // loss reach the callbacks.
    QCoro::Task<void> opened = socket->waitOpen();
    // One immutable set of callbacks is shared by the receive loop, the transport's closures and
    // m_callbacks. Resetting m_callbacks on leave therefore does not pull it from under work that
    // is still running.
    auto shared = std::make_shared<const SessionCallbacks>(std::move(callbacks));
    m_callbacks = shared;
    m_p2p = makeDirectTransport(generation, socket, shared);
    // A QCoro task runs at once up to its first suspension, so the socket, the callbacks and the
    // transport have to be in their members before this call.
    m_receiveTask.emplace(receiveLoop(socket, generation, shared));
    try {
        co_await guarded(self, std::move(opened));
    } catch (const std::exception& error) {
        diagLog(QStringLiteral("SESSION"), QStringLiteral("websocket_not_opened error=") + errorText(error));
        co_return false;
    }
    // The socket may have opened and then been left while this coroutine waited; only a socket
    // that is still the current one counts as connected.
    co_return isCurrent(socket, generation);
}

QCoro::Task<void> ViewerConnection::leaveSession()
{
    QPointer<ViewerConnection> self(this);
    // Raised before anything can suspend, so direct connection changes already queued for the main
    // thread find a different number and do nothing.
    ++m_sessionGeneration;
    // Socket and task move into locals before the first co_await. From here on hasSessionSocket()
    // is false, and a new connect can fill the members while this leave is still waiting.
    auto socket = std::exchange(m_sessionSocket, nullptr);
    auto receiveTask = std::exchange(m_receiveTask, std::nullopt);
    if (socket)
        socket->close(QWebSocketProtocol::CloseCodeNormal, QStringLiteral("viewer_leave"));
    m_policy.reset();
    m_activeSessionCode.clear();
    m_systemAudioEnabled = false;
    m_callbacks.reset();
    m_sealedHold.clear();
    m_directSignals.clear();

    if (auto p2p = m_p2p) {
        co_await guarded(self, p2p->reset());
        // A connect made while the reset ran owns a transport of its own.
        if (m_p2p == p2p)
            m_p2p.reset();
    }
    // A socket here was made by a connect during the reset above, and the encryption state may
    // then be its own, so it is kept.
    if (!m_sessionSocket)
        m_e2ee.reset();
    // Awaited last, from the local, so that leaving completes only after the old loop has ended,
    // and the task of a newer connect is not touched.
    if (receiveTask)
        co_await std::move(*receiveTask);
}

// Only sends the message; the socket and the session state stay until leaveSession clears them.
QCoro::Task<void> ViewerConnection::sendSessionEnd(QString sessionCode)
{
    ParlorMessage message = ParlorMessage::outgoing(MessageType::sessionEnd, std::move(sessionCode));
    message.text = text(QStringLiteral("session.ended_by_agent"));
    co_await sendOnOpenSocket(std::move(message));
}

QCoro::Task<void> ViewerConnection::sendLeave(QString sessionCode)
{
    ParlorMessage message = ParlorMessage::outgoing(MessageType::viewerLeave, std::move(sessionCode));
    message.text = text(QStringLiteral("session.agent_left"));
    // Set before the send can suspend, so other coroutines that run in the meantime already see
    // that the viewer is leaving.
    m_leftSession = true;
    co_await sendOnOpenSocket(std::move(message));
}

QCoro::Task<void> ViewerConnection::requestClientRemoval(QString sessionCode)
{
    ParlorMessage message
        = ParlorMessage::outgoing(MessageType::clientRemovalRequest, std::move(sessionCode));
    message.text = text(QStringLiteral("session.remove_client_after_end"));
    // With no socket at all the request goes nowhere, and the wait for its answer says so; a
    // socket still opening is not waited for.
    if (m_sessionSocket)
        co_await sendOnOpenSocket(std::move(message));
}

// The policy acts on the new preference through the TransportPolicyHost methods below, so this can
// lead to sends on the relay or the direct channel.
QCoro::Task<void> ViewerConnection::applyTransportPreference(SessionTransportPreference preference)
{
    co_await m_policy.applyTransportPreference(preference);
}

QCoro::Task<void> ViewerConnection::updateParticipantCount(qint64 count)
{
    co_await m_policy.updateParticipantCount(count);
}

// --- The direct transport of one connect ----------------------------------------------------

std::shared_ptr<DirectTransport> ViewerConnection::makeDirectTransport(std::uint64_t generation,
    std::weak_ptr<WebSocketChannel> socket, std::shared_ptr<const SessionCallbacks> callbacks)
{
    if (!m_directFactory)
        return nullptr;
    std::shared_ptr<DirectTransport> transport = m_directFactory();
    if (!transport)
        return nullptr;

    // The transport calls these on its own threads: each hops to the main thread first, where
    // the connection's state lives. The call is posted to the application object, which outlives
    // every connection; the connection itself is looked at only on the main thread, through the
    // QPointer each piece of work carries.
    QPointer<ViewerConnection> self(this);
    // Queued even when the caller is already on the main thread. The work runs later, when the
    // connection may be gone or another session current, which is why the checks sit inside the
    // posted lambdas.
    auto onMain = [](auto work) {
        QMetaObject::invokeMethod(QCoreApplication::instance(), std::move(work), Qt::QueuedConnection);
    };

    transport->onSignal = [onMain, self, socket](const ParlorMessage& message) {
        onMain([self, socket, message] {
            // The weak pointer ties a signal to the socket of its own connect: once that socket is
            // gone the signal is dropped, not sent on a newer one.
            auto target = socket.lock();
            if (!self || !target)
                return;
            // Signalling goes in clear and a lost one is the negotiation's problem, not ours.
            [](QPointer<ViewerConnection> connection, std::shared_ptr<WebSocketChannel> to,
                ParlorMessage signal) -> QCoro::Task<void> {
                try {
                    co_await connection->sendSessionMessage(std::move(to), std::move(signal));
                } catch (const std::exception&) {
                }
            }(self, std::move(target), message);
        });
    };
    // Packets the policy does not want are dropped here. For the others, the policy hears of the
    // arrival before the model gets the packet.
    transport->onVideoPacket = [onMain, self, generation, callbacks](const QByteArray& packet) {
        onMain([self, generation, callbacks, packet] {
            if (!self || !self->m_policy.shouldUseDirectVideo(generation))
                return;
            self->m_policy.directVideoArrived(generation);
            if (callbacks->onEncodedFrame)
                callbacks->onEncodedFrame(packet);
        });
    };
    transport->onVideoFrame = [onMain, self, generation, callbacks](const DirectVideoFrameDelivery& frame) {
        onMain([self, generation, callbacks, frame] {
            if (!self)
                return;
            // One decision answers two separate questions: whether this frame moves the session to
            // the direct road, and whether to show it. The change is reported first, so the model
            // knows of the new road before it gets the frame.
            const auto decision = self->m_policy.acceptDirectVideoFrame(generation);
            if (decision.promotedNow && callbacks->onTransportChange)
                callbacks->onTransportChange(true);
            if (decision.show && callbacks->onTrackFrame)
                callbacks->onTrackFrame(frame);
        });
    };
    // Control-channel messages go straight to onMessage, without passing through the receive
    // loop's routing table.
    transport->onControlMessage = [onMain, self, callbacks](const ParlorMessage& message) {
        onMain([self, callbacks, message] {
            if (self && callbacks->onMessage)
                callbacks->onMessage(message);
        });
    };
    transport->onConnectionChanged = [onMain, self, generation, callbacks](bool connected) {
        diagLog(QStringLiteral("P2P"),
            connected ? QStringLiteral("direct_connected") : QStringLiteral("direct_disconnected"));
        onMain([self, generation, callbacks, connected] {
            if (self)
                self->directConnectionChanged(connected, generation, callbacks);
        });
    };
    transport->onRecoveryNeeded = [onMain, self](const QString& reason) {
        onMain([self, reason] {
            if (self)
                self->m_policy.recoverDirectTransport(reason);
        });
    };
    return transport;
}

QCoro::Task<void> ViewerConnection::directConnectionChanged(
    bool connected, std::uint64_t generation, std::shared_ptr<const SessionCallbacks> callbacks)
{
    QPointer<ViewerConnection> self(this);
    if (generation != m_sessionGeneration || !m_sessionSocket)
        co_return;
    co_await guarded(self, m_policy.handleDirectConnectionChanged(connected));
    // Only the loss is reported here. A connected transport alone does not mean that it carries
    // the session; that report comes with a promoting video frame or from the policy.
    if (!connected && callbacks->onTransportChange)
        callbacks->onTransportChange(false);
}

// --- TransportPolicyHost ----------------------------------------------------------------------

QCoro::Task<void> ViewerConnection::sendTransportRoute(QString route, QString reason)
{
    // The local reference keeps this socket alive through the send and pins the message to it,
    // even if a leave or reconnect replaces the member meanwhile.
    auto socket = m_sessionSocket;
    if (!socket || !m_e2ee || m_activeSessionCode.size() != 6)
        co_return;
    ParlorMessage message = ParlorMessage::outgoing(MessageType::transportRoute, m_activeSessionCode);
    message.text = route;
    // The two-argument arg() fills both markers in one pass, so a "%2" inside the route would stay
    // plain text.
    const QString what = QStringLiteral("route=%1 reason=%2").arg(route, reason);
    try {
        co_await sealAndSend(std::move(socket), std::move(message));
    } catch (const std::exception& error) {
        diagLog(QStringLiteral("P2P"),
            QStringLiteral("transport_route_send_failed ") + what + QStringLiteral(" error=")
                + errorText(error));
        co_return;
    }
    diagLog(QStringLiteral("P2P"), QStringLiteral("transport_route_sent ") + what);
}

// Serves both the policy and the decoder, which comes in through requestDecoderKeyframe. The
// reason is used for the log only and is not part of the message.
QCoro::Task<bool> ViewerConnection::requestRelayKeyframe(QString reason)
{
    auto socket = m_sessionSocket;
    if (!socket || !m_e2ee || m_activeSessionCode.size() != 6) {
        diagLog(QStringLiteral("H264_DECODER"),
            QStringLiteral("relay_keyframe_request_skipped reason=%1 sessionReady=false").arg(reason));
        co_return false;
    }
    try {
        co_await sealAndSend(
            std::move(socket), ParlorMessage::outgoing(MessageType::keyframeRequest, m_activeSessionCode));
    } catch (const std::exception& error) {
        diagLog(QStringLiteral("H264_DECODER"),
            QStringLiteral("relay_keyframe_request_failed reason=%1 error=%2").arg(reason, errorText(error)));
        co_return false;
    }
    co_return true;
}

// Needs no co_await: the result of sendControl is passed back directly, and nothing falls back to
// the relay here.
bool ViewerConnection::sendDirectKeyframeRequest()
{
    if (!m_p2p)
        return false;
    return m_p2p->sendControl(ParlorMessage::outgoing(MessageType::keyframeRequest, m_activeSessionCode));
}

void ViewerConnection::reportTransportChange(bool direct)
{
    // leaveSession empties m_callbacks, so a report made after it reaches nobody.
    if (m_callbacks && m_callbacks->onTransportChange)
        m_callbacks->onTransportChange(direct);
}

void ViewerConnection::resendSystemAudioSubscription()
{
    if (!m_systemAudioEnabled || m_activeSessionCode.size() != 6)
        return;
    // The values are parameters, not captures: a coroutine copies its parameters into its own
    // frame, while captures would vanish with this temporary lambda at the first suspension.
    // Catching inside keeps a failed resend from reaching the caller, which does not wait for it.
    [](QPointer<ViewerConnection> self, QString code, QString name,
        SystemAudioQuality quality) -> QCoro::Task<void> {
        try {
            co_await self->subscribeSystemAudio(code, name, true, quality);
        } catch (const std::exception& error) {
            diagLog(QStringLiteral("SYSTEM_AUDIO"),
                QStringLiteral("subscription_resend_failed error=") + errorText(error));
        }
    }(QPointer<ViewerConnection>(this), m_activeSessionCode, m_systemAudioViewerName, m_systemAudioQuality);
}

} // namespace parlor
