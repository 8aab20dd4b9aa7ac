#pragma once

#include "connection/SessionTransportPreference.h"
#include "connection/TransportPolicyHost.h"
#include "core/Clock.h"

#include <QCoroTask>
#include <QObject>

#include <array>
#include <optional>

namespace parlor
{

// Which road carries a session's video and control messages: the relay socket or the direct
// peer-to-peer path. Applies the user's preference, forces the relay while several viewers
// share the session, promotes the direct road on its first frames (after a warm-up once a
// fallback happened), watches a fresh direct connection for video and a promoted one for any
// traffic, falls back, and retries the direct path on a growing schedule. Lives on the main
// thread, owned by the connection.
class TransportPolicy final : public QObject
{
    Q_OBJECT

public:
    // A direct connection that has not been promoted after this long, or a promoted one whose far
    // side has sent nothing (neither video nor anything else) this long, goes back to the relay.
    static constexpr double directVideoTimeoutSeconds = 8.0;
    // After a fallback, direct video must run this long, with this many frames and no gap above
    // the limit, before it carries the session again.
    static constexpr double warmupSeconds = 3.0;
    static constexpr qint64 warmupFrames = 12;
    static constexpr double warmupMaximumGapSeconds = 0.75;
    // Delay before retry n is entry min(n - 1, 5).
    static constexpr std::array<double, 6> retryDelaysSeconds { 5, 15, 30, 60, 120, 300 };

    TransportPolicy(TransportPolicyHost& host, Clock& clock);
    ~TransportPolicy() override;

    struct FrameDecision {
        bool show = false;
        bool promotedNow = false;
    };

    // --- operations -------------------------------------------------------------------------
    QCoro::Task<void> applyTransportPreference(SessionTransportPreference preference);
    QCoro::Task<void> updateParticipantCount(qint64 count);
    QCoro::Task<void> handleDirectConnectionChanged(bool connected);
    FrameDecision acceptDirectVideoFrame(std::uint64_t generation);
    bool shouldUseDirectVideo(std::uint64_t generation) const;
    // A packet of the direct video channel was used (the track's frames are counted by
    // acceptDirectVideoFrame): the promoted road still carries video.
    void directVideoArrived(std::uint64_t generation);
    QCoro::Task<void> recoverDirectTransport(QString reason);
    void scheduleP2PRetry(const QString& reason);

    // "support_started" for a six-character code: the participant count it carries (at least 1)
    // and a fresh retry count; the relay is in fallback when chosen or forced.
    void supportStarted(qint64 participantCount);
    // "session_end": the pending retry is dropped and the count starts again.
    void sessionEnded();
    // The end of a receive loop after a socket failure drops the pending retry.
    void cancelRetry();
    // Leaving the session: both timers stopped, everything back to the initial state except the
    // watchdog epoch.
    void reset();

    // --- state --------------------------------------------------------------------------------
    SessionTransportPreference preference() const { return m_preference; }
    qint64 participantCount() const { return m_participantCount; }
    bool isDirectPromoted() const { return m_directPromoted; }
    bool isRelayFallbackActive() const { return m_relayFallbackActive; }
    bool isRetryScheduled() const { return m_retryTimer != nullptr; }
    bool isWatchdogRunning() const { return m_watchdogTimer != nullptr; }
    qint64 retryAttempt() const { return m_retryAttempt; }
    std::uint64_t directConnectionEpoch() const { return m_directConnectionEpoch; }
    qint64 warmupFrameCount() const { return m_warmupFrameCount; }
    // Direct is in use: the preference asks for it, or the road has been promoted.
    bool isDirectInUse() const
    {
        return m_preference == SessionTransportPreference::direct || m_directPromoted;
    }
    bool isSingleViewer() const { return m_participantCount < 2; }

private:
    bool codeReady() const;
    void promoteDirect(const QString& reason);
    // Falls back to the relay; `announce`: the relay route goes out too.
    void activateRelayFallback(const QString& reason, bool announce);
    // True for the first of the fall-backs since the direct road last connected or was tried.
    bool claimFallbackAnnouncement();
    void resetDirectWarmup();
    void startDirectVideoWatchdog();
    void armDirectVideoWatchdog(double seconds);
    QCoro::Task<void> handleDirectVideoTimeout(std::uint64_t generation, std::uint64_t epoch);
    QCoro::Task<void> runP2PRetry();
    QCoro::Task<void> forceRelay(qint64 count);
    QCoro::Task<void> switchToRelay(QString routeReason, QString logMessage, QString keyframeReason);
    // The automatic fallback of a failed direct road, with a line for the recovery log when given.
    QCoro::Task<void> fallBackToRelayAndRetry(QString reason, QString recoveryLine = {});
    void stopRetry();
    void stopWatchdog();
    // Clears a promotion that a recovery or a watchdog finds, and tells the model.
    void dropPromotion();
    static void logKeyframe(const QString& reason, bool sent);

    TransportPolicyHost& m_host;
    Clock& m_clock;

    SessionTransportPreference m_preference = SessionTransportPreference::automatic;
    qint64 m_participantCount = 1;
    bool m_relayFallbackActive = false;
    // The loss of the direct road reaches the policy twice, as a disconnect and as a recovery
    // request or video time-out, in either order: the relay route and its key frame go out for
    // the first only. Cleared when the road connects or is tried again.
    bool m_fallbackAnnounced = false;
    bool m_directPromoted = false;
    std::optional<double> m_warmupStartedAt;
    std::optional<double> m_warmupLastFrameAt;
    qint64 m_warmupFrameCount = 0;

    std::unique_ptr<ClockTimer> m_watchdogTimer;
    std::uint64_t m_directConnectionEpoch = 0;
    std::optional<double> m_lastDirectVideoAt; // while promoted; from the promotion on
    std::unique_ptr<ClockTimer> m_retryTimer;
    qint64 m_retryAttempt = 0;
};

} // namespace parlor
