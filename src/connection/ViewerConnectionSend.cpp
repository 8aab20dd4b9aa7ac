// The sending operations: every session message the viewer sends leaves through one of them,
// on one of four roads: clear relay, direct first then sealed relay, direct required (dropped
// while the direct road is selected but unusable), and the file route. The relay never carries
// a message of the sealed classes in clear.
#include "connection/ViewerConnection.h"

#include "connection/ErrorText.h"
#include "connection/NetworkError.h"
#include "diagnostics/ViewerDiagnosticLog.h"
#include "direct/DirectTransport.h"
#include "protocol/MessageType.h"
#include "protocol/ParlorMessageCoding.h"
#include "protocol/e2ee/E2eeError.h"
#include "protocol/e2ee/SessionE2EE.h"

namespace parlor
{

// Turns a failed encoding into an exception. submitErrorReport and sendSessionMessage both pass
// their text through here, so nothing is written to the socket for such a message.
QByteArray ViewerConnection::sendableJson(std::optional<QByteArray> json)
{
    if (!json)
        throw ParlorError(QStringLiteral("message.encoding_failed"),
            QStringLiteral("The message holds a number that JSON cannot express."));
    return std::move(*json);
}

// Sends the message as it is given: whether it had to be sealed is for the caller to decide. The
// task starts at once, so encoding and the call to the socket happen in the order in which the
// sends are started.
QCoro::Task<void> ViewerConnection::sendSessionMessage(
    std::shared_ptr<WebSocketChannel> socket, ParlorMessage message)
{
    co_await socket->sendText(sendableJson(encodeParlorMessage(message)));
}

// Without a session socket the message is dropped silently; sendOnOpenSocket is the variant that
// throws.
QCoro::Task<void> ViewerConnection::sendClearSessionMessage(ParlorMessage message)
{
    auto socket = m_sessionSocket;
    if (!socket)
        co_return;
    co_await sendSessionMessage(std::move(socket), std::move(message));
}

// For callers that must know when a message could not leave: a missing or not yet open socket
// throws, with the message type in the text.
QCoro::Task<void> ViewerConnection::sendOnOpenSocket(ParlorMessage message)
{
    auto socket = m_sessionSocket;
    if (!socket || !socket->isOpen())
        throw NetworkError(NetworkError::Code::closed,
            QStringLiteral("No session socket is open: %1 was not sent.").arg(message.type));
    co_await sendSessionMessage(std::move(socket), std::move(message));
}

// The caller must have checked that m_e2ee exists, with no suspension between that check and this
// call, as the three callers below do.
QCoro::Task<void> ViewerConnection::sealAndSend(
    std::shared_ptr<WebSocketChannel> socket, ParlorMessage message)
{
    // After the leave there are no keys to seal with, as before the handshake.
    if (m_leftSession)
        throw E2eeError(E2eeError::Code::keyUnavailable);
    // Sealed before the first suspension: the encryption state may be replaced while the send runs.
    ParlorMessage sealed = m_e2ee->sealMessage(message);
    co_await sendSessionMessage(std::move(socket), std::move(sealed));
}

// True means that the message has been dealt with and the caller must stop, also when the hold was
// full and the message was dropped. False leaves the message untouched for the caller to send.
bool ViewerConnection::holdUntilResumed(ParlorMessage& message)
{
    if (!m_sealedHold.isHolding())
        return false;
    // Copied first, since the message is moved into the hold and the log line may need its type
    // afterwards.
    const QString type = message.type;
    if (m_sealedHold.hold(std::move(message)) == SealedMessageHold::Outcome::full)
        diagLog(QStringLiteral("E2EE"), QStringLiteral("held_message_dropped type=%1 reason=full").arg(type));
    return true;
}

// Called from routeReadyMessage once the new keys are verified, so m_e2ee exists here. The held
// messages are sealed only now, with the keys of the resumed socket.
QCoro::Task<void> ViewerConnection::releaseHeldMessages(std::shared_ptr<WebSocketChannel> socket)
{
    const QList<ParlorMessage> held = m_sealedHold.release();
    if (held.isEmpty())
        co_return;
    // Every send is started before the first is awaited: a message the model sends meanwhile is
    // sealed with a higher counter and must not overtake these.
    std::vector<std::pair<QString, QCoro::Task<void>>> sends;
    for (const ParlorMessage& message : held) {
        // Catches a failure to seal, which loses that message only. A failure inside the send
        // itself stays in its task and appears when the task is awaited below.
        try {
            sends.emplace_back(message.type, sendSessionMessage(socket, m_e2ee->sealMessage(message)));
        } catch (const std::exception& error) {
            diagLog(QStringLiteral("E2EE"),
                QStringLiteral("held_message_send_failed type=%1 error=%2")
                    .arg(message.type, errorText(error)));
        }
    }
    diagLog(QStringLiteral("E2EE"), QStringLiteral("held_messages_released count=%1").arg(held.size()));
    // Each send is awaited under its own catch, so that one failure does not keep the others from
    // being awaited and logged.
    for (auto& [type, send] : sends) {
        try {
            co_await std::move(send);
        } catch (const std::exception& error) {
            diagLog(QStringLiteral("E2EE"),
                QStringLiteral("held_message_send_failed type=%1 error=%2").arg(type, errorText(error)));
        }
    }
}

// False means that the direct road did not take the message, which is left unchanged so that the
// caller can try another road.
bool ViewerConnection::trySendDirect(const ParlorMessage& message)
{
    if (!m_policy.isDirectInUse() || !m_p2p)
        return false;
    return m_p2p->sendControl(message);
}

// Needs a session socket even when the message then goes direct. directRequired matters only while
// the direct road is in use: if that road refuses a message, sendInput logs it and drops it, while
// sendPowerCommand goes on to the sealed relay. With the direct road not in use, both go sealed.
QCoro::Task<void> ViewerConnection::sendSocketFirst(
    ParlorMessage message, bool directRequired, QString blockedTag, QString blockedLine)
{
    auto socket = m_sessionSocket;
    if (!socket)
        co_return;
    if (trySendDirect(message))
        co_return;
    if (directRequired && m_policy.isDirectInUse()) {
        diagLog(blockedTag, blockedLine);
        co_return;
    }
    // The hold is asked before the keys: endReceiveLoop removes the keys and starts the hold
    // together, so testing the keys first would lose the messages meant to wait.
    if (holdUntilResumed(message) || !m_e2ee)
        co_return;
    co_await sealAndSend(std::move(socket), std::move(message));
}

// Unlike sendSocketFirst, this tries the direct road before looking for a socket, so a message can
// still leave when the session socket is gone.
QCoro::Task<void> ViewerConnection::sendDirectFirst(ParlorMessage message)
{
    if (trySendDirect(message))
        co_return;
    auto socket = m_sessionSocket;
    if (!socket || holdUntilResumed(message) || !m_e2ee)
        co_return;
    co_await sealAndSend(std::move(socket), std::move(message));
}

// Sent in clear, so it does not depend on the encryption handshake.
QCoro::Task<void> ViewerConnection::sendJoinAvailability(QString sessionCode, bool enabled)
{
    ParlorMessage message
        = ParlorMessage::outgoing(MessageType::viewerJoinAvailability, std::move(sessionCode));
    message.joinEnabled = enabled;
    co_await sendClearSessionMessage(std::move(message));
}

QCoro::Task<void> ViewerConnection::sendJoinDecision(
    QString sessionCode, QString joinRequestId, bool accepted)
{
    ParlorMessage message = ParlorMessage::outgoing(MessageType::viewerJoinDecision, std::move(sessionCode));
    message.joinRequestId = std::move(joinRequestId);
    message.accepted = accepted;
    co_await sendClearSessionMessage(std::move(message));
}

QCoro::Task<void> ViewerConnection::sendInput(QString sessionCode, InputPayload input)
{
    ParlorMessage message = ParlorMessage::outgoing(MessageType::inputEvent, std::move(sessionCode));
    // Built before the input is moved into the message, because it reads the event type.
    const QString blocked
        = QStringLiteral("send_blocked type=%1 reason=direct_unavailable").arg(input.eventType);
    message.input = std::move(input);
    co_await sendSocketFirst(std::move(message), true, QStringLiteral("REMOTE_INPUT"), blocked);
}

QCoro::Task<void> ViewerConnection::sendPowerCommand(QString sessionCode, QString action)
{
    ParlorMessage message = ParlorMessage::outgoing(MessageType::powerCommand, std::move(sessionCode));
    message.powerAction = std::move(action);
    // The tag and the line stay empty because they are read only when the direct road is required.
    co_await sendSocketFirst(std::move(message), false, {}, {});
}

QCoro::Task<void> ViewerConnection::sendVideoStats(QString sessionCode, VideoStatsPayload stats)
{
    ParlorMessage message = ParlorMessage::outgoing(MessageType::videoStats, std::move(sessionCode));
    message.videoStats = std::move(stats);
    co_await sendSocketFirst(std::move(message), false, {}, {});
}

// Switching off is stored too, so routeReadyMessage does not bring back a subscription that was
// ended.
QCoro::Task<void> ViewerConnection::subscribeSystemAudio(
    QString sessionCode, QString viewerName, bool enabled, SystemAudioQuality quality)
{
    // Stored before anything is sent, so that the subscription can be repeated once the
    // encryption is ready or the direct road opens.
    m_systemAudioEnabled = enabled;
    m_systemAudioQuality = quality;
    // Copied here because the name itself is moved into the message below.
    m_systemAudioViewerName = viewerName;
    ParlorMessage message = ParlorMessage::outgoing(MessageType::audioSubscribe, std::move(sessionCode));
    message.viewerName = std::move(viewerName);
    message.audioSubscription = AudioSubscriptionPayload { enabled, QString(raw(quality)) };
    co_await sendSocketFirst(std::move(message), true, QStringLiteral("SYSTEM_AUDIO"),
        QStringLiteral("subscription_blocked reason=direct_unavailable"));
}

QCoro::Task<void> ViewerConnection::requestSystemInfo(QString sessionCode, QString requestId)
{
    ParlorMessage message = ParlorMessage::outgoing(MessageType::systemInfoRequest, std::move(sessionCode));
    SystemInfoPayload request;
    request.requestId = std::move(requestId);
    message.systemInfo = std::move(request);
    co_await sendSocketFirst(std::move(message), false, {}, {});
}

QCoro::Task<void> ViewerConnection::sendDrawing(QString sessionCode, DrawingPayload drawing)
{
    ParlorMessage message = ParlorMessage::outgoing(MessageType::drawing, std::move(sessionCode));
    message.drawing = std::move(drawing);
    co_await sendSocketFirst(std::move(message), false, {}, {});
}

// Where the other sealed sends end silently without a socket or keys, this one throws, so that the
// transfer learns that its message did not go out. A message put on hold counts as handled.
QCoro::Task<void> ViewerConnection::sendFileTransferMessage(
    QString sessionCode, QString type, FileTransferPayload payload)
{
    ParlorMessage message = ParlorMessage::outgoing(std::move(type), std::move(sessionCode));
    message.fileTransfer = std::move(payload);
    if (m_policy.isDirectInUse() && m_p2p) {
        // The file channel is let only as much as it carries away; the wait always ends.
        const std::shared_ptr<DirectTransport> p2p = m_p2p;
        const bool room = co_await p2p->fileRoom();
        // The wait for room may outlast the direct road, so the policy and the transport are
        // checked again. If either changed, or the channel refuses the message, it falls through
        // to the relay.
        if (room && m_policy.isDirectInUse() && m_p2p == p2p && p2p->sendFile(message))
            co_return;
    }
    // Read only after the wait, so that a socket replaced in the meantime is not used.
    auto socket = m_sessionSocket;
    if (socket && holdUntilResumed(message))
        co_return;
    if (!socket || !m_e2ee)
        throw NetworkError(NetworkError::Code::notConnectedToInternet,
            QStringLiteral("Neither the direct connection nor the session connection can carry the file."));
    co_await sealAndSend(std::move(socket), std::move(message));
}

QCoro::Task<void> ViewerConnection::sendFileBrowserMessage(
    QString sessionCode, QString type, FileBrowserPayload payload)
{
    ParlorMessage message = ParlorMessage::outgoing(std::move(type), std::move(sessionCode));
    message.fileBrowser = std::move(payload);
    co_await sendDirectFirst(std::move(message));
}

QCoro::Task<void> ViewerConnection::sendClipboard(QString sessionCode, ClipboardPayload clipboard)
{
    ParlorMessage message = ParlorMessage::outgoing(MessageType::clipboard, std::move(sessionCode));
    message.clipboard = std::move(clipboard);
    co_await sendDirectFirst(std::move(message));
}

QCoro::Task<void> ViewerConnection::sendVoiceCall(
    QString sessionCode, QString viewerName, VoiceCallPayload voiceCall)
{
    ParlorMessage message = ParlorMessage::outgoing(MessageType::voiceCall, std::move(sessionCode));
    message.viewerName = std::move(viewerName);
    // Read before the payload is moved. Other actions control the call itself and are sent without
    // the limit on frames in flight.
    const bool audio = voiceCall.action == QLatin1String("audio");
    message.voiceCall = std::move(voiceCall);
    if (!audio) {
        co_await sendDirectFirst(std::move(message));
        co_return;
    }
    // Audio frames are worthless late: while the socket is backed up, new ones are skipped
    // rather than queued behind the old.
    if (m_voiceFramesInFlight >= maximumVoiceFramesInFlight)
        co_return;
    ++m_voiceFramesInFlight;
    // Lives in the coroutine's frame, so the count goes down when the send ends, by an exception
    // too. The guarded pointer covers a connection deleted while the frame was on its way.
    struct InFlight {
        QPointer<ViewerConnection> connection;
        ~InFlight()
        {
            if (connection)
                --connection->m_voiceFramesInFlight;
        }
    } inFlight { this };
    co_await sendDirectFirst(std::move(message));
}

QCoro::Task<void> ViewerConnection::sendRecordingMessage(
    QString sessionCode, QString type, QString requestId, bool active)
{
    ParlorMessage message = ParlorMessage::outgoing(std::move(type), std::move(sessionCode));
    message.recording = RecordingPayload { std::move(requestId), active };
    co_await sendDirectFirst(std::move(message));
}

} // namespace parlor
