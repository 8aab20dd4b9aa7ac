// The session socket's receive loop: the only reader of the socket. It takes one message at a
// time, in socket order, and decides what happens before (or instead of) handing it to the model.
#include "connection/ViewerConnection.h"

#include "connection/ErrorText.h"
#include "diagnostics/ViewerDiagnosticLog.h"
#include "direct/DirectTransport.h"
#include "protocol/MessageType.h"
#include "protocol/ParlorMessageCoding.h"
#include "protocol/StrictBase64.h"
#include "protocol/e2ee/SessionE2EE.h"

#include <QCoreApplication>
#include <QThread>

namespace parlor
{

namespace
{

const QString e2eeTag = QStringLiteral("E2EE");

// Feature messages that only the agent sends. The relay could forge them in clear, which is
// what the encryption is there to prevent, so in clear they are dropped; inside "e2ee_data" or
// on the direct channel they are accepted.
bool acceptedOnlySealed(const QString& type)
{
    static const QStringList sealedOnly { MessageType::voiceCall, MessageType::recordingStopRequest,
        MessageType::recordingDecision, MessageType::clipboard, MessageType::chatMessage,
        MessageType::drawing, MessageType::fileBrowseResponse, MessageType::systemInfoResponse,
        MessageType::cursorShape, MessageType::cursorPosition };
    return sealedOnly.contains(type) || type.startsWith(MessageType::fileTransferPrefix);
}

bool isDirectSignal(const QString& type)
{
    return type == MessageType::p2pOffer || type == MessageType::p2pAnswer
        || type == MessageType::p2pCandidate;
}

// Localised formats carry one string argument as "%@" (the tables' convention) or "%1".
QString fillFormat(QString format, const QString& argument)
{
    if (format.contains(QLatin1String("%@")))
        return format.replace(format.indexOf(QLatin1String("%@")), 2, argument);
    if (format.contains(QLatin1String("%1")))
        return format.arg(argument);
    return format;
}

void assertMainThread()
{
    Q_ASSERT(QThread::currentThread() == QCoreApplication::instance()->thread());
}

} // namespace

bool ViewerConnection::isCurrent(
    const std::shared_ptr<WebSocketChannel>& socket, std::uint64_t generation) const
{
    return m_sessionGeneration == generation && m_sessionSocket == socket;
}

QCoro::Task<void> ViewerConnection::receiveLoop(std::shared_ptr<WebSocketChannel> socket,
    std::uint64_t generation, std::shared_ptr<const SessionCallbacks> callbacks)
{
    QPointer<ViewerConnection> self(this);
    QString failure;
    for (;;) {
        if (!isCurrent(socket, generation))
            co_return;
        WebSocketChannel::Incoming incoming;
        try {
            incoming = co_await socket->receive();
        } catch (const std::exception& error) {
            failure = errorText(error);
            break;
        }
        if (!self || !isCurrent(socket, generation))
            co_return;
        assertMainThread();
        if (incoming.binary) {
            handleBinary(std::move(incoming.bytes), *callbacks);
            continue;
        }
        const std::optional<QString> helloFailure
            = co_await handleText(std::move(incoming.bytes), socket, generation, callbacks);
        if (!self)
            co_return;
        if (helloFailure) {
            failure = *helloFailure;
            break;
        }
    }
    if (!self)
        co_return;
    co_await endReceiveLoop(socket, generation, *callbacks, failure);
}

QCoro::Task<void> ViewerConnection::endReceiveLoop(std::shared_ptr<WebSocketChannel> socket,
    std::uint64_t generation, const SessionCallbacks& callbacks, QString errorDescription)
{
    QPointer<ViewerConnection> self(this);
    if (!isCurrent(socket, generation)) {
        diagLog(QStringLiteral("SESSION"),
            QStringLiteral("stale_receive_loop_ended generation=%1").arg(generation));
        co_return;
    }
    m_policy.cancelRetry();
    m_activeSessionCode.clear();
    if (callbacks.onSecurityCode)
        callbacks.onSecurityCode(QString());
    if (!self)
        co_return;
    if (m_sessionSocket == socket) {
        m_sessionSocket.reset();
        // This very coroutine runs inside the stored task; dropping the handle lets it finish
        // on its own.
        m_receiveTask.reset();
    }
    // The agent forgets this viewer's keys with the socket; the resumed socket starts a handshake
    // of its own, and sealed messages wait for it.
    if (m_e2ee) {
        m_e2ee.reset();
        m_sealedHold.start();
    }
    if (auto p2p = m_p2p) {
        co_await p2p->reset();
        if (!self)
            co_return;
    }
    if (callbacks.onTransportChange)
        callbacks.onTransportChange(false);
    const QString ended
        = fillFormat(text(QStringLiteral("network.websocket_receive_ended")), errorDescription);
    diagLog(QStringLiteral("ERROR"), ended);
    qWarning("Parlorvine Viewer %s", qUtf8Printable(ended));
    if (callbacks.onConnectionEnded)
        callbacks.onConnectionEnded(text(QStringLiteral("session.connection_ended")));
}

void ViewerConnection::handleBinary(QByteArray bytes, const SessionCallbacks& callbacks)
{
    // While the direct road carries the video (or is required with one viewer), relay frames
    // are dropped, not queued.
    if (m_policy.isDirectPromoted())
        return;
    if (m_policy.preference() == SessionTransportPreference::direct && m_policy.isSingleViewer())
        return;
    if (!m_e2ee)
        return;
    QByteArray opened;
    try {
        opened = m_e2ee->openVideoFrame(std::move(bytes));
    } catch (const std::exception&) {
        return; // clear, tampered, replayed or before the group key: never shown
    }
    if (callbacks.onEncodedFrame)
        callbacks.onEncodedFrame(opened);
}

QCoro::Task<std::optional<QString>> ViewerConnection::handleText(QByteArray bytes,
    std::shared_ptr<WebSocketChannel> socket, std::uint64_t generation,
    std::shared_ptr<const SessionCallbacks> shared)
{
    const SessionCallbacks& callbacks = *shared;
    QPointer<ViewerConnection> self(this);
    std::optional<ParlorMessage> decoded = decodeParlorMessage(bytes);
    if (!decoded)
        co_return std::nullopt;
    ParlorMessage message = std::move(*decoded);
    const QString type = message.type;
    const QString code = message.sessionCode.value_or(QString());

    if (isDirectSignal(type)) {
        diagLog(QStringLiteral("P2P"), QStringLiteral("signal_received type=") + type);
        auto p2p = m_p2p;
        if (m_policy.preference() != SessionTransportPreference::relay && m_policy.isSingleViewer()
            && code.size() == 6 && p2p) {
            try {
                co_await p2p->handleSignal(message, code);
            } catch (const std::exception& error) {
                diagLog(QStringLiteral("P2P"),
                    QStringLiteral("signal_apply_failed type=%1 error=%2").arg(type, errorText(error)));
            }
        }
        co_return std::nullopt;
    }
    if (acceptedOnlySealed(type)) {
        diagLog(e2eeTag, QStringLiteral("clear_message_dropped type=") + type);
        co_return std::nullopt;
    }
    if (type == MessageType::e2eeData) {
        openSealedMessage(message, callbacks);
        co_return std::nullopt;
    }

    bool consumed = false;
    try {
        consumed = co_await handleEncryptionSignal(message, socket, shared);
    } catch (const std::exception& error) {
        if (self)
            diagLog(e2eeTag, QStringLiteral("event_rejected type=%1 error=%2").arg(type, errorText(error)));
        co_return std::nullopt;
    }
    if (!self || consumed)
        co_return std::nullopt;

    if (type == MessageType::supportStarted && code.size() == 6) {
        diagLog(QStringLiteral("SESSION"), QStringLiteral("support_started"));
        m_activeSessionCode = code;
        m_policy.supportStarted(message.participantCount.value_or(1));
        m_e2ee = std::make_unique<SessionE2EE>(code);
        try {
            co_await sendSessionMessage(socket, m_e2ee->makeHelloMessage());
        } catch (const std::exception& error) {
            co_return errorText(error);
        }
        if (!self)
            co_return std::nullopt;
        auto p2p = m_p2p;
        if (m_policy.preference() != SessionTransportPreference::relay && m_policy.isSingleViewer() && p2p) {
            try {
                co_await p2p->start(code);
            } catch (const std::exception& error) {
                // A direct path that cannot even start is retried like one that failed later.
                if (self) {
                    diagLog(QStringLiteral("P2P"), QStringLiteral("start_failed error=") + errorText(error));
                    m_policy.scheduleP2PRetry(QStringLiteral("offer_error"));
                }
            }
            if (!self)
                co_return std::nullopt;
        }
    }
    if (type == MessageType::viewerParticipantState && message.participantCount) {
        co_await m_policy.updateParticipantCount(*message.participantCount);
        if (!self)
            co_return std::nullopt;
    }
    if (type == MessageType::sessionEnd) {
        m_policy.sessionEnded();
        m_activeSessionCode.clear();
        if (callbacks.onSecurityCode)
            callbacks.onSecurityCode(QString());
        if (!self)
            co_return std::nullopt;
    }
    if (type == MessageType::errorReportCollect && message.errorReport
        && !message.errorReport->reportId.isEmpty() && code.size() == 6) {
        const ErrorReportPayload& request = *message.errorReport;
        try {
            co_await submitErrorReport(
                code, request.reportId, request.requestedBy, request.createdAtUtc, request.userMemo);
        } catch (const std::exception&) {
        }
        co_return std::nullopt;
    }
    // A leave while this message was handled makes it stale: the model no longer wants it.
    if (!self || !isCurrent(socket, generation))
        co_return std::nullopt;
    if (callbacks.onMessage)
        callbacks.onMessage(message);
    co_return std::nullopt;
}

void ViewerConnection::openSealedMessage(const ParlorMessage& message, const SessionCallbacks& callbacks)
{
    if (!m_e2ee || !message.e2ee)
        return;
    const E2eePayload& payload = *message.e2ee;
    if (payload.epoch != m_e2ee->epoch() || payload.senderId.isEmpty() || payload.counter <= 0)
        return;
    const std::optional<QByteArray> ciphertext = decodeStrictBase64(payload.ciphertext);
    const std::optional<QByteArray> tag = decodeStrictBase64(payload.tag);
    if (!ciphertext || !tag)
        return;
    QByteArray plaintext;
    try {
        plaintext
            = m_e2ee->openData(*ciphertext, *tag, payload.senderId, payload.counter, SessionE2EE::jsonStream);
    } catch (const std::exception&) {
        return;
    }
    // The inner message is not routed again: an inner "support_started" or signal has no effect
    // on the connection.
    const std::optional<ParlorMessage> inner = decodeParlorMessage(plaintext);
    if (inner && callbacks.onMessage)
        callbacks.onMessage(*inner);
}

QCoro::Task<bool> ViewerConnection::handleEncryptionSignal(ParlorMessage message,
    std::shared_ptr<WebSocketChannel> socket, std::shared_ptr<const SessionCallbacks> callbacks)
{
    QPointer<ViewerConnection> self(this);
    const QString& type = message.type;
    if (type == MessageType::e2eeKey) {
        if (!m_e2ee)
            co_return true;
        if (!message.e2ee || message.e2ee->recipientId != m_e2ee->localID()) {
            diagLog(e2eeTag, QStringLiteral("wrapped_key_ignored recipient=other_viewer"));
            co_return true;
        }
        ParlorMessage ready = m_e2ee->handleKeyMessage(message.e2ee);
        co_await sendSessionMessage(socket, std::move(ready));
        co_return true;
    }
    if (type == MessageType::e2eeReady) {
        if (!m_e2ee || !m_e2ee->verifyReadyMessage(message.e2ee))
            co_return true;
        const QString securityCode = m_e2ee->securityCode();
        if (callbacks && callbacks->onSecurityCode)
            callbacks->onSecurityCode(securityCode);
        if (!self)
            co_return true;
        if (m_sealedHold.isHolding()) {
            co_await releaseHeldMessages(socket);
            if (!self)
                co_return true;
        }
        const bool direct = m_policy.preference() == SessionTransportPreference::direct;
        co_await sendTransportRoute(
            direct ? QStringLiteral("direct") : QStringLiteral("relay"), QStringLiteral("e2ee_ready"));
        if (!self)
            co_return true;
        if (m_policy.preference() != SessionTransportPreference::direct) {
            const bool sent = co_await requestRelayKeyframe(QStringLiteral("e2ee_ready_initial_relay"));
            if (!self)
                co_return true;
            diagLog(QStringLiteral("H264_DECODER"),
                QStringLiteral("startup_keyframe_requested reason=e2ee_ready_initial_relay sent=%1")
                    .arg(sent ? "true" : "false"));
        }
        if (m_systemAudioEnabled && m_activeSessionCode.size() == 6)
            co_await subscribeSystemAudio(
                m_activeSessionCode, m_systemAudioViewerName, true, m_systemAudioQuality);
        co_return true;
    }
    if (type == MessageType::e2eeRekey) {
        const QString code = message.sessionCode.value_or(QString());
        if (code.size() != 6)
            co_return true;
        m_e2ee = std::make_unique<SessionE2EE>(code);
        if (callbacks && callbacks->onSecurityCode)
            callbacks->onSecurityCode(QString());
        if (!self)
            co_return true;
        co_await sendSessionMessage(socket, m_e2ee->makeHelloMessage());
        co_return true;
    }
    co_return type == MessageType::e2eeHello || type == MessageType::e2eeData;
}

} // namespace parlor
