// The routes of received text messages: one per message type that the connection acts on itself,
// chosen from a table. A route may consume the message or pass it on to the model.
#include "connection/ViewerConnection.h"

#include "connection/ErrorText.h"
#include "connection/PooledDecode.h"
#include "core/GuardedAwait.h"
#include "diagnostics/ViewerDiagnosticLog.h"
#include "direct/DirectSignalling.h"
#include "direct/DirectTransport.h"
#include "protocol/MessageType.h"
#include "protocol/ParlorMessageCoding.h"
#include "protocol/StrictBase64.h"
#include "protocol/e2ee/SessionE2EE.h"

#include <QHash>

namespace parlor
{

namespace
{

const QString e2eeTag = QStringLiteral("E2EE");
// Counts only signals still queued. The one being applied has already left m_directSignals, so
// with 256 waiting the next arrival is logged as backlog and dropped.
constexpr std::size_t maximumWaitingDirectSignals = 256;

} // namespace

// The table is built on the first call and kept for later ones. An exact type is looked up first,
// then the file transfer prefix, and what is left goes to the model. A new feature that must
// arrive sealed therefore needs an entry here, or its clear form would reach the model through
// toModel. The result is a member pointer, which handleText calls on the connection.
ViewerConnection::Route ViewerConnection::routeFor(const QString& type)
{
    // Feature messages that only the agent sends (the sealed-only ones) could be forged by the
    // relay in clear, which is what the encryption is there to prevent: in clear they are
    // dropped; inside "e2ee_data" or on the direct channel they are accepted.
    static const QHash<QString, Route> routes {
        { MessageType::p2pOffer, &ViewerConnection::routeDirectSignal },
        { MessageType::p2pAnswer, &ViewerConnection::routeDirectSignal },
        { MessageType::p2pCandidate, &ViewerConnection::routeDirectSignal },
        { MessageType::voiceCall, &ViewerConnection::dropClearFeature },
        { MessageType::recordingStopRequest, &ViewerConnection::dropClearFeature },
        { MessageType::recordingDecision, &ViewerConnection::dropClearFeature },
        { MessageType::clipboard, &ViewerConnection::dropClearFeature },
        { MessageType::chatMessage, &ViewerConnection::dropClearFeature },
        { MessageType::drawing, &ViewerConnection::dropClearFeature },
        { MessageType::fileBrowseResponse, &ViewerConnection::dropClearFeature },
        { MessageType::systemInfoResponse, &ViewerConnection::dropClearFeature },
        { MessageType::cursorShape, &ViewerConnection::dropClearFeature },
        { MessageType::cursorPosition, &ViewerConnection::dropClearFeature },
        { MessageType::audioFrame, &ViewerConnection::dropClearFeature },
        { MessageType::e2eeData, &ViewerConnection::routeSealedMessage },
        { MessageType::e2eeHello, &ViewerConnection::consume },
        { MessageType::e2eeKey, &ViewerConnection::routeKeyMessage },
        { MessageType::e2eeReady, &ViewerConnection::routeReadyMessage },
        { MessageType::e2eeRekey, &ViewerConnection::routeRekey },
        { MessageType::supportStarted, &ViewerConnection::routeSupportStarted },
        { MessageType::viewerParticipantState, &ViewerConnection::routeParticipantState },
        { MessageType::sessionEnd, &ViewerConnection::routeSessionEnd },
        { MessageType::errorReportCollect, &ViewerConnection::routeErrorReportCollect },
    };
    if (const auto found = routes.constFind(type); found != routes.cend())
        return *found;
    // File transfer types are matched by prefix, so a new type under that prefix is dropped in
    // clear without an entry in the table.
    if (type.startsWith(MessageType::fileTransferPrefix))
        return &ViewerConnection::dropClearFeature;
    return &ViewerConnection::toModel;
}

// Passing on is only a request: handleText still checks that the socket is the current one and
// that a message callback is set.
QCoro::Task<ViewerConnection::Routed> ViewerConnection::toModel(const Incoming&)
{
    co_return Routed::forModel();
}

// For a type that needs no action and that the model should not see, here the hello.
QCoro::Task<ViewerConnection::Routed> ViewerConnection::consume(const Incoming&)
{
    co_return Routed::consumed();
}

// The counter is shared by the types routed here, so the count in a line is the total of clear
// messages dropped so far, not that of the type it names.
QCoro::Task<ViewerConnection::Routed> ViewerConnection::dropClearFeature(const Incoming& incoming)
{
    // Cursor traffic in clear comes 30 times a second: a line for each would push everything else
    // out of the log within a minute.
    const qint64 count = ++m_receiveFailures.clearMessagesDropped;
    if (ReceiveFailures::worthLogging(count))
        diagLog(e2eeTag,
            QStringLiteral("clear_message_dropped type=%1 count=%2").arg(incoming.message.type).arg(count));
    co_return Routed::consumed();
}

// Checks a signal and queues it without waiting for it to be applied, so that the receive loop can
// read on while applyDirectSignals works through the queue in order of arrival. The message is
// consumed on every path, since the model has no use for signals.
QCoro::Task<ViewerConnection::Routed> ViewerConnection::routeDirectSignal(const Incoming& incoming)
{
    const ParlorMessage& message = incoming.message;
    const QString code = message.sessionCode.value_or(QString());
    diagLog(QStringLiteral("P2P"), QStringLiteral("signal_received type=") + message.type);
    auto p2p = m_p2p;
    if (m_policy.preference() == SessionTransportPreference::relay || !m_policy.isSingleViewer()
        || code.size() != 6 || !p2p)
        co_return Routed::consumed();
    // The transport ignores what it cannot read; what waits is only what it reads, bounded.
    const std::optional<P2PSignalPayload> payload = DirectSignalling::readPayload(message);
    if (!payload)
        co_return Routed::consumed();
    // Checked before queueing, so that the cap on the number of waiting signals also bounds what
    // they hold: each one has already passed its own limits.
    if (!DirectSignalling::withinLimits(*payload)) {
        diagLog(
            QStringLiteral("P2P"), QStringLiteral("signal_dropped reason=over_limit type=") + message.type);
        co_return Routed::consumed();
    }
    // The far side cannot make us hold more than a negotiation's worth while one is applied.
    if (m_directSignals.size() >= maximumWaitingDirectSignals) {
        diagLog(QStringLiteral("P2P"), QStringLiteral("signal_dropped reason=backlog type=") + message.type);
        co_return Routed::consumed();
    }
    // Only the type, the session code and the payload that was read are kept; the other fields of
    // the received message do not wait in the queue.
    ParlorMessage signal;
    signal.type = message.type;
    signal.sessionCode = message.sessionCode;
    signal.p2p = *payload;
    // The transport is stored with its signal, so that applyDirectSignals can tell whether m_p2p
    // was replaced while the signal waited.
    m_directSignals.push_back({ std::move(p2p), std::move(signal), code });
    // One run at a time keeps the signals in order. A run in progress finds the new entry itself,
    // because it looks at the queue again after each signal.
    if (!m_applyingDirectSignals)
        applyDirectSignals(); // runs on by itself
    co_return Routed::consumed();
}

// Applies one signal after the other until the queue is empty, including those that arrive while
// one is being applied. A signal that fails is logged, and the next one is still tried.
QCoro::Task<void> ViewerConnection::applyDirectSignals()
{
    QPointer<ViewerConnection> self(this);
    m_applyingDirectSignals = true;
    while (!m_directSignals.empty()) {
        // Moved out and removed before the wait: endReceiveLoop may clear the queue meanwhile, and
        // a reference to its front would then dangle.
        DirectSignal next = std::move(m_directSignals.front());
        m_directSignals.pop_front();
        if (next.transport != m_p2p)
            continue; // a transport of an earlier connect
        try {
            co_await guarded(self, next.transport->handleSignal(next.message, next.sessionCode));
        } catch (const std::exception& error) {
            diagLog(QStringLiteral("P2P"),
                QStringLiteral("signal_apply_failed type=%1 error=%2")
                    .arg(next.message.type, errorText(error)));
        }
    }
    // Nothing suspends between finding the queue empty and this line, so no signal can slip in
    // between and be left without a run to apply it.
    m_applyingDirectSignals = false;
}

// The envelope itself is consumed whatever the outcome; only the opened inner message goes to the
// model, straight through the callback. No inner message means that it was refused or had become
// stale.
QCoro::Task<ViewerConnection::Routed> ViewerConnection::routeSealedMessage(const Incoming& incoming)
{
    // The inner message is not routed again: an inner "support_started" or signal has no effect
    // on the connection.
    QPointer<ViewerConnection> self(this);
    const std::optional<ParlorMessage> inner = co_await guarded(self, openSealedMessage(incoming));
    if (inner && incoming.callbacks->onMessage)
        incoming.callbacks->onMessage(*inner);
    co_return Routed::consumed();
}

// The cheap checks come first: keys, payload, epoch and envelope are settled before the ciphertext
// is decoded and decrypted. A refusal is counted and logged through notOpened, while a message
// made stale by a leave returns nothing and is not counted. The reference to the message stays
// valid across the waits because handleText holds it until the route ends.
QCoro::Task<std::optional<ParlorMessage>> ViewerConnection::openSealedMessage(const Incoming& incoming)
{
    const ParlorMessage& message = incoming.message;
    QPointer<ViewerConnection> self(this);
    // The reasons share one counter, so the count is the total of sealed messages not opened, not
    // that of the reason in the line.
    const auto notOpened = [this](const QString& reason) -> std::optional<ParlorMessage> {
        const qint64 count = ++m_receiveFailures.unopenedMessages;
        if (ReceiveFailures::worthLogging(count))
            diagLog(e2eeTag,
                QStringLiteral("sealed_message_not_opened reason=%1 count=%2").arg(reason).arg(count));
        return std::nullopt;
    };
    if (!m_e2ee)
        co_return notOpened(QStringLiteral("no_session_keys"));
    if (!message.e2ee)
        co_return notOpened(QStringLiteral("no_payload"));
    const E2eePayload& payload = *message.e2ee;
    // The epoch must be equal: a message sealed under an earlier or a later one is refused here,
    // before its ciphertext is decoded.
    if (payload.epoch != m_e2ee->epoch())
        co_return notOpened(QStringLiteral("epoch"));
    // Counters start above zero: a counter of 1 passes, while 0, a negative one or an empty sender
    // is refused.
    if (payload.senderId.isEmpty() || payload.counter <= 0)
        co_return notOpened(QStringLiteral("envelope"));
    const std::optional<QByteArray> ciphertext = co_await guarded(self, decodeBase64Text(payload.ciphertext));
    const std::optional<QByteArray> tag = decodeStrictBase64(payload.tag);
    if (!ciphertext || !tag)
        co_return notOpened(QStringLiteral("base64"));
    // A leave while a long ciphertext was read makes it stale (and takes the keys). Within one
    // socket only this loop changes the keys, and it waits here.
    if (!isCurrent(incoming.socket, incoming.generation) || !m_e2ee)
        co_return std::nullopt;
    QByteArray plaintext;
    try {
        plaintext
            = m_e2ee->openData(*ciphertext, *tag, payload.senderId, payload.counter, SessionE2EE::jsonStream);
    } catch (const std::exception& error) {
        co_return notOpened(QStringLiteral("open error=") + errorText(error));
    }
    std::optional<ParlorMessage> inner = co_await guarded(self, decodeMessageText(std::move(plaintext)));
    // Decoding the inner text may suspend as well, so the socket is checked a second time before
    // the message is returned or a failure is counted.
    if (!isCurrent(incoming.socket, incoming.generation))
        co_return std::nullopt;
    if (!inner)
        co_return notOpened(QStringLiteral("inner_undecodable"));
    co_return inner;
}

// Takes the key addressed to this viewer and answers with the ready message on the socket that
// brought it. An exception from handling the key or from sending is not caught here: handleText
// logs it and drops the message, and the loop goes on.
QCoro::Task<ViewerConnection::Routed> ViewerConnection::routeKeyMessage(const Incoming& incoming)
{
    if (!m_e2ee)
        co_return Routed::consumed();
    const ParlorMessage& message = incoming.message;
    // The payload is tested first because the recipient is read from it. A message without one is
    // ignored in the same way as a key for another viewer.
    if (!message.e2ee || message.e2ee->recipientId != m_e2ee->localID()) {
        diagLog(e2eeTag, QStringLiteral("wrapped_key_ignored recipient=other_viewer"));
        co_return Routed::consumed();
    }
    ParlorMessage ready = m_e2ee->handleKeyMessage(message.e2ee);
    co_await sendSessionMessage(incoming.socket, std::move(ready));
    co_return Routed::consumed();
}

// Nothing happens until the ready message is verified. Then the order matters: the security code
// is shown, the held messages go out, and only after them the route, the keyframe request and the
// audio subscription are sent.
QCoro::Task<ViewerConnection::Routed> ViewerConnection::routeReadyMessage(const Incoming& incoming)
{
    QPointer<ViewerConnection> self(this);
    if (!m_e2ee || !m_e2ee->verifyReadyMessage(incoming.message.e2ee))
        co_return Routed::consumed();
    const QString securityCode = m_e2ee->securityCode();
    if (incoming.callbacks->onSecurityCode)
        incoming.callbacks->onSecurityCode(securityCode);
    // The callback runs code outside this class, so the connection is checked again before its
    // members are used.
    ensureAlive(self);
    if (m_sealedHold.isHolding()) {
        co_await guarded(self, releaseHeldMessages(incoming.socket));
    }
    const bool direct = m_policy.preference() == SessionTransportPreference::direct;
    co_await guarded(self,
        sendTransportRoute(
            direct ? QStringLiteral("direct") : QStringLiteral("relay"), QStringLiteral("e2ee_ready")));
    // A keyframe is asked of the relay only when the video may start there. With the direct
    // preference and one viewer, handleBinary drops relay frames, so one would be of no use.
    if (m_policy.preference() != SessionTransportPreference::direct) {
        const bool sent
            = co_await guarded(self, requestRelayKeyframe(QStringLiteral("e2ee_ready_initial_relay")));
        diagLog(QStringLiteral("H264_DECODER"),
            QStringLiteral("startup_keyframe_requested reason=e2ee_ready_initial_relay sent=%1")
                .arg(sent ? "true" : "false"));
    }
    // sendSocketFirst sends nothing on the relay while there are no keys, so a subscription made
    // earlier may not have gone out. It is repeated from the values that subscribeSystemAudio
    // stored.
    if (m_systemAudioEnabled && m_activeSessionCode.size() == 6)
        co_await subscribeSystemAudio(
            m_activeSessionCode, m_systemAudioViewerName, true, m_systemAudioQuality);
    co_return Routed::consumed();
}

// Starts a new handshake on the same socket. The old encryption state is replaced as a whole, and
// the security code shown is cleared because it belonged to the old keys; routeReadyMessage shows
// the new one. A request whose code is not six characters long leaves the present keys in place.
QCoro::Task<ViewerConnection::Routed> ViewerConnection::routeRekey(const Incoming& incoming)
{
    const QString code = incoming.message.sessionCode.value_or(QString());
    if (code.size() != 6)
        co_return Routed::consumed();
    QPointer<ViewerConnection> self(this);
    m_e2ee = std::make_unique<SessionE2EE>(code);
    if (incoming.callbacks->onSecurityCode)
        incoming.callbacks->onSecurityCode(QString());
    ensureAlive(self);
    co_await sendSessionMessage(incoming.socket, m_e2ee->makeHelloMessage());
    co_return Routed::consumed();
}

// Sets up the session, sends the hello and then starts the direct road if the policy allows it.
// Without a six-character code the message goes to the model and no state changes. The model gets
// it only after the hello was sent and the start of the direct road was tried.
QCoro::Task<ViewerConnection::Routed> ViewerConnection::routeSupportStarted(const Incoming& incoming)
{
    const ParlorMessage& message = incoming.message;
    const QString code = message.sessionCode.value_or(QString());
    if (code.size() != 6)
        co_return Routed::forModel();
    QPointer<ViewerConnection> self(this);
    diagLog(QStringLiteral("SESSION"), QStringLiteral("support_started"));
    m_activeSessionCode = code;
    // A message without a count stands for one viewer. The policy has to know the count before
    // isSingleViewer is asked below.
    m_policy.supportStarted(message.participantCount.value_or(1));
    m_e2ee = std::make_unique<SessionE2EE>(code);
    try {
        co_await guarded(self, sendSessionMessage(incoming.socket, m_e2ee->makeHelloMessage()));
    } catch (const std::exception& error) {
        // Without a hello there can be no handshake, so this failure ends the receive loop. The
        // error text goes through handleText to endReceiveLoop, and the model does not get the
        // message.
        co_return Routed::endingLoop(errorText(error));
    }
    // The local copy keeps the transport alive while it starts, even if m_p2p is replaced during
    // the wait.
    auto p2p = m_p2p;
    if (m_policy.preference() == SessionTransportPreference::relay || !m_policy.isSingleViewer() || !p2p)
        co_return Routed::forModel();
    try {
        co_await guarded(self, p2p->start(code));
    } catch (const std::exception& error) {
        // A direct path that cannot even start is retried like one that failed later.
        diagLog(QStringLiteral("P2P"), QStringLiteral("start_failed error=") + errorText(error));
        m_policy.scheduleP2PRetry(QStringLiteral("offer_error"));
    }
    co_return Routed::forModel();
}

// The policy has taken in the new count before the model sees the message. A message without a
// count is only passed on.
QCoro::Task<ViewerConnection::Routed> ViewerConnection::routeParticipantState(const Incoming& incoming)
{
    if (incoming.message.participantCount)
        co_await m_policy.updateParticipantCount(*incoming.message.participantCount);
    co_return Routed::forModel();
}

// The socket and the loop keep running. With the session code cleared, a later ready message does
// not repeat the audio subscription.
QCoro::Task<ViewerConnection::Routed> ViewerConnection::routeSessionEnd(const Incoming& incoming)
{
    m_policy.sessionEnded();
    m_activeSessionCode.clear();
    if (incoming.callbacks->onSecurityCode)
        incoming.callbacks->onSecurityCode(QString());
    co_return Routed::forModel();
}

QCoro::Task<ViewerConnection::Routed> ViewerConnection::routeErrorReportCollect(const Incoming& incoming)
{
    const ParlorMessage& message = incoming.message;
    const QString code = message.sessionCode.value_or(QString());
    // Without a report id or a session the request is the model's to show.
    if (!message.errorReport || message.errorReport->reportId.isEmpty() || code.size() != 6)
        co_return Routed::forModel();
    // The relay may ask in clear as often as it likes, and each report carries the whole log:
    // one at a time, and one in a while.
    const double now = m_clock.uptimeSeconds();
    // The interval runs from the moment a request was accepted, not from the end of its answer.
    // Before the first one there is no time to compare with, so that request is not too soon.
    const bool tooSoon = m_lastReportRequestAnswered
        && now - *m_lastReportRequestAnswered < errorReportRequestIntervalSeconds;
    if (m_answeringReportRequest || tooSoon) {
        const qint64 count = ++m_receiveFailures.reportRequestsDropped;
        if (ReceiveFailures::worthLogging(count))
            diagLog(QStringLiteral("ERROR_REPORT"),
                QStringLiteral("collect_dropped reason=%1 count=%2")
                    .arg(m_answeringReportRequest ? QStringLiteral("busy") : QStringLiteral("too_soon"))
                    .arg(count));
        co_return Routed::consumed();
    }
    // Set before the call, because the coroutine starts running at once. If it ended without
    // suspending, setting the flag afterwards would leave it set and block later requests.
    m_answeringReportRequest = true;
    m_lastReportRequestAnswered = now;
    answerReportRequest(code, *message.errorReport); // runs on by itself; the loop reads on
    co_return Routed::consumed();
}

// Takes its arguments by value because it outlives the route and the message that asked. A failed
// report is logged and not tried again, and it still counts for the interval.
QCoro::Task<void> ViewerConnection::answerReportRequest(QString sessionCode, ErrorReportPayload request)
{
    QPointer<ViewerConnection> self(this);
    try {
        co_await guarded(self,
            submitErrorReport(std::move(sessionCode), request.reportId, request.requestedBy,
                request.createdAtUtc, request.userMemo));
    } catch (const std::exception& error) {
        diagLog(QStringLiteral("ERROR_REPORT"), QStringLiteral("submit_failed error=") + errorText(error));
    }
    // Reached after success and after a failure. The connection may have been deleted during the
    // send, so the flag is touched only if it still exists.
    if (self)
        m_answeringReportRequest = false;
}

} // namespace parlor
