// Negotiations that webrtcbin refuses, with real webrtcbin peers on 127.0.0.1: what the awaiting
// caller of start and handleSignal hears, what the transport leaves behind, and that the next
// attempt is not hindered by the failed one. The time-outs run on the test's clock.
#include "TransportPair.h"
#include "WebrtcbinUnavailable.h"

#include "connection/LogCapture.h"
#include "core/ManualClock.h"
#include "core/ParlorError.h"
#include "protocol/MessageType.h"

#include <gtest/gtest.h>

#include <QRegularExpression>

#include <gst/gst.h>

#include <atomic>

namespace parlor::test
{
namespace
{

const QString code = QStringLiteral("123456");

// The error a task ended with: its localisation key and its text, or an empty key when it
// succeeded. Anything but the transport's own error fails the test.
struct Failure {
    QString key;
    QString text;
};

Failure failureOf(QCoro::Task<void>&& task)
{
    try {
        await(std::move(task));
    } catch (const ParlorError& error) {
        return { error.localizationKey(), QString::fromUtf8(error.what()) };
    } catch (const std::exception& error) {
        ADD_FAILURE() << "not the transport's error: " << error.what();
        return { QStringLiteral("other"), QString::fromUtf8(error.what()) };
    }
    return {};
}

ParlorMessage withSdp(ParlorMessage signal, const QString& sdp)
{
    signal.p2p->sdp = sdp;
    signal.text.reset(); // the text copy would still carry the original
    return signal;
}

QString without(const QString& sdp, const QString& attribute)
{
    QString out = sdp;
    out.remove(QRegularExpression(QStringLiteral("a=%1:[^\\r\\n]*\\r\\n").arg(attribute)));
    return out;
}

// Counts GLib's critical warnings of one library's log domain while it lives: a library's check
// of its arguments failing, which G_DEBUG=fatal-criticals would turn into an abort.
class CriticalCount
{
public:
    explicit CriticalCount(const char* domain)
        : m_domain(domain)
        , m_handler(g_log_set_handler(
              domain, GLogLevelFlags(G_LOG_LEVEL_CRITICAL | G_LOG_FLAG_FATAL), count, &m_count))
    {
    }
    ~CriticalCount() { g_log_remove_handler(m_domain, m_handler); }
    CriticalCount(const CriticalCount&) = delete;
    CriticalCount& operator=(const CriticalCount&) = delete;

    int value() const { return m_count.load(); }

private:
    static void count(const gchar*, GLogLevelFlags, const gchar*, gpointer data)
    {
        ++*static_cast<std::atomic<int>*>(data);
    }

    const char* m_domain;
    std::atomic<int> m_count { 0 };
    guint m_handler;
};

class DirectFailureTest : public ::testing::Test
{
protected:
    // The first signal of that type the side sent.
    static std::optional<ParlorMessage> firstSent(const RecordedTransport& side, QLatin1StringView type)
    {
        for (const ParlorMessage& signal : side.signalsSent)
            if (signal.type == type)
                return signal;
        return std::nullopt;
    }

    static ParlorMessage awaitSignal(const RecordedTransport& side, QLatin1StringView type)
    {
        EXPECT_TRUE(waitUntil([&] { return firstSent(side, type).has_value(); }))
            << "awaited a " << QString(type).toStdString();
        return firstSent(side, type).value_or(ParlorMessage {});
    }

    static ParlorMessage keyframeRequest()
    {
        return ParlorMessage::outgoing(QString(MessageType::keyframeRequest), code);
    }

    // The transport after a reset: no timer of it left on the clock and nothing to send on.
    void expectIdleAfterReset(RecordedTransport& side)
    {
        await(side.transport->reset());
        drainEvents();
        EXPECT_EQ(clock.pendingCount(), 0) << "a timer of the failed attempt still runs";
        EXPECT_FALSE(side.transport->sendControl(keyframeRequest()));
    }

    LogCapture log;
    ManualClock clock;
};

// A far side's offer that webrtcbin cannot apply: the answering caller hears it, nothing is
// answered, and the time-out armed as the negotiation began asks the owner for recovery, so that
// the session falls back to the relay and offers again later. A good offer then connects.
TEST_F(DirectFailureTest, OfferThatCannotBeAppliedThrowsAndTheTimeOutAsksForRecovery)
{
    struct Case {
        const char* name;
        std::function<QString(const QString&)> damage;
        const char* text; // part of the error's text
    };
    const Case cases[] = {
        { "no fingerprint", [](const QString& sdp) { return without(sdp, QStringLiteral("fingerprint")); },
            "sdpFailed: " },
        { "no ICE credentials", [](const QString& sdp) { return without(sdp, QStringLiteral("ice-ufrag")); },
            "sdpFailed: " },
        { "empty description", [](const QString&) { return QString(); }, "sdpFailed: unreadable SDP" },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RecordedTransport offerer(clock);
        RecordedTransport answerer(clock);
        await(offerer.transport->start(code));
        const ParlorMessage offer = awaitSignal(offerer, MessageType::p2pOffer);
        ASSERT_TRUE(offer.p2p && offer.p2p->sdp);

        CriticalCount criticals("GStreamer-SDP");
        const Failure failure
            = failureOf(answerer.transport->handleSignal(withSdp(offer, c.damage(*offer.p2p->sdp)), code));
        EXPECT_EQ(criticals.value(), 0) << "the description reached GStreamer's parser unchecked";
        EXPECT_EQ(failure.key, "sdpFailed");
        EXPECT_TRUE(failure.text.startsWith(QLatin1String(c.text))) << failure.text.toStdString();
        drainEvents();
        EXPECT_FALSE(firstSent(answerer, MessageType::p2pAnswer)) << "answered an offer it could not apply";
        EXPECT_TRUE(answerer.connection.isEmpty());

        clock.advance(8.1);
        ASSERT_TRUE(waitUntil([&] { return !answerer.recoveries.isEmpty(); }))
            << "awaited the recovery request of the failed answer";
        clock.advance(20);
        drainEvents();
        EXPECT_EQ(answerer.recoveries, QStringList { QStringLiteral("negotiation_timeout") });
        expectIdleAfterReset(answerer);

        // The failed attempt left nothing in the way of the next.
        relaySignals(offerer, answerer);
        relaySignals(answerer, offerer);
        await(offerer.transport->start(code));
        ASSERT_TRUE(waitUntil([&] { return offerer.connected() && answerer.connected(); }))
            << "awaited a good offer to connect";
        EXPECT_EQ(answerer.connection, QList<bool> { true });
        EXPECT_TRUE(answerer.signalErrors.isEmpty()) << answerer.signalErrors.join(u'\n').toStdString();
        await(offerer.transport->reset());
        await(answerer.transport->reset());
    }
}

// The far side's answer to the viewer's offer, refused by webrtcbin: the caller hears it, the
// offer's time-out keeps running and asks for recovery once.
TEST_F(DirectFailureTest, AnswerThatCannotBeAppliedThrowsAndTheOffersTimeOutAsksForRecovery)
{
    RecordedTransport offerer(clock);
    RecordedTransport answerer(clock);
    relaySignals(offerer, answerer); // the answerer's signals are held back
    await(offerer.transport->start(code));
    const ParlorMessage answer = awaitSignal(answerer, MessageType::p2pAnswer);
    ASSERT_TRUE(answer.p2p && answer.p2p->sdp);

    const Failure failure = failureOf(offerer.transport->handleSignal(
        withSdp(answer, without(*answer.p2p->sdp, QStringLiteral("fingerprint"))), code));
    EXPECT_EQ(failure.key, "sdpFailed");
    EXPECT_TRUE(failure.text.startsWith(QLatin1String("sdpFailed: "))) << failure.text.toStdString();
    drainEvents();
    EXPECT_TRUE(offerer.connection.isEmpty());
    EXPECT_FALSE(log.messages(QStringLiteral("P2P"))
                     .join(u'\n')
                     .contains(QLatin1String("answer_remote_description_set")));
    EXPECT_TRUE(offerer.recoveries.isEmpty())
        << "the caller hears of the failure; recovery waits for the time-out";

    clock.advance(8.1);
    ASSERT_TRUE(waitUntil([&] { return !offerer.recoveries.isEmpty(); })) << "awaited the offer's time-out";
    clock.advance(20);
    drainEvents();
    EXPECT_EQ(offerer.recoveries, QStringList { QStringLiteral("negotiation_timeout") });
    expectIdleAfterReset(offerer);
}

// A second answer to a path already connected (webrtcbin is back in the stable state): the
// caller hears the refusal, and the working path stays as it was.
TEST_F(DirectFailureTest, AnswerToAConnectedPathThrowsAndThePathStays)
{
    RecordedTransport offerer(clock);
    RecordedTransport answerer(clock);
    relaySignals(offerer, answerer);
    relaySignals(answerer, offerer);
    await(offerer.transport->start(code));
    ASSERT_TRUE(waitUntil([&] { return offerer.connected() && answerer.connected(); }))
        << "awaited both sides connected";
    const ParlorMessage answer = awaitSignal(answerer, MessageType::p2pAnswer);

    const Failure failure = failureOf(offerer.transport->handleSignal(answer, code));
    EXPECT_EQ(failure.key, "sdpFailed");
    drainEvents();
    clock.advance(10); // past any time-out the failure might have armed
    drainEvents();
    EXPECT_EQ(offerer.connection, QList<bool> { true });
    EXPECT_TRUE(offerer.recoveries.isEmpty());
    EXPECT_TRUE(offerer.transport->sendControl(keyframeRequest()));
    ASSERT_TRUE(waitUntil([&] { return !answerer.messages.isEmpty(); })) << "awaited a message on the path";
    EXPECT_EQ(answerer.messages[0].type, "keyframe_request");
    await(offerer.transport->reset());
    await(answerer.transport->reset());
}

// Work of a negotiation that a reset or a newer offer replaces while webrtcbin still works on it
// is dropped by the transport; its caller still hears the end of its wait, with the error that
// says so, and the transport goes on to connect.
TEST_F(DirectFailureTest, WorkDroppedByAResetOrANewerOfferStillEndsItsAwaiter)
{
    struct Case {
        const char* name;
        // Starts the call whose work is dropped and, right behind it, what drops it.
        std::function<QCoro::Task<void>(
            RecordedTransport& viewer, const ParlorMessage& offer, std::optional<QCoro::Task<void>>& behind)>
            race;
    };
    const Case cases[] = {
        { "offer answered, reset behind it",
            [](RecordedTransport& viewer, const ParlorMessage& offer, auto& behind) {
                auto task = viewer.transport->handleSignal(offer, code);
                behind.emplace(viewer.transport->reset());
                return task;
            } },
        { "offer answered, the same offer again behind it",
            [](RecordedTransport& viewer, const ParlorMessage& offer, auto& behind) {
                auto task = viewer.transport->handleSignal(offer, code);
                behind.emplace(viewer.transport->handleSignal(offer, code));
                return task;
            } },
        { "own offer, the far side's offer behind it",
            [](RecordedTransport& viewer, const ParlorMessage& offer, auto& behind) {
                auto task = viewer.transport->start(code);
                behind.emplace(viewer.transport->handleSignal(offer, code));
                return task;
            } },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RecordedTransport agent(clock);
        RecordedTransport viewer(clock);
        await(agent.transport->start(code));
        const ParlorMessage offer = awaitSignal(agent, MessageType::p2pOffer);

        std::optional<QCoro::Task<void>> behind;
        const Failure dropped = failureOf(c.race(viewer, offer, behind));
        const bool ownOffer = QLatin1String(c.name).startsWith(QLatin1String("own"));
        if (ownOffer) {
            // A start replaced by a newer negotiation is no failure of the path: the newer one
            // owns it.
            EXPECT_EQ(dropped.key, "");
            EXPECT_TRUE(log.messages(QStringLiteral("P2P")).contains(QStringLiteral("start_superseded")));
        } else {
            EXPECT_EQ(dropped.key, "superseded") << dropped.text.toStdString();
        }
        EXPECT_EQ(failureOf(std::move(*behind)).key, "");

        // Nothing of the dropped work stands in the way: the far side's offer connects.
        relaySignals(viewer, agent);
        relaySignals(agent, viewer);
        await(viewer.transport->reset());
        await(agent.transport->start(code));
        ASSERT_TRUE(waitUntil([&] { return agent.connected() && viewer.connected(); }))
            << "awaited the offer after the dropped work to connect";
        await(agent.transport->reset());
        await(viewer.transport->reset());
    }
}

// Without webrtcbin (GStreamer's WebRTC plugin missing) the peer connection cannot be made.
// start fails with nothing left behind: no offer, no timer to ask for recovery later. Answering
// an agent's offer fails too, and its time-out asks for recovery. Once webrtcbin is there again
// the same transport starts.
TEST_F(DirectFailureTest, WithoutWebrtcbinStartAndAnsweringThrowAndTheTransportStartsLater)
{
    ManualClock agentClock;
    RecordedTransport agent(agentClock);
    await(agent.transport->start(code));
    const ParlorMessage offer = awaitSignal(agent, MessageType::p2pOffer);
    RecordedTransport viewer(clock);
    {
        WebrtcbinUnavailable unavailable;
        ASSERT_TRUE(unavailable.removed());
        EXPECT_EQ(failureOf(viewer.transport->start(code)).key, "peerCreationFailed");
        // The failed start's clean-up runs on the transport's queue and may end just after the
        // failure was reported; what it must not leave is a timer that later asks for recovery.
        EXPECT_TRUE(waitUntil([&] { return clock.pendingCount() == 0; }))
            << "awaited the failed start's clean-up to cancel its timers";
        clock.advance(10);
        drainEvents();
        EXPECT_TRUE(viewer.recoveries.isEmpty());
        EXPECT_TRUE(viewer.signalsSent.isEmpty());
        EXPECT_FALSE(viewer.transport->sendControl(keyframeRequest()));

        EXPECT_EQ(failureOf(viewer.transport->handleSignal(offer, code)).key, "peerCreationFailed");
        drainEvents();
        clock.advance(8.1);
        ASSERT_TRUE(waitUntil([&] { return !viewer.recoveries.isEmpty(); }))
            << "awaited the recovery request of the unanswered offer";
        EXPECT_EQ(viewer.recoveries, QStringList { QStringLiteral("negotiation_timeout") });
        EXPECT_TRUE(viewer.signalsSent.isEmpty());
        expectIdleAfterReset(viewer);
    }
    await(viewer.transport->start(code));
    EXPECT_TRUE(waitUntil([&] { return firstSent(viewer, MessageType::p2pOffer).has_value(); }))
        << "awaited the offer of the start with webrtcbin back";
    await(viewer.transport->reset());
    await(agent.transport->reset());
}

} // namespace
} // namespace parlor::test
