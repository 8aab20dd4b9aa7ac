// The transport policy against a recording host, the direct transport's double and a manual
// clock: every timer runs out only when a test moves the clock.
#include "AsyncTestSupport.h"
#include "LogCapture.h"
#include "TestDirectTransport.h"

#include "connection/TransportPolicy.h"
#include "core/ManualClock.h"

#include <gtest/gtest.h>

#include <utility>

namespace parlor::test
{
namespace
{

using Preference = SessionTransportPreference;

// The policy asks this host for its session state and hands it the work to do. The answers come
// from plain fields that a test may change at any moment, and each request is appended or counted,
// so a test reads back what was asked, how often and in which order. The coroutines finish without
// suspending.
class RecordingHost final : public TransportPolicyHost
{
public:
    // The starting values describe a session in which the direct road may be tried: a socket, a
    // six-character code and a transport. A test spoils one of them to see what the policy then
    // refuses.
    bool socket = true;
    QString code = QStringLiteral("ABC123");
    // Frames carry the generation they belong to. Raising this after a connect makes everything
    // begun under the old number stale.
    std::uint64_t generation = 1;
    // Shared with the policy through directTransport(), so a test can set startFailure or heardAt
    // after the policy has been built, and the next call sees it.
    std::shared_ptr<TestDirectTransport> p2p = std::make_shared<TestDirectTransport>();
    // What the relay answers to a key frame request; it shows up as sent=true in the policy's log
    // line.
    bool relayKeyframeSent = true;

    // Repeats are kept, so the size tells how often a route was announced as well as which one.
    QList<std::pair<QString, QString>> routes; // (route, reason)
    QStringList relayKeyframes;
    int directKeyframes = 0;
    // One entry for each report. Tests that promote and then lose the road expect exactly one
    // false here, so the promotion itself must add no entry.
    QList<bool> transportReports;
    int audioResends = 0;

    bool hasSessionSocket() const override { return socket; }
    QString activeSessionCode() const override { return code; }
    std::uint64_t sessionGeneration() const override { return generation; }
    std::shared_ptr<DirectTransport> directTransport() const override { return p2p; }
    QCoro::Task<void> sendTransportRoute(QString route, QString reason) override
    {
        routes.append({ route, reason });
        co_return;
    }
    QCoro::Task<bool> requestRelayKeyframe(QString reason) override
    {
        relayKeyframes.append(reason);
        co_return relayKeyframeSent;
    }
    bool sendDirectKeyframeRequest() override
    {
        // The attempt counts even when the answer is false, which is the default, because the
        // double starts with its control channel closed.
        ++directKeyframes;
        return p2p && p2p->controlChannelOpen;
    }
    void reportTransportChange(bool direct) override { transportReports.append(direct); }
    void resendSystemAudioSubscription() override { ++audioResends; }
};

// Each test gets a fresh fixture, hence its own host, clock and policy. The policy works on the
// host and clock given to it, so it is declared after them and destroyed before them.
class TransportPolicyTest : public ::testing::Test
{
protected:
    RecordingHost host;
    ManualClock clock;
    TransportPolicy policy { host, clock };

    void connectDirect() { await(policy.handleDirectConnectionChanged(true)); }
    // Reads the host's generation at the time of the call, so the frame stays current even after a
    // test has raised the number. Tests of stale frames call the policy directly instead.
    TransportPolicy::FrameDecision frame() { return policy.acceptDirectVideoFrame(host.generation); }

    // Automatic preference, direct connected, then a disconnect: the relay fallback is active.
    void enterFallback()
    {
        // No frame is accepted between the connect and the disconnect, so the fallback starts from
        // a road that was never promoted. The disconnect also schedules a retry, due 5 s later on
        // the same clock. A failed ASSERT here leaves this helper but not the test that called it.
        connectDirect();
        await(policy.handleDirectConnectionChanged(false));
        ASSERT_TRUE(policy.isRelayFallbackActive());
        ASSERT_FALSE(policy.isDirectPromoted());
    }
};

TEST_F(TransportPolicyTest, FreshPolicyIsAutomaticWithOneViewer)
{
    EXPECT_EQ(policy.preference(), Preference::automatic);
    EXPECT_EQ(policy.participantCount(), 1);
    EXPECT_FALSE(policy.isDirectPromoted());
    EXPECT_FALSE(policy.isRelayFallbackActive());
    EXPECT_FALSE(policy.isRetryScheduled());
}

// Each case has its own host and policy, so the promotion of one preference cannot leak into the
// next. Connecting alone promotes nothing; the first accepted frame decides.
TEST_F(TransportPolicyTest, FirstDirectFramePromotesAtOnceUnlessRelayChosen)
{
    struct Case {
        Preference preference;
        bool promoted;
        QString reason;
    };
    for (const Case& c : { Case { Preference::automatic, true, "initial_first_frame" },
             Case { Preference::direct, true, "manual_first_frame" },
             Case { Preference::relay, false, {} } }) {
        SCOPED_TRACE(raw(c.preference).toStdString());
        RecordingHost caseHost;
        TransportPolicy casePolicy(caseHost, clock);
        await(casePolicy.applyTransportPreference(c.preference));
        // Applying a preference announces a route of its own, such as automatic_pending, which
        // must not be taken for the one the promotion sends.
        caseHost.routes.clear();
        LogCapture log;
        await(casePolicy.handleDirectConnectionChanged(true));
        const auto decision = casePolicy.acceptDirectVideoFrame(caseHost.generation);
        EXPECT_EQ(decision.show, c.promoted);
        EXPECT_EQ(decision.promotedNow, c.promoted);
        EXPECT_EQ(casePolicy.isDirectPromoted(), c.promoted);
        EXPECT_EQ(casePolicy.shouldUseDirectVideo(caseHost.generation), c.promoted);
        if (c.promoted) {
            // A road that was not left before needs no warm-up, hence 0 frames; after a fallback
            // the same line reports the frames it took.
            EXPECT_TRUE(log.contains("P2P", "direct_promoted reason=" + c.reason + " warmupFrames=0"));
            ASSERT_FALSE(caseHost.routes.isEmpty());
            EXPECT_EQ(caseHost.routes.last(),
                std::pair(QStringLiteral("direct"), QStringLiteral("direct_promoted")));
            EXPECT_TRUE(casePolicy.isWatchdogRunning()) << "the promoted road is watched";
            // A second frame shows without promoting again.
            const auto next = casePolicy.acceptDirectVideoFrame(caseHost.generation);
            EXPECT_TRUE(next.show);
            EXPECT_FALSE(next.promotedNow);
        }
    }
}

// The stale frame has to come first: a frame of the current generation would promote at once and
// leave nothing to refuse. The frame after the count of two carries the right generation, so the
// number of viewers alone refuses it.
TEST_F(TransportPolicyTest, FramesOfAnotherGenerationOrWithSeveralViewersAreRefused)
{
    connectDirect();
    EXPECT_FALSE(policy.acceptDirectVideoFrame(host.generation - 1).show);
    EXPECT_FALSE(policy.shouldUseDirectVideo(host.generation - 1));
    await(policy.updateParticipantCount(2));
    EXPECT_FALSE(frame().show);
    EXPECT_FALSE(policy.isDirectPromoted());
}

TEST_F(TransportPolicyTest, WarmupAfterFallbackNeedsThreeSecondsAndTwelveFrames)
{
    enterFallback();
    LogCapture log;
    // Frames 0.1 s apart: the frame at 3.0 s after the first (the 31st) is the first that meets
    // both conditions; none before it is shown.
    for (int i = 0; i < 30; ++i) {
        // Frame i comes at i * 0.1 s. The twelfth, i = 11, is there at 1.1 s, so from then on only
        // the time holds the promotion back; the last one refused, i = 29, comes at 2.9 s.
        const auto decision = frame();
        ASSERT_FALSE(decision.show) << "frame " << i;
        clock.advance(0.1);
    }
    const auto decision = frame();
    EXPECT_TRUE(decision.show);
    EXPECT_TRUE(decision.promotedNow);
    // The promoting frame is counted too: 30 from the loop and this one.
    EXPECT_TRUE(log.contains("P2P", "direct_promoted reason=stable_video warmupFrames=31"));
    EXPECT_FALSE(policy.isRelayFallbackActive());
}

// The counterpart of the test above: here the time is fulfilled first and the number of frames
// decides. The spacing of 0.5 s stays under the 0.75 s gap that would restart the warm-up. The
// retry scheduled by the fallback falls due at 5.0 s, inside the loop, and must not disturb the
// count.
TEST_F(TransportPolicyTest, TwelveFramesAreNeededEvenAfterThreeSeconds)
{
    enterFallback();
    // 0.5 s apart: 3.0 s pass at the 7th frame, the 12th comes at 5.5 s.
    for (int i = 0; i < 11; ++i) {
        ASSERT_FALSE(frame().show) << "frame " << i;
        clock.advance(0.5);
    }
    EXPECT_TRUE(frame().promotedNow);
}

// Checks both sides of the limit: a gap of exactly 0.75 s is still allowed, 0.76 s is not. Quarter
// seconds are exact in a double, so rounding in the steps does not blur the limit.
TEST_F(TransportPolicyTest, AGapAboveThreeQuartersOfASecondRestartsTheWarmup)
{
    struct Case {
        double gap;
        bool restarts;
    };
    for (const Case& c : { Case { 0.75, false }, Case { 0.76, true } }) {
        SCOPED_TRACE(c.gap);
        RecordingHost caseHost;
        TransportPolicy casePolicy(caseHost, clock);
        await(casePolicy.handleDirectConnectionChanged(true));
        await(casePolicy.handleDirectConnectionChanged(false));
        ASSERT_TRUE(casePolicy.isRelayFallbackActive());
        // Eight frames 0.25 s apart, the gap, then frames 0.25 s apart again.
        for (int i = 0; i < 7; ++i) {
            // The loop gives seven frames at 0 to 1.5 s and the one after it the eighth at 1.75 s.
            // With the gap of 0.75 s the ninth comes at 2.5 s.
            casePolicy.acceptDirectVideoFrame(caseHost.generation);
            clock.advance(0.25);
        }
        casePolicy.acceptDirectVideoFrame(caseHost.generation);
        clock.advance(c.gap);
        casePolicy.acceptDirectVideoFrame(caseHost.generation);
        // The frame that ends too long a gap is not thrown away; it is the first of the new
        // warm-up, hence 1 and not 0.
        EXPECT_EQ(casePolicy.warmupFrameCount(), c.restarts ? 1 : 9);
        // Without a restart the 12th frame comes 3.25 s after the first and promotes.
        TransportPolicy::FrameDecision decision;
        // Keeps the decision of the last frame only. Because promotedNow is true for the promoting
        // frame alone, the check after the loop also fails if the tenth or eleventh frame promoted
        // too early. After a restart only four frames over 0.75 s have been counted by then.
        for (int i = 0; i < 3; ++i) {
            clock.advance(0.25);
            decision = casePolicy.acceptDirectVideoFrame(caseHost.generation);
        }
        EXPECT_EQ(decision.promotedNow, !c.restarts);
    }
}

// Follows the count through 0, 3, 3, 2 and 1. What matters is the step between one viewer and
// several: only crossing it moves the route, while changes among several viewers leave everything
// as it is.
TEST_F(TransportPolicyTest, ParticipantCountForcesRelayAndReappliesThePreference)
{
    LogCapture log;
    await(policy.updateParticipantCount(0));
    EXPECT_EQ(policy.participantCount(), 1);
    EXPECT_TRUE(host.routes.isEmpty()) << "0 is one viewer, as before";

    connectDirect();
    ASSERT_TRUE(frame().promotedNow);
    // The promotion announced the direct route; clearing the lists lets the checks below compare
    // them whole, so a second announcement would fail them.
    host.routes.clear();
    host.transportReports.clear();

    await(policy.updateParticipantCount(3));
    EXPECT_EQ(policy.participantCount(), 3);
    EXPECT_TRUE(policy.isRelayFallbackActive());
    EXPECT_FALSE(policy.isDirectPromoted());
    EXPECT_FALSE(policy.isWatchdogRunning());
    EXPECT_EQ(host.transportReports, QList<bool> { false }) << "the model must leave the direct road too";
    EXPECT_EQ(host.routes, (QList<std::pair<QString, QString>> { { "relay", "participant_relay_forced" } }));
    EXPECT_EQ(host.relayKeyframes, QStringList { "participant_relay_forced" });
    EXPECT_TRUE(log.contains("P2P", "participant_relay_forced count=3"));
    EXPECT_TRUE(
        log.contains("H264_DECODER", "startup_keyframe_requested reason=participant_relay_forced sent=true"));
    // Taken as a base instead of a fixed number: the checks that follow only ask that no further
    // reset happens.
    const int resetsAfterForcing = host.p2p->resetCount;

    // Same count again, then three to two: nothing happens.
    await(policy.updateParticipantCount(3));
    // Two viewers are still several, so the relay stays forced and the preference is not applied
    // again yet.
    await(policy.updateParticipantCount(2));
    EXPECT_EQ(host.routes.size(), 1);
    EXPECT_EQ(host.p2p->resetCount, resetsAfterForcing);
    EXPECT_TRUE(policy.isRelayFallbackActive());

    // Back to one: the automatic preference is applied again, the direct path restarted.
    await(policy.updateParticipantCount(1));
    EXPECT_EQ(host.routes.last(), std::pair(QStringLiteral("relay"), QStringLiteral("automatic_pending")));
    EXPECT_FALSE(policy.isRelayFallbackActive());
    // The list holds all starts since the test began, so this also shows that forcing the relay
    // started nothing.
    EXPECT_EQ(host.p2p->startedCodes, QStringList { "ABC123" });
    EXPECT_TRUE(log.contains("P2P", "preference_applied transport=automatic"));
}

// Every preference resets the transport once, and only then do they differ: relay activates the
// fallback, asks for a key frame and starts nothing, while direct and automatic each start the
// transport once. Automatic announces the relay route without counting as a fallback.
TEST_F(TransportPolicyTest, ApplyingEachPreference)
{
    struct Case {
        Preference preference;
        std::pair<QString, QString> route;
        bool fallback;
        int starts;
        QStringList keyframes;
        QString logLine;
    };
    const QList<Case> cases {
        { Preference::relay, { "relay", "manual_relay" }, true, 0, { "relay_selected" },
            "preference_applied transport=Relay" },
        { Preference::direct, { "direct", "manual_direct" }, false, 1, {},
            "preference_applied transport=direct" },
        { Preference::automatic, { "relay", "automatic_pending" }, false, 1, {},
            "preference_applied transport=automatic" },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(raw(c.preference).toStdString());
        RecordingHost caseHost;
        TransportPolicy casePolicy(caseHost, clock);
        // Leaves a retry pending with its count at 1, so the checks for no retry and a count of 0
        // prove that applying a preference clears both.
        casePolicy.scheduleP2PRetry("earlier");
        ASSERT_TRUE(casePolicy.isRetryScheduled());
        LogCapture log;
        await(casePolicy.applyTransportPreference(c.preference));
        EXPECT_EQ(casePolicy.preference(), c.preference);
        EXPECT_EQ(caseHost.routes, (QList<std::pair<QString, QString>> { c.route }));
        EXPECT_EQ(casePolicy.isRelayFallbackActive(), c.fallback);
        EXPECT_FALSE(casePolicy.isRetryScheduled());
        EXPECT_EQ(casePolicy.retryAttempt(), 0);
        EXPECT_EQ(caseHost.p2p->resetCount, 1);
        EXPECT_EQ(caseHost.p2p->startedCodes.size(), c.starts);
        EXPECT_EQ(caseHost.relayKeyframes, c.keyframes);
        EXPECT_TRUE(log.contains("P2P", c.logLine));
    }
}

// Five characters instead of six: a code that is not empty but still does not count as a session
// code. The preference is kept, while no route is announced and the transport is not started.
TEST_F(TransportPolicyTest, PreferenceWithoutSessionCodeIsOnlyStored)
{
    host.code = QStringLiteral("ABC12");
    await(policy.applyTransportPreference(Preference::direct));
    EXPECT_EQ(policy.preference(), Preference::direct);
    EXPECT_TRUE(host.routes.isEmpty());
    EXPECT_TRUE(host.p2p->startedCodes.isEmpty());
}

// The double throws out of start(), and the exception must end in the policy as a scheduled retry
// rather than reach the caller.
TEST_F(TransportPolicyTest, FailedStartAfterPreferenceSchedulesRetry)
{
    host.p2p->startFailure = QStringLiteral("no offer");
    LogCapture log;
    await(policy.applyTransportPreference(Preference::automatic));
    EXPECT_TRUE(policy.isRetryScheduled());
    EXPECT_TRUE(
        log.contains("P2P", "retry_scheduled attempt=1 delaySeconds=5 reason=preference_offer_error"));
    // The success line must be missing altogether, whatever transport it names, so the text is
    // searched in all captured lines joined together.
    EXPECT_FALSE(log.lines().join('\n').contains("preference_applied"));
}

// The time counts from the connect. At 7.9 s nothing may have happened; the last 0.1 s completes
// the eight seconds and sets off the whole fallback: reset, relay route, key frame and retry.
TEST_F(TransportPolicyTest, WatchdogFallsBackToRelayWhenNoFrameComesWithinEightSeconds)
{
    connectDirect();
    LogCapture log;
    clock.advance(7.9);
    EXPECT_TRUE(host.relayKeyframes.isEmpty());
    clock.advance(0.1);
    // The clock fires the timer inside advance(); draining lets any work that it left to the event
    // loop finish before the results are read.
    drainEvents();
    EXPECT_TRUE(policy.isRelayFallbackActive());
    EXPECT_EQ(host.p2p->resetCount, 1);
    EXPECT_EQ(host.relayKeyframes, QStringList { "direct_video_timeout_fallback_relay" });
    EXPECT_EQ(host.routes.last(), std::pair(QStringLiteral("relay"), QStringLiteral("direct_video_timeout")));
    // The messages are compared as a whole list, so their order counts and an additional P2P line
    // would fail the test.
    EXPECT_EQ(log.messages("P2P"),
        (QStringList { "auto_relay_fallback_activated reason=direct_video_timeout",
            "retry_scheduled attempt=1 delaySeconds=5 reason=direct_video_timeout" }));
    EXPECT_EQ(log.messages("P2P_RECOVERY"),
        QStringList { "direct_video_timeout action=fallback_relay retry=true" });
    EXPECT_TRUE(log.contains(
        "H264_DECODER", "startup_keyframe_requested reason=direct_video_timeout_fallback_relay sent=true"));
}

// The direct preference rules out the relay, so the same time-out must lead to a retry only. The
// route announced by applying the preference is cleared first, so any route seen later comes from
// the watchdog.
TEST_F(TransportPolicyTest, WatchdogUnderDirectPreferenceKeepsDirectAndRetries)
{
    policy.supportStarted(1);
    await(policy.applyTransportPreference(Preference::direct));
    host.routes.clear();
    connectDirect();
    LogCapture log;
    clock.advance(8);
    drainEvents();
    EXPECT_FALSE(policy.isRelayFallbackActive());
    EXPECT_TRUE(host.relayKeyframes.isEmpty());
    EXPECT_TRUE(host.routes.isEmpty());
    EXPECT_TRUE(policy.isRetryScheduled());
    EXPECT_EQ(
        log.messages("P2P_RECOVERY"), QStringList { "direct_video_timeout action=keep_direct retry=true" });
}

// The first watchdog would run out at 8 s, but the second connect at 5 s moves the end to 13 s.
// The check at 8.5 s fails if the first one still acts, the check at 13.5 s fails if the second
// one was not started.
TEST_F(TransportPolicyTest, WatchdogIsRestartedByEachConnect)
{
    connectDirect();
    clock.advance(5);
    connectDirect(); // the first watchdog is replaced; its epoch is stale
    // The epoch goes up by one with each connect. A timer carries the epoch it was started under,
    // which is how a replaced one is recognised.
    EXPECT_EQ(policy.directConnectionEpoch(), 2u);
    clock.advance(3.5);
    EXPECT_FALSE(policy.isRelayFallbackActive());
    clock.advance(5);
    EXPECT_TRUE(policy.isRelayFallbackActive());
}

// A promoted road that dies without a word (no disconnect, no recovery request) is noticed when
// nothing more comes on it: video of the track or of the channel keeps it, and so does anything
// else its far side sends while its screen stands still; 8 s without any falls back as the
// watchdog does before promotion, and the model hears of it.
TEST_F(TransportPolicyTest, PromotedRoadThatHearsNothingForEightSecondsFallsBack)
{
    struct Case {
        const char* name;
        std::function<void(TransportPolicy&, RecordingHost&)> sign;
    };
    // The first two signs are calls into the policy. The third only changes the time the transport
    // reports, which the policy must ask for itself when the watch runs out. It uses the fixture's
    // clock because the case policies run on that clock too.
    const Case cases[] = {
        { "track frames",
            [](TransportPolicy& policy, RecordingHost& host) {
                policy.acceptDirectVideoFrame(host.generation);
            } },
        { "channel packets",
            [](TransportPolicy& policy, RecordingHost& host) {
                policy.directVideoArrived(host.generation);
            } },
        { "other traffic of the far side, no video",
            [this](TransportPolicy&, RecordingHost& host) { host.p2p->heardAt = clock.uptimeSeconds(); } },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RecordingHost caseHost;
        TransportPolicy casePolicy(caseHost, clock);
        await(casePolicy.handleDirectConnectionChanged(true));
        ASSERT_TRUE(casePolicy.acceptDirectVideoFrame(caseHost.generation).promotedNow);
        // Sixty seconds are several times the watch, so one renewal is not enough to pass. The
        // sign comes after the step, so the last one falls on the end of the loop and the 7.9 s
        // below count from there.
        for (int second = 0; second < 60; ++second) {
            clock.advance(1);
            c.sign(casePolicy, caseHost);
        }
        drainEvents();
        ASSERT_TRUE(casePolicy.isDirectPromoted()) << "a sign of life every second kept the road";
        // The promotion is the only route in the list: keeping the road alive must not announce it
        // again.
        EXPECT_EQ(caseHost.routes, (QList<std::pair<QString, QString>> { { "direct", "direct_promoted" } }));
        LogCapture log;
        clock.advance(7.9);
        drainEvents();
        EXPECT_TRUE(casePolicy.isDirectPromoted()) << "fell back before 8 s without a sign of life";
        clock.advance(0.1);
        drainEvents();
        EXPECT_FALSE(casePolicy.isDirectPromoted());
        EXPECT_TRUE(casePolicy.isRelayFallbackActive());
        EXPECT_EQ(caseHost.transportReports, QList<bool> { false });
        EXPECT_EQ(caseHost.p2p->resetCount, 1);
        EXPECT_EQ(caseHost.relayKeyframes, QStringList { "direct_video_timeout_fallback_relay" });
        EXPECT_EQ(caseHost.routes.last(),
            std::pair(QStringLiteral("relay"), QStringLiteral("direct_video_timeout")));
        EXPECT_EQ(log.messages("P2P_RECOVERY"),
            QStringList { "direct_video_timeout action=fallback_relay retry=true" });
        EXPECT_TRUE(
            log.contains("P2P", "retry_scheduled attempt=1 delaySeconds=5 reason=direct_video_timeout"));
        // Once fallen back, direct video warms up again before it is shown.
        EXPECT_FALSE(casePolicy.acceptDirectVideoFrame(caseHost.generation).show);
    }
}

// The first frames decide the promotion: a fresh connection whose far side sends anything but
// video is left after 8 s, and traffic heard before the promotion does not extend the promoted
// road's watch.
TEST_F(TransportPolicyTest, TrafficWithoutVideoNeitherPromotesNorOutlivesThePromotion)
{
    connectDirect();
    // Sixteen steps of 0.5 s make the eight seconds. The last traffic is noted at 7.5 s, so it is
    // just 0.5 s old when the watchdog runs out and still must not save the road.
    for (int step = 0; step < 16; ++step) {
        host.p2p->heardAt = clock.uptimeSeconds();
        clock.advance(0.5);
    }
    drainEvents();
    EXPECT_TRUE(policy.isRelayFallbackActive()) << "traffic without a frame kept a fresh connection";
    EXPECT_FALSE(policy.isDirectPromoted());

    RecordingHost promotedHost;
    TransportPolicy promoted(promotedHost, clock);
    await(promoted.handleDirectConnectionChanged(true));
    promotedHost.p2p->heardAt = clock.uptimeSeconds();
    // Connect and traffic at 0 s, promotion at 3 s. The road must still stand at 10.9 s and fall
    // at 11 s; a watch counted from the connect or from the old traffic would have ended it at 8
    // s.
    clock.advance(3);
    ASSERT_TRUE(promoted.acceptDirectVideoFrame(promotedHost.generation).promotedNow);
    clock.advance(7.9);
    drainEvents();
    EXPECT_TRUE(promoted.isDirectPromoted());
    clock.advance(0.1);
    drainEvents();
    EXPECT_FALSE(promoted.isDirectPromoted())
        << "the watch counts from the promotion, not from older traffic";
}

// Under the direct preference a silent road is reset and retried, but it stays the road in use and
// the relay is not announced. A reset alone must therefore not end isDirectInUse().
TEST_F(TransportPolicyTest, PromotedRoadWhoseVideoStopsUnderDirectPreferenceIsRestartedNotLeft)
{
    await(policy.applyTransportPreference(Preference::direct));
    connectDirect();
    ASSERT_TRUE(frame().promotedNow);
    host.routes.clear();
    LogCapture log;
    // No video, but the far side's other traffic: a still screen, the road is kept.
    for (int second = 0; second < 20; ++second) {
        clock.advance(1);
        host.p2p->heardAt = clock.uptimeSeconds();
    }
    drainEvents();
    EXPECT_EQ(host.p2p->resetCount, 1) << "a road that still carried traffic was restarted";
    EXPECT_FALSE(policy.isRetryScheduled());
    clock.advance(8);
    drainEvents();
    EXPECT_FALSE(policy.isRelayFallbackActive());
    EXPECT_TRUE(policy.isDirectInUse());
    EXPECT_TRUE(host.routes.isEmpty());
    EXPECT_EQ(host.p2p->resetCount, 2) << "the preference's reset, then the watchdog's";
    EXPECT_TRUE(policy.isRetryScheduled());
    EXPECT_EQ(
        log.messages("P2P_RECOVERY"), QStringList { "direct_video_timeout action=keep_direct retry=true" });
}

TEST_F(TransportPolicyTest, WatchdogOfAnEarlierSessionDoesNothing)
{
    connectDirect();
    // The watchdog was started under the old number. When it runs out it must compare and do
    // nothing, or it would push the new session to the relay for a road that session never had.
    host.generation += 1; // a leave and a new connect happened meanwhile
    clock.advance(8);
    EXPECT_FALSE(policy.isRelayFallbackActive());
    EXPECT_FALSE(policy.isRetryScheduled());
}

// Every start fails, so each retry that runs out schedules the next one, and the only timer on the
// clock is the next retry. Its remaining time is therefore the delay just chosen; advancing by
// exactly that much runs the attempt.
TEST_F(TransportPolicyTest, RetryDelaysGrowToFiveMinutes)
{
    host.p2p->startFailure = QStringLiteral("offer failed");
    LogCapture log;
    policy.scheduleP2PRetry("direct_disconnected");
    QList<double> delays;
    for (int attempt = 1; attempt <= 7; ++attempt) {
        ASSERT_TRUE(policy.isRetryScheduled());
        const double delay = clock.nextDueIn();
        delays.append(delay);
        clock.advance(delay);
    }
    // The sixth and seventh delays are equal: past the end of the steps the last value stays.
    EXPECT_EQ(delays, (QList<double> { 5, 15, 30, 60, 120, 300, 300 }));
    // The loop advances seven times and each time one attempt starts. Scheduling the first retry
    // starts nothing by itself.
    EXPECT_EQ(host.p2p->startedCodes.size(), 7);
    EXPECT_TRUE(log.contains("P2P", "retry_started attempt=1"));
    EXPECT_TRUE(log.contains("P2P", "retry_failed error=offer failed"));
    // The reason given by the caller holds for the first attempt; those that follow a failed start
    // carry offer_error.
    EXPECT_TRUE(log.contains("P2P", "retry_scheduled attempt=7 delaySeconds=300 reason=offer_error"));
}

// The first half asks twice while one retry is pending: the second request neither adds a timer
// nor raises the count. In the second half each case breaks one condition and leaves the others as
// they are.
TEST_F(TransportPolicyTest, RetryIsNeverDuplicatedAndNeedsOneViewerWithSocketAndCode)
{
    policy.scheduleP2PRetry("first");
    policy.scheduleP2PRetry("second");
    EXPECT_EQ(policy.retryAttempt(), 1);
    EXPECT_EQ(clock.pendingCount(), 1);

    struct Case {
        const char* name;
        std::function<void(RecordingHost&, TransportPolicy&)> arrange;
    };
    const QList<Case> refusals {
        { "two viewers", [](RecordingHost&, TransportPolicy& p) { p.supportStarted(2); } },
        { "no socket", [](RecordingHost& h, TransportPolicy&) { h.socket = false; } },
        { "no code", [](RecordingHost& h, TransportPolicy&) { h.code.clear(); } },
        { "relay",
            [](RecordingHost&, TransportPolicy& p) {
                await(p.applyTransportPreference(Preference::relay));
            } },
    };
    for (const Case& c : refusals) {
        SCOPED_TRACE(c.name);
        RecordingHost caseHost;
        TransportPolicy casePolicy(caseHost, clock);
        c.arrange(caseHost, casePolicy);
        casePolicy.scheduleP2PRetry("test");
        // Asks the case's own policy and not the clock, since the fixture's retry from above is
        // still pending on the shared clock.
        EXPECT_FALSE(casePolicy.isRetryScheduled());
        // A refused request must not use up an attempt, or the first real retry would begin with a
        // longer delay.
        EXPECT_EQ(casePolicy.retryAttempt(), 0);
    }
}

// Connecting stops the timer, but only the first shown frame proves the road and sets the count
// back. A road that connects and fails again without video thus goes on with the longer delays
// instead of starting over at 5 s.
TEST_F(TransportPolicyTest, DirectConnectCancelsRetryButKeepsTheCount)
{
    policy.scheduleP2PRetry("direct_disconnected");
    connectDirect();
    EXPECT_FALSE(policy.isRetryScheduled());
    EXPECT_EQ(policy.retryAttempt(), 1);
    // The connect asks the far side for a key frame once; the request is counted although the
    // closed control channel answers false.
    EXPECT_EQ(host.directKeyframes, 1);
    ASSERT_TRUE(frame().promotedNow);
    EXPECT_EQ(policy.retryAttempt(), 0);
}

// All three cases promote nothing lasting: the disconnect ends the promotion and the watchdog
// whatever the preference. The fallback, its key frame and the retry go together, so one flag
// describes all of them.
TEST_F(TransportPolicyTest, DirectDisconnectFallsBackOnlyUnderAutomaticWithACode)
{
    struct Case {
        const char* name;
        Preference preference;
        QString code;
        bool fallback;
    };
    for (const Case& c : { Case { "automatic", Preference::automatic, "ABC123", true },
             Case { "direct", Preference::direct, "ABC123", false },
             Case { "no code", Preference::automatic, "", false } }) {
        SCOPED_TRACE(c.name);
        RecordingHost caseHost;
        caseHost.code = c.code;
        TransportPolicy casePolicy(caseHost, clock);
        await(casePolicy.applyTransportPreference(c.preference));
        await(casePolicy.handleDirectConnectionChanged(true));
        casePolicy.acceptDirectVideoFrame(caseHost.generation);
        await(casePolicy.handleDirectConnectionChanged(false));
        EXPECT_FALSE(casePolicy.isDirectPromoted()) << "every disconnect resets the warm-up";
        EXPECT_FALSE(casePolicy.isWatchdogRunning());
        EXPECT_EQ(casePolicy.isRelayFallbackActive(), c.fallback);
        EXPECT_EQ(casePolicy.isRetryScheduled(), c.fallback);
        EXPECT_EQ(caseHost.relayKeyframes.contains("direct_disconnected_fallback_relay"), c.fallback);
    }
}

// Giving up a promoted road must undo every sign of it: the promotion, the use of direct video and
// the direct road itself. The single false report tells the model.
TEST_F(TransportPolicyTest, RecoveryWhilePromotedReturnsToTheRelayAndTellsTheModel)
{
    connectDirect();
    ASSERT_TRUE(frame().promotedNow);
    LogCapture log;
    await(policy.recoverDirectTransport("ice_failed"));
    EXPECT_FALSE(policy.isDirectPromoted()) << "relay video would stay dropped and input blocked";
    EXPECT_FALSE(policy.shouldUseDirectVideo(host.generation));
    EXPECT_FALSE(policy.isDirectInUse());
    EXPECT_TRUE(policy.isRelayFallbackActive());
    EXPECT_EQ(host.transportReports, QList<bool> { false });
    EXPECT_EQ(host.p2p->resetCount, 1);
    // The key frame's reason is the recovery reason with a suffix, while the retry's log line
    // carries it unchanged.
    EXPECT_EQ(host.relayKeyframes, QStringList { "ice_failed_fallback_relay" });
    EXPECT_TRUE(policy.isRetryScheduled());
    EXPECT_TRUE(log.contains("P2P", "retry_scheduled attempt=1 delaySeconds=5 reason=ice_failed"));
    // The next direct frames need the warm-up again.
    EXPECT_FALSE(frame().show);
}

// A lost road reaches the policy twice: as the transport's disconnect and as its recovery request,
// or as the watchdog's time-out and the disconnect of the reset it makes, in either order. Each
// loss announces the relay and asks for its key frame once; a loss after the road connected
// again, and the failure of a retry that never connected, are fall-backs of their own.
TEST_F(TransportPolicyTest, EachFallBackAnnouncesTheRelayAndAsksForItsKeyFrameOnce)
{
    struct Case {
        const char* name;
        bool promote;
        std::function<void(TransportPolicy&, ManualClock&)> lose;
    };
    // Both notices of a loss as the policy receives them. The cases join them with the comma
    // operator, which runs the left call to its end before the right one, so the order in each
    // name is the order of the calls.
    const auto disconnect
        = [](TransportPolicy& policy) { await(policy.handleDirectConnectionChanged(false)); };
    const auto recover = [](TransportPolicy& policy) { await(policy.recoverDirectTransport("peer_failed")); };
    const auto timeOut = [](ManualClock& clock) {
        // Uses the policy's own constant, so this case still reaches the end of the watch if the
        // time is changed.
        clock.advance(TransportPolicy::directVideoTimeoutSeconds);
        drainEvents();
    };
    const Case cases[] = {
        { "disconnect, then recovery", true,
            [&](TransportPolicy& p, ManualClock&) { disconnect(p), recover(p); } },
        { "recovery, then disconnect", true,
            [&](TransportPolicy& p, ManualClock&) { recover(p), disconnect(p); } },
        { "no video, then the reset's disconnect", false,
            [&](TransportPolicy& p, ManualClock& c) { timeOut(c), disconnect(p); } },
        { "promoted road silent, then the reset's disconnect", true,
            [&](TransportPolicy& p, ManualClock& c) { timeOut(c), disconnect(p); } },
    };
    // Counts the relay entries only, since the list may also hold routes announced for the direct
    // road.
    const auto relayRoutes = [](const RecordingHost& host) {
        return std::count_if(host.routes.begin(), host.routes.end(),
            [](const auto& route) { return route.first == QLatin1String("relay"); });
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RecordingHost caseHost;
        // Unlike in the other tests, each case has its own clock: the checks on the pending count
        // and the next due time below must not see timers of another policy.
        ManualClock caseClock;
        TransportPolicy casePolicy(caseHost, caseClock);
        await(casePolicy.handleDirectConnectionChanged(true));
        if (c.promote)
            ASSERT_TRUE(casePolicy.acceptDirectVideoFrame(caseHost.generation).promotedNow);
        caseHost.routes.clear();
        c.lose(casePolicy, caseClock);
        EXPECT_EQ(relayRoutes(caseHost), 1);
        EXPECT_EQ(caseHost.relayKeyframes.size(), 1) << caseHost.relayKeyframes.join(' ').toStdString();
        EXPECT_TRUE(casePolicy.isRelayFallbackActive());
        EXPECT_TRUE(casePolicy.isRetryScheduled());

        // The road connects again and is lost again: announced again.
        await(casePolicy.handleDirectConnectionChanged(true));
        // The connect in between makes this a new loss, so the two notices together add exactly
        // one announcement: 2 in all, not 1 and not 3.
        disconnect(casePolicy);
        recover(casePolicy);
        EXPECT_EQ(relayRoutes(caseHost), 2);
        EXPECT_EQ(caseHost.relayKeyframes.size(), 2);

        // The retry's negotiation times out without connecting: announced again.
        ASSERT_EQ(caseClock.pendingCount(), 1) << "the retry alone is pending";
        // The delay is read from the clock because it is no longer the first one: the connect
        // cancelled the first retry but kept its count, so this is the second attempt.
        caseClock.advance(caseClock.nextDueIn());
        drainEvents();
        // One start in all: the retry cancelled by the connect did not run.
        ASSERT_EQ(caseHost.p2p->startedCodes.size(), 1) << "the retry did not start";
        // No connect came before this notice, yet it counts as a loss of its own, because a new
        // attempt has been started since the last announcement.
        recover(casePolicy);
        EXPECT_EQ(relayRoutes(caseHost), 3);
        EXPECT_EQ(caseHost.relayKeyframes.size(), 3);
    }
}

TEST_F(TransportPolicyTest, RecoveryIsIgnoredUnlessAutomaticWithOneViewer)
{
    for (Preference preference : { Preference::direct, Preference::relay }) {
        RecordingHost caseHost;
        TransportPolicy casePolicy(caseHost, clock);
        await(casePolicy.applyTransportPreference(preference));
        // Applying the preference already reset the transport once, and relay also asked for a key
        // frame. The base value and the cleared list leave just what the recovery itself would
        // add.
        const int resets = caseHost.p2p->resetCount;
        caseHost.relayKeyframes.clear();
        await(casePolicy.recoverDirectTransport("peer_failed"));
        EXPECT_EQ(caseHost.p2p->resetCount, resets);
        EXPECT_TRUE(caseHost.relayKeyframes.isEmpty());
        EXPECT_FALSE(casePolicy.isRetryScheduled());
    }
}

// The moment depends on the preference: under direct the subscription goes out again as soon as
// the road connects, under automatic only when the first frame promotes it, since until then the
// relay is in use.
TEST_F(TransportPolicyTest, SystemAudioSubscriptionIsSentAgainWhenTheDirectRoadOpens)
{
    await(policy.applyTransportPreference(Preference::direct));
    EXPECT_EQ(host.audioResends, 0);
    connectDirect();
    EXPECT_EQ(host.audioResends, 1) << "under the direct preference the subscription was blocked until now";

    RecordingHost automaticHost;
    TransportPolicy automatic(automaticHost, clock);
    await(automatic.handleDirectConnectionChanged(true));
    EXPECT_EQ(automaticHost.audioResends, 0) << "the relay still carries it";
    ASSERT_TRUE(automatic.acceptDirectVideoFrame(automaticHost.generation).promotedNow);
    EXPECT_EQ(automaticHost.audioResends, 1);
}

// Changes the preference, the viewer count and the connection first, so that the defaults checked
// below must come from reset(). The epoch keeps its 1: if it went back, a later connect could
// reuse a number that an old timer still carries.
TEST_F(TransportPolicyTest, LeavingResetsEverythingButTheEpoch)
{
    await(policy.applyTransportPreference(Preference::direct));
    await(policy.updateParticipantCount(2));
    connectDirect();
    policy.reset();
    EXPECT_EQ(policy.preference(), Preference::automatic);
    EXPECT_EQ(policy.participantCount(), 1);
    EXPECT_FALSE(policy.isRelayFallbackActive());
    EXPECT_FALSE(policy.isWatchdogRunning());
    EXPECT_FALSE(policy.isRetryScheduled());
    EXPECT_EQ(policy.directConnectionEpoch(), 1u);
    // Looks at the clock itself: no timer may be left that could fire after the session has been
    // left.
    EXPECT_EQ(clock.pendingCount(), 0);
}

} // namespace
} // namespace parlor::test
