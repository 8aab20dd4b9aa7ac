/*
 * Moves a session between the relay and the direct path as preference, viewer count, connection
 * events, video frames and timers come in. A direct connection starts the watchdog; accepted
 * frames then promote the road, while a loss or time-out drops the promotion, falls back where the
 * preference allows it and schedules a retry that starts the path again. The operations are
 * coroutines that share the same members, so other events can change that state during a wait;
 * flags are therefore often set before one. Session generation and connection epoch tell late
 * timers and frames from current ones.
 */
#include "connection/TransportPolicy.h"

#include "connection/ErrorText.h"
#include "core/GuardedAwait.h"
#include "diagnostics/ViewerDiagnosticLog.h"
#include "direct/DirectTransport.h"

#include <QPointer>

#include <cmath>
#include <utility>

namespace parlor
{

namespace
{

const QString p2pTag = QStringLiteral("P2P");

// Time differences compared in whole nanoseconds: uptimes near 10^3..10^6 s carry rounding
// noise far below that, and a gap of exactly 0.75 s must not read as 0.7500000001.
qint64 nanoseconds(double seconds)
{
    return std::llround(seconds * 1e9);
}

} // namespace

TransportPolicy::TransportPolicy(TransportPolicyHost& host, Clock& clock)
    : m_host(host)
    , m_clock(clock)
{
}

TransportPolicy::~TransportPolicy() = default;

bool TransportPolicy::codeReady() const
{
    return m_host.activeSessionCode().size() == 6;
}

void TransportPolicy::logKeyframe(const QString& reason, bool sent)
{
    diagLog(QStringLiteral("H264_DECODER"),
        QStringLiteral("startup_keyframe_requested reason=%1 sent=%2").arg(reason, sent ? "true" : "false"));
}

QCoro::Task<void> TransportPolicy::applyTransportPreference(SessionTransportPreference preference)
{
    QPointer<TransportPolicy> self(this);
    m_preference = preference;
    // With several viewers the preference is only stored; updateParticipantCount applies it once a
    // single viewer is left.
    if (m_participantCount >= 2)
        co_return;

    if (preference == SessionTransportPreference::relay) {
        co_await switchToRelay(QStringLiteral("manual_relay"),
            QStringLiteral("preference_applied transport=Relay"), QStringLiteral("relay_selected"));
        co_return;
    }

    if (!codeReady())
        co_return;
    const bool direct = preference == SessionTransportPreference::direct;
    // Automatic announces the relay at first, because the direct road takes over only when its
    // frames promote it.
    co_await guarded(self,
        m_host.sendTransportRoute(direct ? QStringLiteral("direct") : QStringLiteral("relay"),
            direct ? QStringLiteral("manual_direct") : QStringLiteral("automatic_pending")));
    stopRetry();
    m_retryAttempt = 0;
    // With the fallback flag cleared, acceptDirectVideoFrame promotes on the first direct frame
    // instead of asking for a warm-up.
    m_relayFallbackActive = false;
    m_fallbackAnnounced = false;
    dropPromotion();
    const QString applied = QStringLiteral("preference_applied transport=") + raw(preference);
    auto p2p = m_host.directTransport();
    if (!p2p) {
        diagLog(p2pTag, applied);
        co_return;
    }
    co_await guarded(self, p2p->reset());
    try {
        co_await guarded(self, p2p->start(m_host.activeSessionCode()));
    } catch (const std::exception&) {
        // The attempt count was set to 0 above, so this failure normally waits the first delay, 5
        // s.
        scheduleP2PRetry(QStringLiteral("preference_offer_error"));
        co_return;
    }
    diagLog(p2pTag, applied);
}

QCoro::Task<void> TransportPolicy::updateParticipantCount(qint64 count)
{
    // Counts of 0 and 1 both mean a single viewer, so a step between them changes nothing.
    const qint64 viewers = std::max<qint64>(count, 1);
    const qint64 previous = m_participantCount;
    if (previous == viewers)
        co_return;
    // Stored before the switch to the relay: direct frames that arrive during its waits already
    // see several viewers and are refused.
    m_participantCount = viewers;
    if (count > 1) {
        // Only the step from one viewer to several forces the relay; between several counts
        // (three to two) the relay simply stays forced.
        if (previous < 2)
            co_await forceRelay(viewers);
        co_return;
    }
    // Back to one viewer: the stored preference is started afresh, as if just chosen. Under the
    // relay preference there is nothing to restart.
    if (m_preference != SessionTransportPreference::relay && codeReady())
        co_await applyTransportPreference(m_preference);
}

QCoro::Task<void> TransportPolicy::forceRelay(qint64 count)
{
    const QString reason = QStringLiteral("participant_relay_forced");
    co_await switchToRelay(reason, reason + QStringLiteral(" count=%1").arg(count), reason);
}

// Announces the relay route, stops the direct path with its timers, and asks for a key frame so
// that the relay picture starts at once.
QCoro::Task<void> TransportPolicy::switchToRelay(
    QString routeReason, QString logMessage, QString keyframeReason)
{
    QPointer<TransportPolicy> self(this);
    co_await guarded(self, m_host.sendTransportRoute(QStringLiteral("relay"), routeReason));
    m_relayFallbackActive = true;
    stopRetry();
    stopWatchdog();
    m_retryAttempt = 0;
    // Dropped before the path is reset. A disconnect handled during that wait would clear the
    // promotion silently through resetDirectWarmup, and dropPromotion would then find nothing to
    // report to the model.
    dropPromotion();
    if (auto p2p = m_host.directTransport()) {
        co_await guarded(self, p2p->reset());
    }
    diagLog(p2pTag, logMessage);
    const bool sent = co_await m_host.requestRelayKeyframe(keyframeReason);
    logKeyframe(keyframeReason, sent);
}

QCoro::Task<void> TransportPolicy::handleDirectConnectionChanged(bool connected)
{
    QPointer<TransportPolicy> self(this);
    if (connected) {
        stopRetry();
        // A new connection has to earn its own promotion, so nothing carries over from the one
        // before. The retry count stays as it is: connecting alone does not shorten the next
        // delay, only promotion does.
        dropPromotion();
        m_fallbackAnnounced = false;
        startDirectVideoWatchdog();
    } else {
        stopWatchdog();
        // The caller reports the loss of the direct road to the model itself.
        resetDirectWarmup();
    }
    // The timers and warm-up above are kept right even without a session code; what follows sends
    // messages and needs one.
    if (!codeReady())
        co_return;

    if (!connected) {
        if (m_preference == SessionTransportPreference::automatic && isSingleViewer()) {
            // False when a recovery or a video time-out has already announced this loss; the route
            // and the key frame request are then not sent twice.
            const bool announce = claimFallbackAnnouncement();
            activateRelayFallback(QStringLiteral("direct_disconnected"), announce);
            if (announce) {
                const bool sent = co_await guarded(
                    self, m_host.requestRelayKeyframe(QStringLiteral("direct_disconnected_fallback_relay")));
                logKeyframe(QStringLiteral("direct_disconnected_fallback_relay"), sent);
            }
            // Reached whether or not the fallback was announced here. If the other report of the
            // same loss has already set a retry, this call does nothing.
            scheduleP2PRetry(QStringLiteral("direct_disconnected"));
        }
        co_return;
    }
    if (m_preference != SessionTransportPreference::relay && isSingleViewer()) {
        logKeyframe(QStringLiteral("direct_connected"), m_host.sendDirectKeyframeRequest());
        // Under the direct preference a subscription made before the road opened was blocked;
        // now it can go.
        if (m_preference == SessionTransportPreference::direct)
            m_host.resendSystemAudioSubscription();
    }
}

// Decides whether a direct frame is shown and whether it promotes the road. A frame of an earlier
// session, under the relay preference or with several viewers is refused. Otherwise the first
// frame promotes at once, except under automatic after a fallback, where frames stay hidden until
// the warm-up is complete. The caller learns of a promotion through promotedNow; promoteDirect
// does not report it to the model.
TransportPolicy::FrameDecision TransportPolicy::acceptDirectVideoFrame(std::uint64_t generation)
{
    if (generation != m_host.sessionGeneration() || m_preference == SessionTransportPreference::relay
        || !isSingleViewer())
        return {};
    if (m_directPromoted) {
        directVideoArrived(generation);
        return { true, false };
    }
    if (m_preference == SessionTransportPreference::direct) {
        promoteDirect(QStringLiteral("manual_first_frame"));
        return { true, true };
    }
    if (!m_relayFallbackActive) {
        promoteDirect(QStringLiteral("initial_first_frame"));
        return { true, true };
    }

    const double now = m_clock.uptimeSeconds();
    // Only a gap above the limit starts the run again; one of exactly 0.75 s continues it. The
    // frame that ends the gap becomes the first of the new run.
    if (m_warmupLastFrameAt
        && nanoseconds(now - *m_warmupLastFrameAt) > nanoseconds(warmupMaximumGapSeconds)) {
        m_warmupStartedAt = now;
        m_warmupFrameCount = 0;
    }
    if (!m_warmupStartedAt)
        m_warmupStartedAt = now;
    m_warmupLastFrameAt = now;
    m_warmupFrameCount += 1;
    // Both conditions must hold. With frames every 0.25 s from t = 10, the twelfth comes at 12.75,
    // too early, and the thirteenth at 13.0 promotes. With frames every 0.5 s, 3 s have passed at
    // the seventh, but promotion waits for the twelfth at 15.5.
    if (nanoseconds(now - *m_warmupStartedAt) >= nanoseconds(warmupSeconds)
        && m_warmupFrameCount >= warmupFrames) {
        promoteDirect(QStringLiteral("stable_video"));
        return { true, true };
    }
    return {};
}

bool TransportPolicy::shouldUseDirectVideo(std::uint64_t generation) const
{
    if (generation != m_host.sessionGeneration())
        return false;
    switch (m_preference) {
    case SessionTransportPreference::direct:
        // True even before the first frame, since this preference does not wait for a promotion.
        return true;
    case SessionTransportPreference::relay:
        return false;
    case SessionTransportPreference::automatic:
        return m_directPromoted;
    }
    return false;
}

void TransportPolicy::directVideoArrived(std::uint64_t generation)
{
    if (generation == m_host.sessionGeneration() && m_directPromoted)
        m_lastDirectVideoAt = m_clock.uptimeSeconds();
}

void TransportPolicy::promoteDirect(const QString& reason)
{
    m_directPromoted = true;
    m_relayFallbackActive = false;
    // Video has proved the road, so the next failure starts again from the shortest delay.
    m_retryAttempt = 0;
    // From here the watchdog watches the road: a path that dies without a word (its far side
    // gone, its packets dropped) is noticed when nothing more comes on it.
    m_lastDirectVideoAt = m_clock.uptimeSeconds();
    armDirectVideoWatchdog(directVideoTimeoutSeconds);
    diagLog(p2pTag,
        QStringLiteral("direct_promoted reason=%1 warmupFrames=%2").arg(reason).arg(m_warmupFrameCount));
    // Started without waiting for it, because the caller, acceptDirectVideoFrame, is no coroutine
    // and must return its decision at once.
    m_host.sendTransportRoute(QStringLiteral("direct"), QStringLiteral("direct_promoted"));
    // A subscription refused while the promoted road was down goes out again on the road now in use.
    m_host.resendSystemAudioSubscription();
}

void TransportPolicy::activateRelayFallback(const QString& reason, bool announce)
{
    if (m_preference != SessionTransportPreference::automatic || m_participantCount > 1)
        return;
    // The flag and its log line change once per fallback, while the announcement depends on the
    // caller's claim alone.
    if (!m_relayFallbackActive) {
        m_relayFallbackActive = true;
        diagLog(p2pTag, QStringLiteral("auto_relay_fallback_activated reason=") + reason);
    }
    if (announce)
        m_host.sendTransportRoute(QStringLiteral("relay"), reason);
}

bool TransportPolicy::claimFallbackAnnouncement()
{
    // The exchange sets the flag and returns its old value, so the first caller gets true and
    // later ones false until the flag is cleared.
    return !std::exchange(m_fallbackAnnounced, true);
}

// Clears the promotion without telling the model; dropPromotion is the variant that reports it.
void TransportPolicy::resetDirectWarmup()
{
    m_directPromoted = false;
    m_warmupStartedAt.reset();
    m_warmupLastFrameAt.reset();
    m_warmupFrameCount = 0;
    m_lastDirectVideoAt.reset();
}

void TransportPolicy::dropPromotion()
{
    // Read first, because resetDirectWarmup clears the flag. Without a promotion the watchdog is
    // left alone, as it may be waiting for a new connection's first video.
    const bool wasPromoted = m_directPromoted;
    resetDirectWarmup();
    if (wasPromoted) {
        stopWatchdog(); // it watched the promoted road
        m_host.reportTransportChange(false);
    }
}

void TransportPolicy::startDirectVideoWatchdog()
{
    // Each connection gets its own epoch, so a time-out armed for an earlier one no longer
    // matches. promoteDirect arms the watchdog again without a new epoch, since the connection is
    // the same.
    ++m_directConnectionEpoch;
    armDirectVideoWatchdog(directVideoTimeoutSeconds);
}

void TransportPolicy::armDirectVideoWatchdog(double seconds)
{
    stopWatchdog();
    const std::uint64_t epoch = m_directConnectionEpoch;
    const std::uint64_t generation = m_host.sessionGeneration();
    QPointer<TransportPolicy> self(this);
    // The timer holds the policy weakly and carries the generation and epoch of its arming, which
    // handleDirectVideoTimeout compares with the current ones.
    m_watchdogTimer = m_clock.schedule(seconds, [self, generation, epoch] {
        if (self)
            self->handleDirectVideoTimeout(generation, epoch);
    });
}

QCoro::Task<void> TransportPolicy::handleDirectVideoTimeout(std::uint64_t generation, std::uint64_t epoch)
{
    QPointer<TransportPolicy> self(this);
    if (generation != m_host.sessionGeneration() || epoch != m_directConnectionEpoch
        || !m_host.hasSessionSocket() || !codeReady() || m_preference == SessionTransportPreference::relay
        || !isSingleViewer())
        co_return;
    if (m_directPromoted) {
        // The promoted road lives while its far side sends anything on it: an encoder sends
        // nothing while the screen stands still, but the path's other traffic goes on. The watch
        // goes on from the last sign of life.
        double lastSign = m_lastDirectVideoAt.value_or(0.0);
        // The later of the last video and the last traffic of any kind counts; when the transport
        // has heard nothing yet, the video time stands. Both times must come from the same uptime
        // clock.
        if (const auto p2p = m_host.directTransport())
            lastSign = std::max(lastSign, p2p->farSideLastHeardAt().value_or(lastSign));
        const double quiet = m_clock.uptimeSeconds() - lastSign;
        if (nanoseconds(quiet) < nanoseconds(directVideoTimeoutSeconds)) {
            // Only the rest of the period is armed: after 3 s of quiet the next check comes in 5
            // s, so silence is noticed 8 s after the last sign and not up to 16.
            armDirectVideoWatchdog(directVideoTimeoutSeconds - quiet);
            co_return;
        }
    }
    m_watchdogTimer.reset();
    const QString reason = QStringLiteral("direct_video_timeout");

    if (m_preference == SessionTransportPreference::automatic) {
        co_await fallBackToRelayAndRetry(
            reason, QStringLiteral("direct_video_timeout action=fallback_relay retry=true"));
        co_return;
    }

    // Only the direct preference gets here. It has no relay to fall back to, so the path is reset
    // and tried again without a route announcement.
    diagLog(
        QStringLiteral("P2P_RECOVERY"), QStringLiteral("direct_video_timeout action=keep_direct retry=true"));
    dropPromotion();
    if (auto p2p = m_host.directTransport()) {
        co_await guarded(self, p2p->reset());
    }
    scheduleP2PRetry(reason);
}

QCoro::Task<void> TransportPolicy::recoverDirectTransport(QString reason)
{
    // Only automatic recovers this way; under the other two preferences the request is ignored.
    if (!m_host.hasSessionSocket() || !codeReady() || m_preference != SessionTransportPreference::automatic
        || !isSingleViewer())
        co_return;
    co_await fallBackToRelayAndRetry(reason);
}

// A promoted road that fails no longer carries video: back to the relay at once (or relay frames
// would stay dropped and input blocked until the next direct event), a key frame so the relay
// picture starts, and the direct path tried again later.
QCoro::Task<void> TransportPolicy::fallBackToRelayAndRetry(QString reason, QString recoveryLine)
{
    QPointer<TransportPolicy> self(this);
    // Claimed before the reset, whose disconnect reaches the policy meanwhile.
    const bool announce = claimFallbackAnnouncement();
    // The fallback flag is set before the promotion is dropped, so direct frames that still arrive
    // count towards a warm-up instead of promoting the road again at once.
    activateRelayFallback(reason, announce);
    dropPromotion();
    if (!recoveryLine.isEmpty())
        diagLog(QStringLiteral("P2P_RECOVERY"), recoveryLine);
    if (auto p2p = m_host.directTransport()) {
        co_await guarded(self, p2p->reset());
    }
    if (announce) {
        const QString keyframeReason = reason + QStringLiteral("_fallback_relay");
        const bool sent = co_await guarded(self, m_host.requestRelayKeyframe(keyframeReason));
        logKeyframe(keyframeReason, sent);
    }
    scheduleP2PRetry(reason);
}

void TransportPolicy::scheduleP2PRetry(const QString& reason)
{
    // A pending retry is never replaced. The two reports of one loss therefore use up a single
    // attempt, and the delay keeps running from the first.
    if (!m_host.hasSessionSocket() || !codeReady() || m_retryTimer
        || m_preference == SessionTransportPreference::relay || m_participantCount > 1)
        return;
    ++m_retryAttempt;
    // Attempts 1 to 6 wait 5, 15, 30, 60, 120 and 300 s; attempt 9 gives min(8, 5) = 5 and stays
    // at 300 s.
    const double delay = retryDelaysSeconds[std::size_t(std::min<qint64>(m_retryAttempt - 1, 5))];
    diagLog(p2pTag,
        QStringLiteral("retry_scheduled attempt=%1 delaySeconds=%2 reason=%3")
            .arg(m_retryAttempt)
            .arg(qint64(delay))
            .arg(reason));
    QPointer<TransportPolicy> self(this);
    m_retryTimer = m_clock.schedule(delay, [self] {
        if (self)
            self->runP2PRetry();
    });
}

QCoro::Task<void> TransportPolicy::runP2PRetry()
{
    QPointer<TransportPolicy> self(this);
    // Released first: scheduleP2PRetry refuses while a timer is held, so a failed start below
    // could not set the next attempt.
    m_retryTimer.reset();
    if (!m_host.hasSessionSocket() || !codeReady() || m_preference == SessionTransportPreference::relay
        || !isSingleViewer())
        co_return;
    diagLog(p2pTag, QStringLiteral("retry_started attempt=%1").arg(m_retryAttempt));
    auto p2p = m_host.directTransport();
    // Without a transport the chain of retries ends here; nothing schedules another.
    if (!p2p)
        co_return;
    m_fallbackAnnounced = false; // the road is tried again: its failure is a fall-back of its own
    try {
        co_await guarded(self, p2p->start(m_host.activeSessionCode()));
    } catch (const std::exception& error) {
        diagLog(p2pTag, QStringLiteral("retry_failed error=") + errorText(error));
        scheduleP2PRetry(QStringLiteral("offer_error"));
    }
}

void TransportPolicy::supportStarted(qint64 participantCount)
{
    m_participantCount = std::max<qint64>(participantCount, 1);
    // When neither chosen nor forced, the relay is not in fallback, and under automatic the first
    // direct frame promotes without a warm-up.
    m_relayFallbackActive = m_preference == SessionTransportPreference::relay || m_participantCount > 1;
    m_fallbackAnnounced = false;
    m_retryAttempt = 0;
}

void TransportPolicy::sessionEnded()
{
    stopRetry();
    m_retryAttempt = 0;
}

void TransportPolicy::cancelRetry()
{
    // The attempt count is kept, unlike in sessionEnded: after a third attempt the next delay is
    // 60 s, not 5.
    stopRetry();
}

void TransportPolicy::reset()
{
    stopRetry();
    stopWatchdog();
    m_retryAttempt = 0;
    // The quiet clearing is used, so leaving a session sends the model no transport change from
    // here. The epoch also stays, so its numbers are not used again for later connections.
    resetDirectWarmup();
    m_participantCount = 1;
    m_preference = SessionTransportPreference::automatic;
    m_relayFallbackActive = false;
    m_fallbackAnnounced = false;
}

void TransportPolicy::stopRetry()
{
    // scheduleP2PRetry and isRetryScheduled read this pointer, so emptying it also makes room for
    // a new retry.
    m_retryTimer.reset();
}
void TransportPolicy::stopWatchdog()
{
    m_watchdogTimer.reset();
}

} // namespace parlor
