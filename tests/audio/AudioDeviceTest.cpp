// The players and the call's audio engine against a PulseAudio null sink (run-with-pulse.sh):
// what they play is recorded from the sink's monitor and analysed.
#include "PulseFixtures.h"
#include "SignalAnalysis.h"
#include "TestPackets.h"
#include "audio/AudioSinkOutput.h"
#include "audio/SystemAudioPlayback.h"
#include "audio/VoiceCallAudio.h"
#include "connection/AsyncTestSupport.h"
#include "core/ParlorError.h"

#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QProcess>

#include <functional>
#include <optional>

namespace parlor::test
{
namespace
{

constexpr int rate = 48000;

// Hands `packets` to `play` at real time (one per 20 ms), with the sequence from 1.
void playAtRealTime(int count, const std::function<void(int index)>& play)
{
    QElapsedTimer clock;
    clock.start();
    for (int i = 0; i < count;) {
        if (clock.elapsed() >= i * 20) {
            play(i);
            ++i;
        }
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    }
}

// Records until `frames` frames came in after the start, or the deadline.
bool recordFor(MonitorRecorder& recorder, qsizetype frames)
{
    return waitUntil([&] { return recorder.frames() >= frames; }, 15'000);
}

class AudioDeviceTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_FALSE(inputById(monitorId).isNull()) << "run-with-pulse.sh's monitor source is missing";
    }
};

TEST_F(AudioDeviceTest, SystemAudioPlaysEachChannelOnItsSideAndMonoOnBoth)
{
    struct Case {
        const char* name;
        int channels;
        double left, right;
    };
    for (const Case& c : { Case { "stereo", 2, 440, 660 }, Case { "mono", 1, 440, 440 } }) {
        SCOPED_TRACE(c.name);
        const std::vector<float> left = signal::tone(c.left, 1.2, 0.4);
        const std::vector<float> samples
            = c.channels == 2 ? interleave(left, signal::tone(c.right, 1.2, 0.4)) : left;
        const QList<QByteArray> packets = opusPackets(samples, c.channels);
        auto output = SystemAudioPlayback::makeOutput(sinkId);
        const auto* sink = static_cast<const AudioSinkOutput*>(output.get());
        SystemAudioPlayback playback(std::move(output));
        MonitorRecorder recorder;
        ASSERT_TRUE(recorder.isRecording());
        // The sound server takes seconds to start streams under the sanitizers.
        ASSERT_TRUE(waitUntil([&] { return sink->sinkBufferBytes() > 0 && recorder.frames() > 0; }, 15'000))
            << "the sink or the monitor did not start";
        playAtRealTime(int(packets.size()),
            [&](int i) { playback.playFrame(audioFrame(i + 1, packets[i], c.channels)); });
        ASSERT_TRUE(waitUntil([&] { return playback.output().waitingBuffers() == 0; }, 5000));
        ASSERT_TRUE(recordFor(recorder, recorder.frames() + rate / 5)) << "the monitor delivered nothing";
        const std::vector<float> l = signal::channel(recorder.samples, 2, 0);
        const std::vector<float> r = signal::channel(recorder.samples, 2, 1);
        const qint64 start = signal::firstAbove(l, 0.2f);
        ASSERT_GE(start, 0) << "no sound reached the sink";
        // Half a second inside the tone, clear of the codec's start-up.
        const size_t from = size_t(start) + rate / 5, to = from + rate / 2;
        EXPECT_NEAR(signal::frequency(l, from, to), c.left, c.left * 0.01);
        EXPECT_NEAR(signal::frequency(r, from, to), c.right, c.right * 0.01);
        EXPECT_NEAR(signal::decibels(signal::playedRms(l, from, to) / (0.4 / std::sqrt(2.0))), 0, 2);
        EXPECT_NEAR(signal::decibels(signal::playedRms(r, from, to) / (0.4 / std::sqrt(2.0))), 0, 2);
    }
}

// A relay stall delivers seconds of audio at once: only the newest half second is kept, so the
// sound that follows the burst is heard within that plus the sink's own buffer.
TEST_F(AudioDeviceTest, AfterABurstTheNextSoundIsHeardWithinHalfASecond)
{
    const QList<QByteArray> burst = opusPackets(signal::tone(300, 3.0, 0.4), 1);
    const QList<QByteArray> marker = opusPackets(signal::tone(1500, 0.4, 0.4), 1);
    auto output = SystemAudioPlayback::makeOutput(sinkId);
    const auto* sink = static_cast<const AudioSinkOutput*>(output.get());
    SystemAudioPlayback playback(std::move(output));
    MonitorRecorder recorder;
    ASSERT_TRUE(recorder.isRecording());
    ASSERT_TRUE(waitUntil([&] { return sink->sinkBufferBytes() > 0 && recorder.frames() > 0; }, 15'000))
        << "the sink or the monitor did not start";
    recorder.clear();
    qint64 sequence = 0;
    // On a loaded machine delivering the burst takes a while, and the sink plays meanwhile: that
    // much of the burst is heard on top of the newest half second the queue keeps.
    QElapsedTimer delivering;
    delivering.start();
    for (const QByteArray& packet : burst)
        playback.playFrame(audioFrame(++sequence, packet, 1));
    const double deliverySeconds = double(delivering.nsecsElapsed()) / 1e9;
    // The sink takes buffers meanwhile on its own thread: the queue is at its limit or just below.
    EXPECT_LE(playback.output().waitingBuffers(), SystemAudioPlayback::playbackLimit);
    playAtRealTime(
        int(marker.size()), [&](int i) { playback.playFrame(audioFrame(++sequence, marker[i], 1)); });
    ASSERT_TRUE(recordFor(recorder, recorder.frames() + rate / 2));

    const std::vector<float> left = signal::channel(recorder.samples, 2, 0);
    const qint64 burstStart = signal::onset(left, 300, 0.1);
    const qint64 markerStart = signal::onset(left, 1500, 0.1);
    ASSERT_GE(burstStart, 0) << "the burst was not heard";
    ASSERT_GE(markerStart, 0) << "the marker was not heard";
    const double sinkBufferSeconds = double(sink->sinkBufferBytes()) / (rate * 2 * sizeof(float));
    // What the queue holds is the burst heard before the marker: counted in sound, not in time,
    // so that a sink starved of CPU for a moment (silence in the recording) is not taken for
    // sound that waited.
    const size_t block = rate / 100;
    qint64 heardBlocks = 0;
    for (qint64 at = burstStart; at + qint64(block) <= markerStart; at += qint64(block)) {
        if (signal::toneLevel(left, size_t(at), block, 300) >= 0.1)
            ++heardBlocks;
    }
    const double heard = double(heardBlocks) / 100;
    EXPECT_LE(heard, 0.5 + sinkBufferSeconds + deliverySeconds + 0.06)
        << "sink buffer " << sinkBufferSeconds << " s; the burst took " << deliverySeconds
        << " s to deliver; the marker came " << double(markerStart - burstStart) / rate
        << " s after the burst began";
    EXPECT_GT(static_cast<const AudioSinkOutput&>(playback.output()).droppedBuffers(), 0);
}

TEST_F(AudioDeviceTest, TheCallCapturesTheMicrophoneIntoSmallFramesOfRisingSequence)
{
    MicFeeder mic(
        [](qint64 first, int count) { return signal::tone(600, double(count) / rate, 0.4, rate, first); });
    ASSERT_TRUE(mic.isOpen());
    QList<VoiceFramePayload> frames;
    CallAudio::Callbacks callbacks;
    callbacks.packet = [&](const VoiceFramePayload& frame) { frames.append(frame); };
    bool failed = false;
    callbacks.failure = [&] { failed = true; };
    std::unique_ptr<CallAudio> audio = await(VoiceCallAudio::create(callbacks, { micId, sinkId }));
    ASSERT_TRUE(waitUntil([&] { return frames.size() >= 60; }, 10'000))
        << "the microphone gave " << frames.size();
    EXPECT_FALSE(failed);

    QList<QByteArray> packets;
    for (qsizetype i = 0; i < frames.size(); ++i) {
        const VoiceFramePayload& frame = frames[i];
        EXPECT_EQ(frame.sequence, i + 1);
        EXPECT_EQ(frame.sampleRate, 48000);
        EXPECT_EQ(frame.channels, 1);
        EXPECT_EQ(frame.bitrate, 32000);
        const std::optional<QByteArray> packet = decodeStrictBase64(frame.opusData);
        ASSERT_TRUE(packet.has_value());
        EXPECT_GE(packet->size(), 1);
        EXPECT_LE(packet->size(), 80);
        packets.append(*packet);
    }
    const std::vector<float> decoded = decodeMono(packets);
    // The last half second: the echo canceller and the codec have settled.
    EXPECT_NEAR(signal::frequency(decoded, decoded.size() - rate / 2, decoded.size()), 600, 6);

    // Muted, nothing comes: a tenth of a second of sound captured now (five frames' worth,
    // encoded before the call returns) gives no frame. Unmuted, frames come again with the next
    // sequence.
    audio->setMuted(true);
    const qsizetype before = frames.size();
    static_cast<VoiceCallAudio*>(audio.get())->encodeCaptured(signal::tone(600, 0.1, 0.4, rate));
    EXPECT_EQ(frames.size(), before) << "muted, the call still sent";
    audio->setMuted(false);
    ASSERT_TRUE(waitUntil([&] { return frames.size() > before; }, 5000));
    EXPECT_EQ(frames[before].sequence, before + 1);
    audio->stop();
    audio->stop();
}

TEST_F(AudioDeviceTest, TheCallPlaysReceivedFramesAndChecksThemFirst)
{
    CallAudio::Callbacks callbacks;
    auto audio = await(VoiceCallAudio::create(callbacks, { micId, sinkId }));
    auto* call = static_cast<VoiceCallAudio*>(audio.get());
    const QList<QByteArray> packets = opusPackets(signal::tone(500, 1.0, 0.4), 1, OPUS_APPLICATION_VOIP);
    MonitorRecorder recorder;
    ASSERT_TRUE(waitUntil([&] { return recorder.frames() > 0; }, 15'000)) << "the monitor did not start";
    recorder.clear();
    playAtRealTime(
        int(packets.size()), [&](int i) { call->decodeVoiceFrame(voiceFrame(i + 1, packets[i])); });
    ASSERT_TRUE(recordFor(recorder, recorder.frames() + rate / 4));
    const std::vector<float> left = signal::channel(recorder.samples, 2, 0);
    const qint64 start = signal::firstAbove(left, 0.2f);
    ASSERT_GE(start, 0) << "no call audio reached the sink";
    EXPECT_NEAR(signal::frequency(left, size_t(start) + rate / 5, size_t(start) + rate / 2), 500, 5);

    // The checks before decoding: each of these is dropped without an error.
    struct Case {
        const char* name;
        VoiceFramePayload frame;
        qint64 lastSequenceAfter;
    };
    const qint64 last = call->lastSequence();
    auto with = [&](auto change) {
        VoiceFramePayload frame = voiceFrame(last + 1, packets[0]);
        change(frame);
        return frame;
    };
    // 1,275 bytes: the largest packet, exactly 1,700 characters of Base64.
    const QByteArray largest = QByteArray(1, char(0xf8)) + QByteArray(1274, '\0');
    const std::vector<Case> cases {
        { "same sequence", with([&](VoiceFramePayload& f) { f.sequence = last; }), last },
        { "lower sequence", with([&](VoiceFramePayload& f) { f.sequence = last - 1; }), last },
        { "44.1 kHz", with([&](VoiceFramePayload& f) { f.sampleRate = 44100; }), last },
        { "two channels", with([&](VoiceFramePayload& f) { f.channels = 2; }), last },
        { "1,701 characters", with([&](VoiceFramePayload& f) { f.opusData = encodeBase64(largest) + u'A'; }),
            last },
        { "not Base64", with([&](VoiceFramePayload& f) { f.opusData = QStringLiteral("%%%%"); }), last },
        { "empty", with([&](VoiceFramePayload& f) { f.opusData.clear(); }), last },
        { "1,700 characters", with([&](VoiceFramePayload& f) { f.opusData = encodeBase64(largest); }),
            last + 1 },
        { "a gap", with([&](VoiceFramePayload& f) { f.sequence = last + 5; }), last + 5 },
    };
    for (const Case& c : cases) {
        EXPECT_NO_THROW(call->decodeVoiceFrame(c.frame)) << c.name;
        EXPECT_EQ(call->lastSequence(), c.lastSequenceAfter) << c.name;
    }

    // Thirty frames at once: ten wait for the sink and the rest are not played, but every
    // sequence counts.
    qint64 sequence = call->lastSequence();
    for (int i = 0; i < 30; ++i)
        call->decodeVoiceFrame(voiceFrame(++sequence, packets[i]));
    EXPECT_LE(call->scheduled(), VoiceCallAudio::playbackLimit);
    EXPECT_GE(call->scheduled(), VoiceCallAudio::playbackLimit - 2);
    EXPECT_EQ(call->lastSequence(), sequence);

    // Packets of every length Opus allows play in 20 ms buffers; one that passes the checks and
    // does not decode is dropped and counted, and the call goes on.
    struct Packet {
        const char* name;
        QByteArray bytes;
        int buffers;
    };
    const std::vector<Packet> lengths {
        { "one 40 ms frame (EA==)", QByteArray::fromHex("10"), 2 },
        { "one 60 ms frame (GA==)", QByteArray::fromHex("18"), 3 },
        { "code 3 without its count (Cw==)", QByteArray::fromHex("0b"), 0 },
        { "code 3 with no frames", QByteArray::fromHex("0300"), 0 },
        { "a 20 ms frame", packets[0], 1 },
    };
    qint64 undecodable = 0;
    for (const Packet& p : lengths) {
        SCOPED_TRACE(p.name);
        ASSERT_TRUE(waitUntil([&] { return call->scheduled() == 0; }, 5000))
            << "the sink stopped taking audio";
        EXPECT_NO_THROW(call->decodeVoiceFrame(voiceFrame(++sequence, p.bytes)));
        EXPECT_LE(call->scheduled(), p.buffers); // the sink may have taken some already
        undecodable += p.buffers == 0 ? 1 : 0;
        EXPECT_EQ(call->undecodableFrameCount(), undecodable);
    }
    call->stop();
    call->decodeVoiceFrame(voiceFrame(sequence + 100, packets[0]));
    EXPECT_EQ(call->lastSequence(), sequence);
}

TEST_F(AudioDeviceTest, LosingTheMicrophoneOrTheOutputFailsTheCallOnce)
{
    struct Case {
        const char* name;
        bool microphone;
    };
    for (const Case& c : { Case { "microphone", true }, Case { "output", false } }) {
        SCOPED_TRACE(c.name);
        // Devices of this case alone, so that removing one leaves the others to the next case.
        const std::optional<QString> mic = pactl({ QStringLiteral("load-module"),
            QStringLiteral("module-null-source"), QStringLiteral("source_name=spare_mic"),
            QStringLiteral("rate=48000"), QStringLiteral("channels=1") });
        const std::optional<QString> sink = pactl({ QStringLiteral("load-module"),
            QStringLiteral("module-null-sink"), QStringLiteral("sink_name=spare_sink"),
            QStringLiteral("rate=48000"), QStringLiteral("channels=2") });
        ASSERT_TRUE(mic && sink) << "pactl could not add devices";
        // Qt learns of each device on its own: the call needs both.
        ASSERT_TRUE(waitUntil(
            [] { return !inputById("spare_mic").isNull() && !outputById("spare_sink").isNull(); }, 10'000))
            << "Qt did not see both devices within 10 s";
        int failures = 0;
        CallAudio::Callbacks callbacks;
        callbacks.failure = [&] { ++failures; };
        std::unique_ptr<CallAudio> audio
            = await(VoiceCallAudio::create(callbacks, { "spare_mic", "spare_sink" }));
        ASSERT_TRUE(pactl({ QStringLiteral("unload-module"), c.microphone ? *mic : *sink }));
        ASSERT_TRUE(waitUntil([&] { return failures > 0; }, 10'000)) << "the loss was not reported";
        drainEvents();
        EXPECT_EQ(failures, 1);
        audio->stop();
        pactl({ QStringLiteral("unload-module"), c.microphone ? *sink : *mic });
        // Qt's sound-server thread is still telling of the removals: the next case, and the
        // program's exit, wait until it has told all.
        ASSERT_TRUE(waitUntil(
            [] { return inputById("spare_mic").isNull() && outputById("spare_sink").isNull(); }, 10'000))
            << "Qt did not see both devices go within 10 s";
    }
}

// The system audio's output going away mid-session: the next frame fails with the player's own
// error, which the model says and which ends listening, instead of playing on into nothing.
TEST_F(AudioDeviceTest, LosingTheSystemAudioOutputFailsTheNextFrame)
{
    const std::optional<QString> sink = pactl({ QStringLiteral("load-module"),
        QStringLiteral("module-null-sink"), QStringLiteral("sink_name=spare_sink"),
        QStringLiteral("rate=48000"), QStringLiteral("channels=2") });
    ASSERT_TRUE(sink) << "pactl could not add a sink";
    ASSERT_TRUE(waitUntil([] { return !outputById("spare_sink").isNull(); }, 10'000))
        << "Qt did not see the sink within 10 s";
    const QList<QByteArray> packets
        = opusPackets(interleave(signal::tone(440, 0.2, 0.4), signal::tone(440, 0.2, 0.4)), 2);
    auto output = SystemAudioPlayback::makeOutput("spare_sink");
    const auto* sinkOutput = static_cast<const AudioSinkOutput*>(output.get());
    SystemAudioPlayback playback(std::move(output));
    qint64 sequence = 0;
    const auto playNext
        = [&] { playback.playFrame(audioFrame(++sequence, packets[int(sequence % packets.size())], 2)); };
    ASSERT_TRUE(waitUntil([&] { return sinkOutput->sinkBufferBytes() > 0; }, 15'000))
        << "the sink did not start";
    playAtRealTime(5, [&](int) { playNext(); });
    EXPECT_EQ(playback.playedFrameCount(), 5);

    ASSERT_TRUE(pactl({ QStringLiteral("unload-module"), *sink }));
    std::optional<ParlorError> failure;
    waitUntil(
        [&] {
            try {
                playNext();
            } catch (const ParlorError& error) {
                failure = error;
            }
            return failure.has_value();
        },
        10'000);
    ASSERT_TRUE(failure) << "frames still played " << playback.playedFrameCount()
                         << " frames after the output was removed";
    EXPECT_EQ(failure->localizationKey(), QStringLiteral("error.opus_decoder"));
    EXPECT_TRUE(sinkOutput->hasFailed());
    ASSERT_TRUE(waitUntil([] { return outputById("spare_sink").isNull(); }, 10'000))
        << "Qt did not see the sink go within 10 s";
}

// A device that is not there is a refusal that says which device is missing: its key names the
// user's words for it (no microphone, no audio output), its description is for the log.
TEST_F(AudioDeviceTest, AMissingMicrophoneIsARefusal)
{
    CallAudio::Callbacks callbacks;
    const auto refusal = [](const std::function<void()>& start) -> std::optional<ParlorError> {
        try {
            start();
        } catch (const ParlorError& error) {
            return error;
        }
        return std::nullopt;
    };
    const std::optional<ParlorError> noMicrophone = refusal([&] {
        await(VoiceCallAudio::create(callbacks, { "no_such_source", sinkId }));
    });
    ASSERT_TRUE(noMicrophone) << "a call started without its microphone";
    EXPECT_EQ(noMicrophone->localizationKey(), QStringLiteral("Call_NoMicrophone"));
    const std::optional<ParlorError> noOutput
        = refusal([] { SystemAudioPlayback playback(SystemAudioPlayback::makeOutput("no_such_sink")); });
    ASSERT_TRUE(noOutput) << "system audio played without its output";
    EXPECT_EQ(noOutput->localizationKey(), QStringLiteral("error.no_audio_output"));
    EXPECT_TRUE(noOutput->description().contains(QStringLiteral("no audio output")));
}

} // namespace
} // namespace parlor::test
