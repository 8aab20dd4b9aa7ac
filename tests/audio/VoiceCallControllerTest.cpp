// The call's state machine on a fake audio engine and a driven clock.
#include "audio/VoiceCallController.h"
#include "FakeCallAudio.h"
#include "connection/AsyncTestSupport.h"
#include "core/ManualClock.h"

#include <gtest/gtest.h>

#include <QCoroTimer>
#include <QRegularExpression>
#include <QTimer>

namespace parlor::test
{
namespace
{

const QString remote = QStringLiteral("Remote user");
// Both ids have 32 characters, within the 16 to 64 that are taken. They differ because the id of
// an ended call is remembered, so a test that runs several calls needs a new id for each.
const QString callA = QStringLiteral("aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa");
const QString callB = QStringLiteral("bbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbb");

VoiceCallPayload payload(const QString& id, const char* action, std::optional<QString> reason = {})
{
    return VoiceCallPayload { id, QString::fromLatin1(action), std::move(reason), std::nullopt };
}

// Surrounds one controller with recorders. What it sends lands in sent and what it tells the user
// in statuses, while receive, captured and the manual clock drive it from the network, the
// microphone and time.
class VoiceCallControllerTest : public ::testing::Test
{
protected:
    VoiceCallControllerTest()
    {
        VoiceCallController::Callbacks callbacks;
        // Returning the key with a prefix instead of a translation lets a test check which text
        // was chosen, such as "text:Call_Ended".
        callbacks.text = [](const QString& key) { return QStringLiteral("text:") + key; };
        callbacks.available = [this] { return available; };
        callbacks.send = [this](const VoiceCallPayload& p) { sent.append(p); };
        callbacks.status = [this](const QString& text) { statuses.append(text); };
        call = std::make_unique<VoiceCallController>(callbacks, clock, fakes::fakeCallAudioFactory(audio));
    }

    // Delivers a message as if it came from the named viewer, with the user to be asked before a
    // request is accepted. Draining the events afterwards lets work that was started by the
    // message finish, so the state can be checked on return.
    void receive(const VoiceCallPayload& p, std::optional<QString> viewer = remote)
    {
        call->handleVoiceCallPayload(p, viewer, true);
        drainEvents();
    }
    QStringList actions() const
    {
        QStringList list;
        // A reason is joined to its action with a plus sign, so a decline for "busy" reads
        // "decline+busy" and an unexpected reason makes a comparison fail.
        for (const VoiceCallPayload& p : sent)
            list.append(p.action + (p.reason ? QStringLiteral("+") + *p.reason : QString()));
        return list;
    }
    // A call the remote side started, accepted and made active.
    void activeIncomingCall(const QString& id = callA)
    {
        // The order matters: the request makes the call incoming, accepting it prepares the audio,
        // which needs the events drained, and the caller's "ready" then makes it active. The sent
        // list is emptied last, so a test sees just what follows.
        receive(payload(id, "request"));
        call->acceptCall();
        drainEvents();
        receive(payload(id, "ready"));
        ASSERT_EQ(call->state(), QStringLiteral("active"));
        sent.clear();
    }
    // A call this side started, accepted by the remote side.
    QString activeOutgoingCall()
    {
        call->startCall();
        const QString id = call->callId();
        // The answer carries no viewer name, so it counts as coming from the call's own peer.
        receive(payload(id, "accept"), std::nullopt);
        // EXPECT is used because a fatal assertion returns without a value, which a function
        // returning the id cannot do.
        EXPECT_EQ(call->state(), QStringLiteral("active"));
        sent.clear();
        return id;
    }
    void captured(qint64 sequence)
    {
        // Plays the microphone: the frame goes in through the callback that the audio engine would
        // use, and the controller decides whether it is sent.
        audio->callbacks.packet(VoiceFramePayload { sequence, 0, 48000, 1, 32000, QStringLiteral("AAAA") });
    }

    ManualClock clock;
    std::shared_ptr<fakes::FakeCallAudioLog> audio = std::make_shared<fakes::FakeCallAudioLog>();
    bool available = true;
    QList<VoiceCallPayload> sent;
    QStringList statuses;
    // Declared last so that it is destroyed first, while the clock and the lists that its
    // callbacks write to still exist.
    std::unique_ptr<VoiceCallController> call;
};

TEST_F(VoiceCallControllerTest, CallIdsOf16To64CharactersAreTaken)
{
    struct Case {
        qsizetype length;
        bool taken;
    };
    // Tests both sides of each limit. An id of the wrong length is dropped without even a decline,
    // and the two accepted ids differ in length, so the second is not taken for the ended first
    // one.
    for (const Case& c : { Case { 15, false }, Case { 16, true }, Case { 64, true }, Case { 65, false } }) {
        receive(payload(QString(c.length, u'c'), "request"));
        EXPECT_EQ(call->state(), c.taken ? QStringLiteral("incoming") : QStringLiteral("idle")) << c.length;
        EXPECT_TRUE(sent.isEmpty()) << c.length;
        call->endCall(false, QStringLiteral("Call_Ended"));
    }
}

TEST_F(VoiceCallControllerTest, ARequestThatCannotBeTakenIsAnsweredBusyAndChangesNothing)
{
    struct Case {
        const char* name;
        bool running;
        bool available;
        std::optional<QString> viewer;
    };
    const std::vector<Case> cases { { "another call runs", true, true, remote },
        { "support is not active", false, false, remote }, { "no viewer name", false, true, std::nullopt },
        { "an empty viewer name", false, true, QString() } };
    // callB is used again in each case. This works because a request answered with "busy" is not
    // remembered as closed; if it were, the second case would be ignored and no decline would be
    // sent.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.running)
            receive(payload(callA, "request"));
        available = c.available;
        sent.clear();
        receive(payload(callB, "request"), c.viewer);
        ASSERT_EQ(sent.size(), 1);
        EXPECT_EQ(sent[0], payload(callB, "decline", QStringLiteral("busy")));
        EXPECT_EQ(call->callId(), c.running ? callA : QString());
        EXPECT_FALSE(call->closedCallIds().contains(callB));
        available = true;
        call->endCall(false, QStringLiteral("Call_Ended"));
    }
    // The same request again is a repeat, not a second call.
    const QString fresh(20, u'e');
    receive(payload(fresh, "request"));
    sent.clear();
    receive(payload(fresh, "request"));
    EXPECT_TRUE(sent.isEmpty());
    EXPECT_EQ(call->state(), QStringLiteral("incoming"));
}

TEST_F(VoiceCallControllerTest, TheThirtyTwoNewestEndedCallsAreIgnored)
{
    receive(payload(callA, "request"));
    // Closing ends the incoming call and puts callA on the list of closed calls, so the same
    // request again is dropped without an answer.
    call->windowShouldClose();
    const int sentBefore = int(sent.size());
    receive(payload(callA, "request"));
    EXPECT_EQ(call->state(), QStringLiteral("idle"));
    EXPECT_EQ(sent.size(), sentBefore);

    // A late "end" of a call that is not current is remembered as well.
    receive(payload(callB, "end"));
    receive(payload(callB, "request"));
    EXPECT_EQ(call->state(), QStringLiteral("idle"));

    // callA, callB and these 31 padded numbers make 33 closed calls. With room for 32, the oldest
    // one, callA, falls out, and its request is taken as a new call again.
    for (int i = 0; i < 31; ++i)
        receive(payload(QStringLiteral("%1").arg(i, 32, 10, QChar(u'0')), "end"));
    EXPECT_EQ(call->closedCallIds().size(), VoiceCallController::closedCallLimit);
    EXPECT_FALSE(call->closedCallIds().contains(callA));
    receive(payload(callA, "request"));
    EXPECT_EQ(call->state(), QStringLiteral("incoming"));
}

TEST_F(VoiceCallControllerTest, ACallThisSideStartsRunsAndPings)
{
    call->startCall();
    EXPECT_EQ(call->state(), QStringLiteral("waiting"));
    // The id is generated by this side: 32 lower-case hexadecimal digits, which also fits the
    // length rule for received ids.
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^[0-9a-f]{32}$")).match(call->callId()).hasMatch());
    // The microphone is open before the remote user is called, and keeps what it hears to itself.
    EXPECT_EQ(audio->started, 1);
    EXPECT_TRUE(audio->muted);
    EXPECT_EQ(actions(), QStringList { QStringLiteral("request") });
    EXPECT_TRUE(call->isCaller());
    const QString id = call->callId();

    // "ready" is the caller's own step: from the other side it only shows the call is alive.
    receive(payload(id, "ready"), std::nullopt);
    EXPECT_EQ(call->state(), QStringLiteral("waiting"));
    EXPECT_TRUE(audio->muted);
    receive(payload(id, "accept"), std::nullopt);
    EXPECT_EQ(call->state(), QStringLiteral("active"));
    EXPECT_FALSE(audio->muted);
    // Still one start: the accept unmutes the microphone that was opened at the beginning instead
    // of opening it again.
    EXPECT_EQ(audio->started, 1);
    EXPECT_EQ(actions(), (QStringList { QStringLiteral("request"), QStringLiteral("ready") }));

    sent.clear();
    // Two seconds of the manual clock make exactly one ping due.
    clock.advance(2.0);
    EXPECT_EQ(actions(), QStringList { QStringLiteral("ping") });
    captured(1);
    ASSERT_FALSE(sent.isEmpty());
    EXPECT_EQ(sent.last().action, QStringLiteral("audio"));
    ASSERT_TRUE(sent.last().frame.has_value());
    EXPECT_EQ(sent.last().frame->sequence, 1);

    // The other direction: a frame received for the active call is handed to the audio engine with
    // its sequence number unchanged.
    VoiceCallPayload frame = payload(id, "audio");
    frame.frame = VoiceFramePayload { 7, 0, 48000, 1, 32000, QStringLiteral("AAAA") };
    receive(frame, std::nullopt);
    ASSERT_EQ(audio->frames.size(), 1);
    EXPECT_EQ(audio->frames[0].sequence, 7);
}

// No call was placed, so nothing ended: the user reads that there is no microphone, not that a
// call ended for an audio error.
TEST_F(VoiceCallControllerTest, WithoutAMicrophoneNoCallIsPlacedAndTheUserIsToldAtOnce)
{
    audio->noMicrophone = true;
    call->startCall();
    EXPECT_EQ(call->state(), QStringLiteral("idle"));
    EXPECT_TRUE(sent.isEmpty()) << actions().join(' ').toStdString();
    EXPECT_EQ(statuses, QStringList { QStringLiteral("text:Call_NoMicrophone") });
    // The call had its id before the microphone was found missing, so the id counts as closed
    // although the remote side never heard of it.
    EXPECT_EQ(call->closedCallIds().size(), 1);
    // The next try calls once there is a microphone.
    audio->noMicrophone = false;
    call->startCall();
    EXPECT_EQ(actions(), QStringList { QStringLiteral("request") });
}

// Answering without a microphone: the caller hears of an audio error as before, the user reads
// that there is no microphone.
TEST_F(VoiceCallControllerTest, AnsweringWithoutAMicrophoneSaysThatThereIsNone)
{
    audio->noMicrophone = true;
    receive(payload(callA, "request"));
    call->acceptCall();
    drainEvents();
    EXPECT_EQ(call->state(), QStringLiteral("idle"));
    // The one message is the "end": the accept is sent after the audio is ready, so the caller
    // does not see an accept followed by a failure.
    ASSERT_EQ(sent.size(), 1);
    EXPECT_EQ(sent[0].action, QStringLiteral("end"));
    EXPECT_EQ(sent[0].reason, QStringLiteral("audio_error"));
    EXPECT_EQ(statuses, QStringList { QStringLiteral("text:Call_NoMicrophone") });
}

TEST_F(VoiceCallControllerTest, NothingCapturedBeforeTheCallIsActiveIsSentAndMutingOutlastsTheStart)
{
    struct Case {
        const char* name;
        QString id;
        bool muteWhileStarting;
    };
    for (const Case& c : { Case { "speaking", callA, false }, Case { "muted", callB, true } }) {
        SCOPED_TRACE(c.name);
        // A call the remote side started: "starting" from the accept until its "ready".
        receive(payload(c.id, "request"));
        call->acceptCall();
        drainEvents();
        ASSERT_EQ(call->state(), QStringLiteral("starting"));
        EXPECT_TRUE(audio->muted);
        // The engine is muted in this state anyway, so the user's choice has no effect on it yet.
        // It is kept and decides whether "ready" opens the microphone.
        if (c.muteWhileStarting)
            call->toggleMute();
        EXPECT_TRUE(audio->muted);
        captured(1);
        receive(payload(c.id, "ready"));
        ASSERT_EQ(call->state(), QStringLiteral("active"));
        EXPECT_EQ(audio->muted, c.muteWhileStarting);
        // The frame captured before "ready" is neither sent nor kept for later; the accept is all
        // that went out.
        EXPECT_EQ(actions(), QStringList { QStringLiteral("accept") });
        call->endCall(false, QStringLiteral("Call_Ended"));
        sent.clear();
        // Both cases share one fake log, so its flag is put back before the next call.
        audio->muted = false;
    }
}

TEST_F(VoiceCallControllerTest, MutingStopsAudioButNotPings)
{
    activeIncomingCall();
    call->toggleMute();
    EXPECT_TRUE(call->isMuted());
    EXPECT_TRUE(audio->muted);
    // The fake delivers this frame despite being muted, which shows that the controller itself
    // holds it back.
    captured(1);
    // Pings must go on while muted: a peer that applies the same twelve-second rule would
    // otherwise take a muted user for a lost connection.
    clock.advance(2.0);
    EXPECT_EQ(actions(), QStringList { QStringLiteral("ping") });
    call->toggleMute();
    EXPECT_FALSE(audio->muted);
    captured(2);
    EXPECT_EQ(actions(), (QStringList { QStringLiteral("ping"), QStringLiteral("audio") }));
}

// The messages at 10 and 20 seconds each restart the count. At 32 seconds, exactly twelve after
// the last one, the call still stands; at 34 it is ended, with fourteen seconds of silence.
TEST_F(VoiceCallControllerTest, TwelveSecondsOfSilenceEndAnActiveCall)
{
    activeIncomingCall();
    // Any message of the call is a sign of life, a ping as well as a step out of place.
    clock.advance(10.0);
    receive(payload(callA, "ping"));
    clock.advance(10.0);
    receive(payload(callA, "accept"));
    clock.advance(12.0);
    EXPECT_EQ(call->state(), QStringLiteral("active"));
    clock.advance(2.0);
    EXPECT_EQ(call->state(), QStringLiteral("idle"));
    ASSERT_FALSE(sent.isEmpty()) << "nothing was sent";
    EXPECT_EQ(actions().last(), QStringLiteral("end"));
    EXPECT_EQ(statuses, QStringList { QStringLiteral("text:Call_ConnectionLost") });
    EXPECT_EQ(audio->stopped, 1);
}

// The limit counts from the start of the call, not from the last message. The ping at 20 seconds
// changes nothing: at 30 the call still exists and at 32 it is gone. A call that the user has not
// answered is declined, the others are ended.
TEST_F(VoiceCallControllerTest, ACallThatIsNotActiveWithinThirtySecondsTimesOut)
{
    struct Case {
        const char* name;
        std::function<void()> present;
        QString sentAtEnd;
    };
    const std::vector<Case> cases {
        { "waiting", [&] { call->startCall(); }, QStringLiteral("end") },
        { "incoming", [&] { receive(payload(callA, "request")); }, QStringLiteral("decline") },
        { "starting",
            [&] {
                receive(payload(callB, "request"));
                call->acceptCall();
            },
            QStringLiteral("end") },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        sent.clear();
        statuses.clear();
        c.present();
        // The "starting" case needs this, as its accept continues in the event loop. The case name
        // is also the expected state.
        drainEvents();
        EXPECT_EQ(call->state(), QString::fromLatin1(c.name));
        // Messages of the other side do not extend the limit.
        clock.advance(20.0);
        // The id is read from the controller because the "waiting" case generates its own.
        receive(payload(call->callId(), "ping"));
        clock.advance(10.0);
        EXPECT_NE(call->state(), QStringLiteral("idle"));
        clock.advance(2.0);
        EXPECT_EQ(call->state(), QStringLiteral("idle"));
        ASSERT_FALSE(sent.isEmpty());
        EXPECT_EQ(sent.last().action, c.sentAtEnd);
        // A timeout is sent without a reason, so the other side cannot tell it from an ordinary
        // end or decline.
        EXPECT_FALSE(sent.last().reason.has_value());
        EXPECT_EQ(statuses, QStringList { QStringLiteral("text:Call_Timeout") });
    }
}

TEST_F(VoiceCallControllerTest, ClosingThePanelEndsTheCallOnce)
{
    struct Case {
        const char* name;
        std::function<void()> present;
        QString sent;
    };
    const std::vector<Case> cases {
        { "incoming", [&] { receive(payload(callA, "request")); }, QStringLiteral("decline") },
        { "waiting", [&] { call->startCall(); }, QStringLiteral("end") },
        { "active", [&] { activeIncomingCall(callB); }, QStringLiteral("end") },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        c.present();
        sent.clear();
        statuses.clear();
        int stateChanges = 0;
        // Connected after the case is set up, so just the changes made by closing are counted. Two
        // closes must give one change, one message and one status text.
        auto counting
            = QObject::connect(call.get(), &VoiceCallController::stateChanged, [&] { ++stateChanges; });
        EXPECT_FALSE(call->windowShouldClose());
        EXPECT_FALSE(call->windowShouldClose()); // a second close finds no call
        QObject::disconnect(counting);
        EXPECT_EQ(stateChanges, 1);
        EXPECT_EQ(actions(), QStringList { c.sent });
        EXPECT_EQ(statuses, QStringList { QStringLiteral("text:Call_Ended") });
    }
}

// A reason counts only together with its own action: "busy" with a decline, "audio_error" with an
// end. Any other pair falls back to the plain text, so an end with "busy" reads Call_Ended. The
// end is not answered, or both sides would go on sending ends to each other.
TEST_F(VoiceCallControllerTest, HowTheOtherSideEndsDecidesTheStatusText)
{
    struct Case {
        const char* action;
        std::optional<QString> reason;
        const char* status;
    };
    const std::vector<Case> cases { { "decline", QStringLiteral("busy"), "Call_Busy" },
        { "decline", std::nullopt, "Call_Declined" }, { "decline", QStringLiteral("other"), "Call_Declined" },
        { "end", QStringLiteral("audio_error"), "Call_PeerAudioError" },
        { "end", std::nullopt, "Call_Ended" }, { "end", QStringLiteral("busy"), "Call_Ended" } };
    for (const Case& c : cases) {
        call->startCall();
        sent.clear();
        statuses.clear();
        receive(payload(call->callId(), c.action, c.reason), std::nullopt);
        EXPECT_EQ(call->state(), QStringLiteral("idle")) << c.status;
        EXPECT_TRUE(sent.isEmpty()) << c.status;
        EXPECT_EQ(statuses, QStringList { QStringLiteral("text:") + QString::fromLatin1(c.status) });
    }
    statuses.clear();
    call->endCall(true, QStringLiteral("Call_Ended"));
    EXPECT_TRUE(statuses.isEmpty()); // no call, no text
}

// The three failures come from different places: starting the audio, decoding a received frame,
// and the engine's own failure callback. They share one outcome, in which the peer gets the reason
// "audio_error" and the user reads Call_AudioError, not the text for a missing microphone.
TEST_F(VoiceCallControllerTest, AudioFailuresEndTheCallWithAnAudioError)
{
    struct Case {
        const char* name;
        std::function<void()> fail;
    };
    const std::vector<Case> cases {
        { "microphone refused",
            [&] {
                audio->failStart = true;
                receive(payload(callA, "request"));
                call->acceptCall();
                drainEvents();
            } },
        { "undecodable frame",
            [&] {
                activeIncomingCall(callB);
                audio->failDecode = true;
                VoiceCallPayload frame = payload(callB, "audio");
                frame.frame = VoiceFramePayload { 1, 0, 48000, 1, 32000, QStringLiteral("AAAA") };
                receive(frame);
            } },
        { "device lost",
            [&] {
                activeIncomingCall(QString(40, u'd'));
                audio->callbacks.failure();
            } },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        sent.clear();
        statuses.clear();
        c.fail();
        EXPECT_EQ(call->state(), QStringLiteral("idle"));
        ASSERT_FALSE(sent.isEmpty());
        EXPECT_EQ(sent.last().action, QStringLiteral("end"));
        EXPECT_EQ(sent.last().reason, QStringLiteral("audio_error"));
        EXPECT_EQ(statuses, QStringList { QStringLiteral("text:Call_AudioError") });
        // The flags belong to the log shared by the cases; a start failure left on would keep the
        // next case from reaching an active call.
        audio->failStart = audio->failDecode = false;
    }
}

TEST_F(VoiceCallControllerTest, MessagesOfAnotherViewerOrCallAreDropped)
{
    activeIncomingCall();
    // The first message has the right id but another name, the second the right name but another
    // id. Both must match before an "end" or "decline" touches the call.
    receive(payload(callA, "end"), QStringLiteral("Someone else"));
    receive(payload(callB, "decline"));
    EXPECT_EQ(call->state(), QStringLiteral("active"));
    // Without a name on the message the call's own peer is assumed.
    receive(payload(callA, "end"), std::nullopt);
    EXPECT_EQ(call->state(), QStringLiteral("idle"));
}

// Availability is checked again while a call runs, on the timer. When it is lost the peer is sent
// nothing, but the user still gets the text, and no timer stays behind on the clock.
TEST_F(VoiceCallControllerTest, TheWatchdogEndsTheCallQuietlyWhenCallsAreNoLongerPossible)
{
    activeIncomingCall();
    available = false;
    clock.advance(2.0);
    EXPECT_EQ(call->state(), QStringLiteral("idle"));
    EXPECT_TRUE(sent.isEmpty());
    EXPECT_EQ(statuses, QStringList { QStringLiteral("text:Call_Ended") });
    EXPECT_EQ(clock.pendingCount(), 0);
}

TEST_F(VoiceCallControllerTest, TheEndConfirmationEndsOnlyTheCallItWasAskedFor)
{
    call->confirmEndCall();
    EXPECT_FALSE(call->isConfirmingEnd()); // nothing to end
    const QString id = activeOutgoingCall();
    call->confirmEndCall();
    EXPECT_TRUE(call->isConfirmingEnd());
    // A "no" leaves the call active and the question can be asked again; a "yes" ends it, sends
    // one "end" and remembers the id.
    call->answerEndConfirmation(false);
    EXPECT_EQ(call->state(), QStringLiteral("active"));
    call->confirmEndCall();
    call->answerEndConfirmation(true);
    EXPECT_EQ(call->state(), QStringLiteral("idle"));
    EXPECT_EQ(actions(), QStringList { QStringLiteral("end") });
    EXPECT_FALSE(call->isConfirmingEnd());
    EXPECT_TRUE(call->closedCallIds().contains(id));
}

TEST_F(VoiceCallControllerTest, WithoutAskingFirstARequestIsAcceptedAtOnce)
{
    // Called directly because receive passes true, which asks the user first. With false the
    // accept goes out without acceptCall, but the call still waits for the caller's "ready" before
    // it is active.
    call->handleVoiceCallPayload(payload(callA, "request"), remote, false);
    drainEvents();
    EXPECT_EQ(call->state(), QStringLiteral("starting"));
    EXPECT_EQ(actions(), QStringList { QStringLiteral("accept") });
    receive(payload(callA, "ready"));
    EXPECT_EQ(call->state(), QStringLiteral("active"));
}

TEST_F(VoiceCallControllerTest, AnEndedCallGivesUpTheAudioItWasStillPreparing)
{
    // The microphone opens only after the call has ended: it is closed again. The remote side
    // hears of the end only when it knew of the call.
    struct Case {
        const char* name;
        bool incoming;
        QStringList sent;
    };
    for (const Case& c : { Case { "incoming", true, { QStringLiteral("end") } },
             Case { "outgoing, not yet requested", false, {} } }) {
        SCOPED_TRACE(c.name);
        sent.clear();
        auto late = std::make_shared<fakes::FakeCallAudioLog>();
        VoiceCallController::Callbacks callbacks;
        callbacks.send = [this](const VoiceCallPayload& p) { sent.append(p); };
        // This factory waits 20 ms of real time, independent of the manual clock, so the call can
        // be closed while its audio is still being prepared.
        VoiceCallController slow(
            callbacks, clock, [late](CallAudio::Callbacks) -> QCoro::Task<std::unique_ptr<CallAudio>> {
                co_await QCoro::sleepFor(std::chrono::milliseconds(20));
                co_return std::make_unique<fakes::FakeCallAudio>(late);
            });
        if (c.incoming) {
            slow.handleVoiceCallPayload(payload(callA, "request"), remote, true);
            slow.acceptCall();
            slow.acceptCall(); // one preparation at a time
            EXPECT_EQ(slow.state(), QStringLiteral("starting"));
        } else {
            slow.startCall();
            EXPECT_EQ(slow.state(), QStringLiteral("waiting"));
        }
        // The request goes out after the microphone has opened, so in the outgoing case the peer
        // knows nothing yet and gets no message. In the incoming case it is waiting for an answer
        // and must be told.
        slow.windowShouldClose();
        // The audio arrives when its call is gone. If it were not stopped, the microphone would
        // stay open with no call left to close it.
        ASSERT_TRUE(waitUntil([&] { return late->stopped == 1; }, 5000)) << "the late audio was not stopped";
        EXPECT_EQ(actions(), c.sent);
        EXPECT_FALSE(slow.hasAudio());
    }
}

} // namespace
} // namespace parlor::test
