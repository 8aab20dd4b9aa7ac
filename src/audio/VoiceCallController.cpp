/*
 * Drives one voice call at a time, from ringing to the end, where a non-empty m_id means that a
 * call exists. A caller enters `waiting`, starts its audio engine, sends "request", turns active
 * on "accept" and answers "ready". A callee goes from `incoming` to `starting`, sends "accept"
 * once its engine runs and turns active on "ready". Engine starts are asynchronous, so their
 * results and callbacks are matched against the current call before they count. A watchdog ends
 * calls that never activate or fall silent, and a call ends through endCall, which resets the
 * shared state.
 */
#include "audio/VoiceCallController.h"

#include "audio/AudioErrors.h"
#include "audio/AudioModule.h"
#include "core/Clock.h"
#include "core/ParlorError.h"
#include "core/ShownText.h"
#include "diagnostics/ViewerDiagnosticLog.h"

#include <QPointer>
#include <QUuid>

namespace parlor
{

namespace
{

// `waiting` belongs to the caller alone, `incoming` and `starting` to the callee alone; the
// handshake checks below rely on that split.
const QString idle = QStringLiteral("idle");
const QString incoming = QStringLiteral("incoming");
const QString waiting = QStringLiteral("waiting");
const QString starting = QStringLiteral("starting");
const QString active = QStringLiteral("active");

VoiceCallPayload step(const QString& callId, const QString& action, std::optional<QString> reason = {})
{
    return VoiceCallPayload { callId, action, std::move(reason), std::nullopt };
}

} // namespace

VoiceCallController::VoiceCallController(Callbacks callbacks, QObject* parent)
    : VoiceCallController(std::move(callbacks), Clock::system(), {}, parent)
{
}

VoiceCallController::VoiceCallController(
    Callbacks callbacks, Clock& clock, CallAudioFactory makeAudio, QObject* parent)
    : QObject(parent)
    , m_callbacks(std::move(callbacks))
    , m_clock(clock)
    , m_makeAudio(std::move(makeAudio))
    , m_lastPeer(clock.uptimeSeconds())
    , m_started(m_lastPeer)
{
    // The audio module is asked for only when a call prepares its audio. The throw happens inside
    // the coroutine, so it reaches the co_await in prepareAudio and ends the call like any other
    // failed start.
    if (!m_makeAudio)
        m_makeAudio = [](CallAudio::Callbacks callbacks) -> QCoro::Task<std::unique_ptr<CallAudio>> {
            QString error;
            const AudioModule* audio = audioModule(&error);
            if (!audio)
                throw ParlorError(QString::fromLatin1(audioUnavailableKey), error);
            co_return co_await audio->startCallAudio(std::move(callbacks));
        };
}

VoiceCallController::~VoiceCallController()
{
    // Marks an engine start still in flight as stale, so its result is not adopted during
    // teardown.
    ++m_preparation;
    if (m_audio)
        m_audio->stop();
}

bool VoiceCallController::available() const
{
    return !m_callbacks.available || m_callbacks.available();
}

void VoiceCallController::send(VoiceCallPayload payload)
{
    if (m_callbacks.send)
        m_callbacks.send(payload);
}

QString VoiceCallController::text(const QString& key) const
{
    return m_callbacks.text ? m_callbacks.text(key) : key;
}

void VoiceCallController::setState(const QString& state)
{
    if (m_state == state)
        return;
    // Assigned before the signal, so that directly connected slots read the new state.
    m_state = state;
    Q_EMIT stateChanged();
}

void VoiceCallController::setMuted(bool muted)
{
    if (m_muted == muted)
        return;
    m_muted = muted;
    Q_EMIT mutedChanged();
}

void VoiceCallController::setConfirmingEnd(bool confirming)
{
    if (m_confirmingEnd == confirming)
        return;
    m_confirmingEnd = confirming;
    Q_EMIT confirmingEndChanged();
}

void VoiceCallController::startCall()
{
    if (!m_id.isEmpty()) {
        Q_EMIT raiseRequested();
        return;
    }
    if (!available())
        return;
    // A UUID's 36 characters lose their 4 hyphens, which leaves 32 lowercase hex digits.
    const QString id = QUuid::createUuid().toString(QUuid::WithoutBraces).remove(u'-').toLower();
    presentCall(id, std::nullopt, true, waiting);
    // The microphone first: the remote user is called only once the call's audio runs, so a
    // computer without one says so at once instead of after the remote user has answered.
    prepareAudio();
}

// Resets everything a call owns before the state shows it. An outgoing call has no `peer`, so the
// name check on later messages does not apply to it. The peer of an incoming call knows of it from
// the start; that of an outgoing one only after audioReady sends the request.
void VoiceCallController::presentCall(
    const QString& id, const std::optional<QString>& peer, bool caller, const QString& state)
{
    m_id = id;
    m_peer = peer;
    m_peerName = boundedDisplayText(peer.value_or(QString()), maximumOneLineNameCharacters);
    m_caller = caller;
    m_peerKnowsCall = !caller;
    setMuted(false);
    m_started = m_lastPeer = m_clock.uptimeSeconds();
    m_timer = m_clock.schedule(watchdogInterval, [this] { watchdogTick(); });
    // Last, so that the panel that appears with the state sees the whole call.
    setState(state);
    Q_EMIT raiseRequested();
}

void VoiceCallController::handleVoiceCallPayload(
    const VoiceCallPayload& payload, const std::optional<QString>& viewerName, bool askFirst)
{
    const QString& callId = payload.callId;
    // Ids of finished calls are ignored, so a late or repeated message cannot bring one back.
    if (callId.size() < minimumCallIdLength || callId.size() > maximumCallIdLength
        || m_closed.contains(callId))
        return;
    const QString& action = payload.action;
    // An "end" can arrive for a call that is not current, even ahead of its "request". Remembering
    // the id keeps that request from ringing afterwards.
    if (action == u"end" && callId != m_id) {
        rememberClosedCall(callId);
        return;
    }
    const bool named = viewerName && !viewerName->isEmpty();
    if (action == u"request") {
        // A repeated request for the current call changes nothing; without this it would be
        // declined as busy.
        if (callId == m_id)
            return;
        if (!m_id.isEmpty() || !available() || !named) {
            send(step(callId, QStringLiteral("decline"), QStringLiteral("busy")));
            return;
        }
        presentCall(callId, viewerName, false, incoming);
        if (!askFirst)
            acceptCall();
        return;
    }
    if (m_id.isEmpty() || callId != m_id)
        return;
    if (m_peer && viewerName && *m_peer != *viewerName)
        return;
    // Refreshed by whatever message gets this far, including actions without a branch below, such
    // as "ping".
    m_lastPeer = m_clock.uptimeSeconds();
    if (action == u"accept") {
        // m_audio is required because activation unmutes the engine; "accept" in another state, or
        // a second one, is ignored.
        if (m_caller && m_state == waiting && m_audio) {
            becomeActive();
            send(step(m_id, QStringLiteral("ready")));
        }
    } else if (action == u"ready") {
        if (!m_caller && m_state == starting && m_audio)
            becomeActive();
    } else if (action == u"audio") {
        if (m_state == active && payload.frame && m_audio) {
            try {
                m_audio->decodeVoiceFrame(*payload.frame);
            } catch (const std::exception& error) {
                diagLog(QStringLiteral("VOICE_CALL"),
                    QStringLiteral("frame_undecodable error=") + QString::fromUtf8(error.what()));
                endCall(true, QStringLiteral("Call_AudioError"));
            }
        }
    } else if (action == u"decline") {
        // The peer ended these calls itself, so it is not notified again.
        endCall(
            false, payload.reason == u"busy" ? QStringLiteral("Call_Busy") : QStringLiteral("Call_Declined"));
    } else if (action == u"end") {
        endCall(false,
            payload.reason == u"audio_error" ? QStringLiteral("Call_PeerAudioError")
                                             : QStringLiteral("Call_Ended"));
    }
}

void VoiceCallController::acceptCall()
{
    if (m_caller || m_id.isEmpty() || (m_state != incoming && m_state != starting) || m_preparing)
        return;
    prepareAudio();
}

// Starts the engine without blocking and hands it to audioReady. A start that fails at once may
// have ended the call before this returns, so callers must not go on using the call afterwards.
void VoiceCallController::prepareAudio()
{
    if (!m_caller)
        setState(starting);
    m_preparing = true;
    // Tells this start from later ones. If the first call takes 1, ending it makes the counter 2
    // and the next call takes 3; the first engine, arriving late with 1, no longer matches and is
    // stopped.
    const quint64 preparation = ++m_preparation;
    const QString id = m_id;
    const QPointer<VoiceCallController> self(this);
    CallAudio::Callbacks callbacks;
    // The callbacks carry the id of their call, so an engine that outlives it cannot send into or
    // end the next one.
    callbacks.packet = [self, id](const VoiceFramePayload& frame) {
        if (self)
            self->sendCapturedFrame(frame, id);
    };
    callbacks.failure = [self, id] {
        if (self)
            self->handleAudioFailure(id);
    };
    // The lambda captures nothing: its parameters live in the coroutine's frame, while captures
    // would die with the temporary lambda at the first suspension.
    [](QPointer<VoiceCallController> self, quint64 preparation, QString id, CallAudioFactory makeAudio,
        CallAudio::Callbacks callbacks) -> QCoro::Task<void> {
        std::unique_ptr<CallAudio> audio;
        QString failure;
        QString statusKey = QStringLiteral("Call_AudioError");
        try {
            audio = co_await makeAudio(std::move(callbacks));
        } catch (const std::exception& error) {
            failure = QString::fromUtf8(error.what());
            // No microphone at all is nothing the call did wrong: said as what it is.
            const auto* known = dynamic_cast<const ParlorError*>(&error);
            if (known && known->localizationKey() == QLatin1String(noMicrophoneKey))
                statusKey = known->localizationKey();
        }
        // `self` is tested first, since the controller may be gone after the wait. m_preparing is
        // left alone here because it may already belong to a newer start.
        if (!self || self->m_preparation != preparation || self->m_id != id || !self->available()) {
            if (audio)
                audio->stop();
            co_return;
        }
        self->m_preparing = false;
        if (!audio) {
            diagLog(QStringLiteral("VOICE_CALL"), QStringLiteral("audio_start_failed error=") + failure);
            self->endCall(true, statusKey);
            co_return;
        }
        self->audioReady(std::move(audio));
    }(self, preparation, id, m_makeAudio, std::move(callbacks));
}

void VoiceCallController::audioReady(std::unique_ptr<CallAudio> audio)
{
    m_audio = std::move(audio);
    holdCapture();
    if (m_caller) {
        // Set before sending, so that an end triggered during the send is still reported to the
        // peer.
        m_peerKnowsCall = true;
        send(step(m_id, QStringLiteral("request")));
    } else {
        send(step(m_id, QStringLiteral("accept")));
    }
}

void VoiceCallController::becomeActive()
{
    // The state comes first, because holdCapture reads it to decide whether to unmute.
    setState(active);
    holdCapture();
}

void VoiceCallController::holdCapture()
{
    // Until the call is active nothing captured is sent: the engine drops it unnumbered, so the
    // far side's first frame is frame 1, spoken once the call was on.
    if (m_audio)
        m_audio->setMuted(m_muted || m_state != active);
}

void VoiceCallController::sendCapturedFrame(const VoiceFramePayload& frame, const QString& callId)
{
    if (m_id != callId || m_state != active || m_muted)
        return;
    VoiceCallPayload payload = step(m_id, QStringLiteral("audio"));
    payload.frame = frame;
    send(std::move(payload));
}

void VoiceCallController::handleAudioFailure(const QString& callId)
{
    if (m_id == callId)
        endCall(true, QStringLiteral("Call_AudioError"));
}

// Before the call is active this only records the choice: the engine stays muted either way, and
// becomeActive applies it.
void VoiceCallController::toggleMute()
{
    setMuted(!m_muted);
    holdCapture();
}

void VoiceCallController::watchdogTick()
{
    m_timer.reset();
    if (m_id.isEmpty())
        return;
    if (!available()) {
        endCall(false, QStringLiteral("Call_Ended"));
        return;
    }
    const double now = m_clock.uptimeSeconds();
    // An active call is judged by the time since the peer's last message, which the pings keep
    // fresh even when no audio flows. Before that, the limit runs from presentCall and covers
    // ringing, engine start and handshake together.
    if (m_state == active) {
        if (now - m_lastPeer > silenceLimit) {
            endCall(true, QStringLiteral("Call_ConnectionLost"));
            return;
        }
        send(step(m_id, QStringLiteral("ping")));
    } else if (now - m_started > activationLimit) {
        endCall(true, QStringLiteral("Call_Timeout"));
        return;
    }
    // Sending can run code that ends this call or presents another with its own timer, so both are
    // checked again.
    if (!m_id.isEmpty() && !m_timer)
        m_timer = m_clock.schedule(watchdogInterval, [this] { watchdogTick(); });
}

void VoiceCallController::endCall(bool notifyPeer, const QString& statusKey)
{
    if (m_id.isEmpty())
        return;
    const QString id = m_id;
    // Recorded before anything is sent, so that messages for this call arriving in the meantime
    // are ignored.
    rememberClosedCall(id);
    // A call whose request never went out is nothing the remote side needs to hear of.
    if (notifyPeer && m_peerKnowsCall) {
        std::optional<QString> reason;
        // A missing microphone travels as "audio_error" too; the far side then shows
        // Call_PeerAudioError.
        if (statusKey == u"Call_AudioError" || statusKey == QLatin1String(noMicrophoneKey))
            reason = QStringLiteral("audio_error");
        // Only a call still ringing is declined; once accepted it is ended, even if it never
        // became active.
        send(step(id, m_state == incoming ? QStringLiteral("decline") : QStringLiteral("end"), reason));
    }
    // Cleared before the engine stops: a failure reported from within the stop then matches no
    // call, and a nested endCall returns at once.
    m_id.clear();
    m_peer.reset();
    m_peerName.clear();
    ++m_preparation;
    m_preparing = false;
    m_timer.reset();
    releaseAudio();
    setConfirmingEnd(false);
    // Last: the panel closes with the state, once.
    setState(idle);
    if (m_callbacks.status)
        m_callbacks.status(text(statusKey));
}

// Moving the engine out leaves m_audio null at once, though the object lives until the queued call
// has run.
void VoiceCallController::releaseAudio()
{
    if (!m_audio)
        return;
    m_audio->stop();
    // Ending may run inside one of the audio's own callbacks: it is destroyed after they return.
    QMetaObject::invokeMethod(
        this, [finished = std::shared_ptr<CallAudio>(std::move(m_audio))] {}, Qt::QueuedConnection);
}

// The list is bounded: past closedCallLimit the oldest id is forgotten.
void VoiceCallController::rememberClosedCall(const QString& callId)
{
    m_closed.append(callId);
    while (m_closed.size() > closedCallLimit)
        m_closed.removeFirst();
}

void VoiceCallController::confirmEndCall()
{
    if (m_state != active || m_confirmingEnd)
        return;
    // Ties the question to this call, so the answer cannot end a different one.
    m_confirmingId = m_id;
    setConfirmingEnd(true);
    Q_EMIT raiseRequested();
}

void VoiceCallController::answerEndConfirmation(bool end)
{
    // endCall withdraws the question, so an answer after the call is over does nothing.
    if (!m_confirmingEnd)
        return;
    setConfirmingEnd(false);
    if (end && m_state == active && m_id == m_confirmingId)
        endCall(true, QStringLiteral("Call_Ended"));
}

// Ends the call without asking and refuses the close itself, since the panel closes with the
// change to idle.
bool VoiceCallController::windowShouldClose()
{
    endCall(true, QStringLiteral("Call_Ended"));
    return false;
}

} // namespace parlor
