// Calls and system audio end to end: the session model with its real audio on a PulseAudio null
// sink (run-with-pulse.sh) against the test peer, which places, accepts and ends calls and sends
// and receives Opus audio made at test time.
#include "PulseFixtures.h"
#include "SignalAnalysis.h"
#include "audio/SystemAudioPlayback.h"
#include "audio/VoiceCallAudio.h"
#include "audio/VoiceCallController.h"
#include "connection/PeerFixture.h"
#include "model/Localization.h"
#include "model/ModelTestSupport.h"
#include "video/FrameMailbox.h"

#include <QElapsedTimer>
#include <QJsonArray>
#include <QThread>

#include <algorithm>
#include <cmath>
#include <sstream>

namespace parlor::test
{
namespace
{

constexpr int rate = 48000;

std::vector<float> floats(const QString& base64)
{
    const QByteArray bytes = QByteArray::fromBase64(base64.toLatin1());
    const auto* f = reinterpret_cast<const float*>(bytes.constData());
    return std::vector<float>(f, f + bytes.size() / qsizetype(sizeof(float)));
}

// Where the window [from, from + length) of `sent` best matches `recorded`: the lag (samples,
// 0 to `maxLag`) after its own position, and the normalised correlation there. Every 8th sample
// only: speech has little above 3 kHz, and the search stays quick under the sanitizers.
std::pair<qint64, double> bestLag(const std::vector<float>& sent, size_t from, size_t length,
    const std::vector<float>& recorded, qint64 maxLag)
{
    constexpr size_t step = 8;
    double sentEnergy = 0;
    for (size_t i = 0; i < length; i += step)
        sentEnergy += double(sent[from + i]) * sent[from + i];
    qint64 best = -1;
    double bestValue = 0;
    for (qint64 lag = 0; lag <= maxLag; lag += qint64(step)) {
        const size_t at = from + size_t(lag);
        if (at + length > recorded.size())
            break;
        double dot = 0, energy = 0;
        for (size_t i = 0; i < length; i += step) {
            dot += double(sent[from + i]) * recorded[at + i];
            energy += double(recorded[at + i]) * recorded[at + i];
        }
        const double value = energy > 0 ? dot / std::sqrt(sentEnergy * energy) : 0;
        if (value > bestValue) {
            bestValue = value;
            best = lag;
        }
    }
    return { best, bestValue };
}

class CallSessionTest : public PeerFixture
{
protected:
    void SetUp() override
    {
        ASSERT_NO_FATAL_FAILURE(PeerFixture::SetUp());
        ASSERT_FALSE(inputById(monitorId).isNull()) << "run-with-pulse.sh's monitor source is missing";
        peer().expectOk(
            QStringLiteral("set_login_holder"), { { "account", peer().demoAccount().value("id") } });
        ViewerModelServices services = world.services(&Clock::system(), QUrl());
        services.makeVoiceCallAudio = [this](CallAudio::Callbacks callbacks) {
            return VoiceCallAudio::create(std::move(callbacks), { microphone, sinkId });
        };
        services.makeSystemAudioPlayback
            = [] { return std::make_unique<SystemAudioPlayback>(SystemAudioPlayback::makeOutput(sinkId)); };
        model = std::make_unique<ViewerModel>(std::move(services));
        const QJsonObject account = peer().demoAccount();
        model->signIn()->setViewerID(account.value("id").toString());
        model->signIn()->setPassword(account.value("password").toString());
        model->signIn()->login();
        ASSERT_TRUE(waitUntil([&] { return model->session()->isSupportActive() && !model->isBusy(); }));
        ASSERT_TRUE(waitUntil([&] { return !model->session()->securityVerificationCode().isEmpty(); }));
        peer().expectOk(QStringLiteral("call_config"), { { "answer", "manual" } });
    }
    void TearDown() override
    {
        if (model && model->session()->isSessionConnected())
            await(model->endSessionTask(true));
        model.reset();
        drainEvents();
        PeerFixture::TearDown();
    }

    VoiceCallController& call() { return model->voiceCall(); }
    bool waitState(const char* state)
    {
        return waitUntil([&] { return call().state() == QLatin1StringView(state); }, 15'000);
    }
    // Waits until the peer's sound of `frames` frames has been sent and has played out.
    void waitPlayed(qint64 since)
    {
        ASSERT_FALSE(peer().waitEvent(QStringLiteral("voice_played"), {}, since).isEmpty())
            << "the peer did not finish playing";
        // The last frames are still on their way through the relay, the queue and the sink.
        QElapsedTimer tail;
        tail.start();
        waitUntil([&] { return tail.elapsed() > 1000; }, 2000);
    }

    // Waits until the monitor delivers (the sound server takes seconds to start a stream under
    // the sanitizers) and forgets the silence of before.
    static bool startRecording(MonitorRecorder& recorder)
    {
        if (!recorder.isRecording() || !waitUntil([&] { return recorder.frames() > 0; }, 15'000))
            return false;
        recorder.clear();
        return true;
    }

    QByteArray microphone = micId;
    ModelWorld world;
    std::unique_ptr<ViewerModel> model;
};

TEST_F(CallSessionTest, AViewerCallCarriesTonesBothWaysAndTheViewerEndsIt)
{
    MicFeeder mic(
        [](qint64 first, int count) { return signal::tone(600, double(count) / rate, 0.4, rate, first); });
    ASSERT_TRUE(mic.isOpen());
    peer().expectOk(QStringLiteral("call_config"), { { "answer", "accept" } });
    call().startCall();
    ASSERT_TRUE(waitState("active")) << "state " << call().state().toStdString();

    MonitorRecorder recorder;
    ASSERT_TRUE(startRecording(recorder));
    const qint64 since = peer().lastSeq();
    peer().expectOk(
        QStringLiteral("call_play"), { { "tone", 440 }, { "seconds", 1.5 }, { "amplitude", 0.4 } });
    waitPlayed(since);
    const std::vector<float> left = signal::channel(recorder.samples, 2, 0);
    const qint64 start = signal::firstAbove(left, 0.2f);
    ASSERT_GE(start, 0) << "the peer's tone was not heard";
    const size_t from = size_t(start) + rate / 4, to = from + rate / 2;
    EXPECT_NEAR(signal::frequency(left, from, to), 440, 4.4);
    EXPECT_NEAR(signal::decibels(signal::playedRms(left, from, to) / (0.4 / std::sqrt(2.0))), 0, 2);

    const QJsonObject received = peer().expectOk(QStringLiteral("call_received"));
    const QJsonObject stats = received.value("call").toObject();
    EXPECT_GT(stats.value("framesReceived").toInt(), 50);
    EXPECT_LE(stats.value("largestFrame").toInt(), 80);
    EXPECT_GE(stats.value("smallestFrame").toInt(), 1);
    EXPECT_TRUE(stats.value("sequencesRising").toBool());
    const std::vector<float> heard = floats(received.value("pcm").toString());
    ASSERT_GT(heard.size(), size_t(rate));
    EXPECT_NEAR(signal::frequency(heard, heard.size() - rate / 2, heard.size()), 600, 6);

    const qint64 beforeEnd = peer().lastSeq();
    call().endCall(true, QStringLiteral("Call_Ended"));
    EXPECT_FALSE(
        peer().waitEvent(QStringLiteral("voice_call_ended"), { { "by", "viewer" } }, beforeEnd).isEmpty());
    EXPECT_EQ(call().state(), QStringLiteral("idle"));
}

// The start of a call on a loaded machine: the main thread stalls for a second and a half just as
// the call becomes active, while the technician already speaks. Everything said from the
// activation on reaches the remote side, numbered from 1 without a gap.
TEST_F(CallSessionTest, NothingSaidAtTheStartOfACallIsLostWhenTheMainThreadStalls)
{
    MicFeeder mic(
        [](qint64 first, int count) { return signal::tone(600, double(count) / rate, 0.4, rate, first); });
    ASSERT_TRUE(mic.isOpen());
    peer().expectOk(QStringLiteral("call_config"), { { "answer", "accept" } });
    QElapsedTimer active;
    const QObject stalling;
    QObject::connect(&call(), &VoiceCallController::stateChanged, &stalling, [&] {
        if (call().state() != u"active" || active.isValid())
            return;
        active.start();
        QThread::msleep(1500);
    });
    call().startCall();
    ASSERT_TRUE(waitState("active"));
    // Four seconds of the call, the stall included.
    ASSERT_TRUE(waitUntil([&] { return active.elapsed() >= 4000; }, 10'000));
    const double seconds = double(active.elapsed()) / 1000;
    const qint64 beforeEnd = peer().lastSeq();
    call().endCall(true, QStringLiteral("Call_Ended"));
    // The end goes after every frame sent before it.
    ASSERT_FALSE(
        peer().waitEvent(QStringLiteral("voice_call_ended"), { { "by", "viewer" } }, beforeEnd).isEmpty());
    const QJsonArray ended = peer().expectOk(QStringLiteral("call_status")).value("ended").toArray();
    ASSERT_FALSE(ended.isEmpty());
    const QJsonObject stats = ended.last().toObject();
    const QJsonArray sequences = stats.value("firstSequences").toArray();
    std::ostringstream list;
    for (const QJsonValue& sequence : sequences)
        list << sequence.toInteger() << ' ';
    RecordProperty("firstSequences", list.str());
    // The first frames, and the first 2.5 s (the stall and the catch-up after it) but for the odd
    // frame that a loaded machine's connection skips, as it does whenever it falls behind.
    constexpr qsizetype start = 125;
    ASSERT_GE(sequences.size(), start) << "the frames arrived as " << list.str();
    for (qsizetype i = 0; i < 4; ++i)
        EXPECT_EQ(sequences[i].toInteger(), i + 1) << "the frames arrived as " << list.str();
    EXPECT_LE(sequences[start - 1].toInteger(), start + 5) << "the frames arrived as " << list.str();
    const int frames = stats.value("framesReceived").toInt();
    RecordProperty("framesReceived", frames);
    // 50 frames a second; the last few were still being captured when the call ended.
    EXPECT_GE(frames, int((seconds - 0.5) * 50))
        << "the peer got " << frames << " frames of " << seconds << " s: " << list.str();
}

TEST_F(CallSessionTest, APeerCallIsAcceptedCarriesSpeechAndThePeerEndsIt)
{
    const qint64 since = peer().lastSeq();
    peer().expectOk(QStringLiteral("call_start"));
    ASSERT_TRUE(waitState("incoming"));
    call().acceptCall();
    ASSERT_TRUE(waitState("active"));
    EXPECT_FALSE(peer().waitEvent(QStringLiteral("voice_call_active"), {}, since).isEmpty());

    MonitorRecorder recorder;
    ASSERT_TRUE(startRecording(recorder));
    // A short tone first: the sound server may take seconds to start the call's playback stream on
    // a loaded machine, and the player keeps only the newest half second while it waits. The
    // speech is compared once the stream plays.
    const qint64 warming = peer().lastSeq();
    peer().expectOk(
        QStringLiteral("call_play"), { { "tone", 440 }, { "seconds", 0.3 }, { "amplitude", 0.4 } });
    ASSERT_TRUE(waitUntil(
        [&] { return signal::firstAbove(signal::channel(recorder.samples, 2, 0), 0.2f) >= 0; }, 15'000))
        << "the call's playback did not start within 15 s";
    waitPlayed(warming);
    recorder.clear();
    const qint64 played = peer().lastSeq();
    const QJsonObject sent = peer().expectOk(QStringLiteral("call_play"),
        { { "speech", "The quick brown fox jumps over the lazy dog" }, { "returnSamples", true } });
    // The peer answers once it has made the speech (seconds, on a loaded machine) and begun to send
    // it: what was recorded before is the wait for the speech, not the call's latency.
    const qsizetype sendingFrom = recorder.frames();
    waitPlayed(played);
    const std::vector<float> speech = floats(sent.value("samples").toString());
    ASSERT_GT(speech.size(), size_t(rate));
    const std::vector<float> recorded = signal::channel(recorder.samples, 2, 0);
    const std::vector<float> left(
        recorded.begin() + std::min<qsizetype>(sendingFrom, recorded.size()), recorded.end());
    // Quarter seconds of speech, each found on its own in the recording, so that a late packet
    // (which the player gives up, and the speech after it comes that much earlier) spoils one
    // window, not the whole comparison.
    const size_t window = rate / 4;
    int voiced = 0, matched = 0;
    qint64 latency = -1;
    std::ostringstream windows; // what each window found, for a failure to say
    for (size_t from = 0; from + window <= speech.size(); from += window) {
        if (signal::rms(speech, from, from + window) < 0.05)
            continue;
        ++voiced;
        const auto [lag, correlation] = bestLag(speech, from, window, left, rate);
        windows << " [" << double(from) / rate << " s: lag " << double(lag) / rate << " s, r " << correlation
                << "]";
        if (correlation > 0.7) {
            ++matched;
            if (latency < 0)
                latency = lag;
        }
    }
    ASSERT_GT(voiced, 6);
    EXPECT_GE(matched, voiced * 8 / 10)
        << matched << " of " << voiced << " windows of speech were heard; the recording has "
        << double(left.size()) / rate << " s, sound from " << double(signal::firstAbove(left, 0.05f)) / rate
        << " s;" << windows.str();
    // `left` starts when the peer starts sending, or a little before (what the monitor delivered
    // may not all be read yet): the lag of the first window is the latency through the relay, the
    // playback queue and the sink, if anything too long.
    ASSERT_GE(latency, 0);
    RecordProperty("speechLatencyMs", int(latency * 1000 / rate));
    EXPECT_LT(double(latency) / rate, 1.0);

    QStringList statuses;
    const QMetaObject::Connection watching
        = QObject::connect(model->session(), &SessionController::statusTextChanged, model.get(),
            [&] { statuses.append(model->session()->statusText()); });
    peer().expectOk(QStringLiteral("call_end"));
    const bool ended = waitState("idle");
    QObject::disconnect(watching);
    ASSERT_TRUE(ended);
    EXPECT_TRUE(statuses.contains(model->localized(QStringLiteral("Call_Ended"))));
}

TEST_F(CallSessionTest, SystemAudioPlaysOnItsChannelsAndOddPacketsDoNotStopListening)
{
    struct Case {
        const char* name;
        int channels;
        double left, right;
    };
    for (const Case& c : { Case { "stereo", 2, 440, 660 }, Case { "mono", 1, 440, 440 } }) {
        SCOPED_TRACE(c.name);
        peer().expectOk(QStringLiteral("call_config"),
            { { "system",
                QJsonObject { { "left", c.left }, { "right", c.right }, { "channels", c.channels } } } });
        MonitorRecorder recorder;
        ASSERT_TRUE(startRecording(recorder));
        model->systemAudio()->setSystemAudioEnabled(true);
        // The player's stream starts within seconds; from then on, one second is recorded.
        qsizetype heardAt = -1;
        ASSERT_TRUE(waitUntil(
            [&] {
                if (heardAt < 0 && signal::firstAbove(recorder.samples, 0.2f) >= 0)
                    heardAt = recorder.frames();
                return heardAt >= 0 && recorder.frames() >= heardAt + rate;
            },
            15'000))
            << "no system audio was heard";
        model->systemAudio()->setSystemAudioEnabled(false);
        const std::vector<float> l = signal::channel(recorder.samples, 2, 0);
        const std::vector<float> r = signal::channel(recorder.samples, 2, 1);
        const qint64 start = signal::firstAbove(l, 0.2f);
        ASSERT_GE(start, 0) << "no system audio was heard";
        const size_t from = size_t(start) + rate / 4, to = std::min(from + rate / 2, l.size());
        ASSERT_GT(to, from + rate / 4) << "too little system audio was heard";
        EXPECT_NEAR(signal::frequency(l, from, to), c.left, c.left * 0.01);
        EXPECT_NEAR(signal::frequency(r, from, to), c.right, c.right * 0.01);
    }
    model->systemAudio()->setSystemAudioEnabled(true);
    ASSERT_TRUE(
        waitUntil([&] { return testPlayback(*model) && testPlayback(*model)->playedFrameCount() > 5; }));
    // Among the agent's stream: packets of 40 and 60 ms, two that do not decode, and one in
    // clear that the relay could have forged. The last sealed one is the sentinel: once it is
    // counted, every packet before it was handled.
    struct Packet {
        const char* hex;
        bool sealed;
    };
    for (const Packet& p : { Packet { "10", true }, Packet { "18", true }, Packet { "0b", true },
             Packet { "0300", false }, Packet { "0300", true } })
        peer().expectOk(QStringLiteral("system_audio_packet"),
            { { "hex", p.hex }, { "channels", 1 }, { "sealed", p.sealed } });
    SystemAudioPlayback* playback = testPlayback(*model);
    ASSERT_TRUE(waitUntil([&] { return playback->undecodableFrameCount() >= 2; }, 10'000))
        << "the undecodable packets did not arrive";
    EXPECT_EQ(playback->undecodableFrameCount(), 2) << "the clear packet was played";
    EXPECT_TRUE(model->systemAudio()->isSystemAudioEnabled());
    EXPECT_EQ(model->systemAudio()->systemAudioPlayback(), playback);
    EXPECT_TRUE(model->systemAudio()->listenSystemAudioByDefault());
    EXPECT_TRUE(
        ModelWorld::settings().value(QString::fromLatin1(ViewerModel::listenSystemAudioKey)).toBool());
    EXPECT_FALSE(model->alerts()->showsError());
}

// The sink's monitor as the microphone: everything the viewer plays comes straight back. Once
// the echo canceller has settled, what the peer hears back is far below what it sent.
class EchoCallTest : public CallSessionTest
{
protected:
    void SetUp() override
    {
        microphone = monitorId;
        CallSessionTest::SetUp();
    }
};

TEST_F(EchoCallTest, TheEchoOfThePeersSpeechIsCancelled)
{
    peer().expectOk(QStringLiteral("call_config"), { { "answer", "accept" } });
    call().startCall();
    ASSERT_TRUE(waitState("active"));
    const qint64 played = peer().lastSeq();
    const QString text = QStringLiteral(
        "Please open the settings window. Now click on the network tab and read me the address. "
        "Thank you, that is all I needed. Please open the settings window once more.");
    const QJsonObject sent
        = peer().expectOk(QStringLiteral("call_play"), { { "speech", text }, { "returnSamples", true } });
    waitPlayed(played);
    const std::vector<float> speech = floats(sent.value("samples").toString());
    const QJsonObject received = peer().expectOk(QStringLiteral("call_received"));
    const std::vector<float> back = floats(received.value("pcm").toString());
    // The viewer did send its microphone all along: silence would prove nothing.
    ASSERT_GT(back.size(), speech.size() * 3 / 4);
    // The second half of each: the canceller had the first half to settle.
    const double sentLevel = signal::rms(speech, speech.size() / 2, speech.size());
    const double backLevel = signal::rms(back, back.size() - speech.size() / 2, back.size());
    const double attenuation = signal::decibels(sentLevel / std::max(backLevel, 1e-9));
    RecordProperty("echoAttenuationDb", int(attenuation));
    EXPECT_GE(attenuation, 10) << "the echo came back only " << attenuation << " dB below the speech";
}

// A computer without a microphone: the sound server has no source at all (its sink's monitor,
// which no program offers as a microphone, aside). The remote user is not called, and the
// technician reads why at once, in the status row, until something else is said.
class NoMicrophoneCallTest : public CallSessionTest
{
protected:
    void SetUp() override
    {
        ASSERT_NO_FATAL_FAILURE(CallSessionTest::SetUp());
        for (const char* module : { "module-pipe-source", "module-remap-source" })
            ASSERT_TRUE(pactl({ QStringLiteral("unload-module"), QString::fromLatin1(module) }))
                << "pactl could not remove " << module;
        ASSERT_TRUE(waitUntil([] { return QMediaDevices::audioInputs().isEmpty(); }, 10'000))
            << "the sources are still listed";
        microphone.clear(); // the default input, as the viewer asks for it
    }
};

TEST_F(NoMicrophoneCallTest, NoCallIsPlacedAndTheTechnicianIsToldAtOnce)
{
    peer().expectOk(QStringLiteral("call_config"), { { "answer", "accept" } });
    for (const char* language : { "en", "ko" }) {
        SCOPED_TRACE(language);
        ModelWorld::settings().setValue(
            QString::fromLatin1(ViewerModel::viewerLanguageKey), QString::fromLatin1(language));
        Localization::viewerLanguageChanged();
        const qint64 since = peer().lastSeq();
        call().startCall();
        // At once: no message has to come back first.
        ASSERT_TRUE(waitState("idle"));
        EXPECT_EQ(model->session()->statusText(), model->localized(QStringLiteral("Call_NoMicrophone")));
        // Nothing of the call reached the peer: a chat line sent after it (as a session clipboard
        // message) has arrived, the call's request has not.
        ASSERT_TRUE(model->chat()->sendChatMessage(QStringLiteral("after the call")));
        ASSERT_FALSE(
            peer().waitEvent(QStringLiteral("viewer_message"), { { "type", "clipboard" } }, since).isEmpty())
            << "the chat line did not arrive";
        EXPECT_TRUE(peer().events(QStringLiteral("voice_call"), {}, since).isEmpty())
            << "the remote user was called";
        // The picture keeps arriving; its routine word must not take the place of this one.
        int arrivals = 0;
        const QObject listening;
        QObject::connect(
            model->frameMailbox(), &FrameMailbox::framesArrived, &listening, [&] { ++arrivals; });
        ASSERT_TRUE(waitUntil([&] { return arrivals >= 3; })) << "no picture arrives";
        EXPECT_EQ(model->session()->statusText(), model->localized(QStringLiteral("Call_NoMicrophone")));
    }
}

} // namespace
} // namespace parlor::test
