// Calls and system audio, per 20 ms frame: the whole receiving path of a frame (checks, Base64,
// Opus decoding, hand-over to the playback device) against bare opus_decode_float of the same
// packets, in alternating pairs; and the latency from a frame handed to the player to its sound on the
// null sink's monitor, beside a bare QAudioSink playing the same samples.
//
// Needs the sound server of tests/audio/run-with-pulse.sh:
//   tests/audio/run-with-pulse.sh build/release/bench/audio_bench
#include "PairedRuns.h"

#include "audio/AudioSinkOutput.h"
#include "audio/PulseFixtures.h"
#include "audio/SignalAnalysis.h"
#include "audio/SystemAudioPlayback.h"
#include "audio/TestPackets.h"
#include "audio/VoiceCallAudio.h"
#include "connection/AsyncTestSupport.h"
#include "core/LargeBlocks.h"

#include <QAudioSink>
#include <QBuffer>
#include <QCoreApplication>
#include <QElapsedTimer>

#include <benchmark/benchmark.h>

#include <algorithm>

using namespace parlor;
using namespace parlor::test;

namespace
{

constexpr int rate = 48000;

const QList<QByteArray>& voicePackets()
{
    static const QList<QByteArray> packets = [] {
        // Speech-like: two tones and a little noise, so the encoder does real work.
        std::vector<float> samples = signal::tone(220, 2.0, 0.3);
        const std::vector<float> second = signal::tone(1300, 2.0, 0.1);
        for (size_t i = 0; i < samples.size(); ++i)
            samples[i] += second[i] + 0.01f * float((i * 7919) % 200) / 200.0f;
        return opusPackets(samples, 1, OPUS_APPLICATION_VOIP);
    }();
    return packets;
}

const QList<QByteArray>& stereoPackets()
{
    static const QList<QByteArray> packets
        = opusPackets(interleave(signal::tone(440, 2.0, 0.4), signal::tone(660, 2.0, 0.4)), 2);
    return packets;
}

constexpr int framesPerSide = 1500; // 30 s of sound
constexpr int pairs = 9;

// Bare opus_decode_float of `count` packets with a decoder of its own: the floor of a frame path.
void bareDecode(const QList<QByteArray>& packets, int channels, int count)
{
    int error = 0;
    std::unique_ptr<OpusDecoder, void (*)(OpusDecoder*)> decoder(
        opus_decoder_create(rate, channels, &error), opus_decoder_destroy);
    std::vector<float> pcm(size_t(960 * channels));
    for (int i = 0; i < count; ++i) {
        const QByteArray& packet = packets[qsizetype(i % packets.size())];
        benchmark::DoNotOptimize(
            opus_decode_float(decoder.get(), reinterpret_cast<const unsigned char*>(packet.constData()),
                opus_int32(packet.size()), pcm.data(), 960, 0));
    }
}

void reportPerFrame(benchmark::State& state, const bench::Pairs& all)
{
    bench::reportPairs(state, all);
    state.counters["cpu_measured_us_per_frame"]
        = bench::spreadOf(all.measuredSeconds(true)).median * 1e6 / framesPerSide;
    state.counters["cpu_baseline_us_per_frame"]
        = bench::spreadOf(all.baselineSeconds(true)).median * 1e6 / framesPerSide;
}

// A call's received voice frame (checks, Base64, Opus, scheduling for the device) against bare
// decoding of the same packets.
void BM_VoiceFramesAgainstBareDecode(benchmark::State& state)
{
    QList<VoiceFramePayload> frames;
    for (qsizetype i = 0; i < voicePackets().size(); ++i)
        frames.append(voiceFrame(0, voicePackets()[i]));
    std::unique_ptr<CallAudio> audio;
    bool done = false;
    // The task is made outside the coroutine: GCC 12 destroys braced temporaries of a
    // co_await expression twice.
    [](QCoro::Task<std::unique_ptr<CallAudio>> starting, std::unique_ptr<CallAudio>* out,
        bool* done) -> QCoro::Task<void> {
        try {
            *out = co_await std::move(starting);
        } catch (const std::exception&) {
        }
        *done = true;
    }(VoiceCallAudio::create({}, { micId, sinkId }), &audio, &done);
    if (!waitUntil([&] { return done; }) || !audio) {
        state.SkipWithError("no call audio: run under tests/audio/run-with-pulse.sh");
        return;
    }
    auto* call = static_cast<VoiceCallAudio*>(audio.get());
    qint64 sequence = 0;
    for (auto _ : state) {
        const bench::Pairs all = bench::runPairs(
            pairs,
            [&] {
                for (int i = 0; i < framesPerSide; ++i) {
                    VoiceFramePayload& frame = frames[qsizetype(sequence % frames.size())];
                    frame.sequence = ++sequence;
                    call->decodeVoiceFrame(frame);
                    // Nothing plays here: the schedule is emptied before it refuses frames.
                    if (call->scheduled() >= VoiceCallAudio::playbackLimit - 1)
                        call->discardScheduled();
                }
            },
            [&] { bareDecode(voicePackets(), 1, framesPerSide); });
        reportPerFrame(state, all);
    }
    audio->stop();
}
BENCHMARK(BM_VoiceFramesAgainstBareDecode)->Iterations(1)->Unit(benchmark::kMillisecond);

// A system-audio frame handed to the player (checks, Base64, Opus, the device's buffer) against
// bare decoding of the same stereo packets.
void BM_SystemFramesAgainstBareDecode(benchmark::State& state)
{
    std::unique_ptr<SystemAudioPlayback> playback;
    try {
        playback = std::make_unique<SystemAudioPlayback>(SystemAudioPlayback::makeOutput(sinkId));
    } catch (const std::exception&) {
        state.SkipWithError("no output: run under tests/audio/run-with-pulse.sh");
        return;
    }
    QList<AudioFramePayload> frames;
    for (const QByteArray& packet : stereoPackets())
        frames.append(audioFrame(0, packet, 2));
    qint64 sequence = 0;
    for (auto _ : state) {
        const bench::Pairs all = bench::runPairs(
            pairs,
            [&] {
                for (int i = 0; i < framesPerSide; ++i) {
                    AudioFramePayload& frame = frames[qsizetype(sequence % frames.size())];
                    frame.sequence = ++sequence;
                    playback->playFrame(frame);
                }
            },
            [&] { bareDecode(stereoPackets(), 2, framesPerSide); });
        reportPerFrame(state, all);
    }
}
BENCHMARK(BM_SystemFramesAgainstBareDecode)->Iterations(1)->Unit(benchmark::kMillisecond);

// --- latency -------------------------------------------------------------------------------

struct Percentiles {
    double median = 0, p99 = 0;
};

Percentiles percentiles(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    if (values.empty())
        return {};
    return { values[values.size() / 2], values[std::min(values.size() - 1, values.size() * 99 / 100)] };
}

// Hands `burst` to `play` 100 times with silence between and measures, on the monitor, how long
// after each hand-over its sound begins. The monitor's own capture delay is in every figure
// alike, so only the difference between two players means anything.
template <typename Play> std::vector<double> burstLatencies(Play play)
{
    MonitorRecorder recorder(2, 10);
    std::vector<double> latencies;
    QElapsedTimer clock;
    clock.start();
    auto waitMs = [&](qint64 ms) {
        const qint64 until = clock.elapsed() + ms;
        while (clock.elapsed() < until)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 2);
    };
    waitMs(300);
    for (int i = 0; i < 100; ++i) {
        waitMs(150);
        const qsizetype recordedAt = recorder.frames();
        play(i);
        waitMs(600);
        const std::vector<float> left = signal::channel(recorder.samples, 2, 0);
        const qint64 onset = signal::firstAbove(left, 0.1f, size_t(recordedAt));
        if (onset < 0)
            continue;
        // Frames the monitor delivered after the hand-over, converted to time since it.
        latencies.push_back(double(onset - recordedAt) * 1000.0 / rate);
    }
    return latencies;
}

void BM_LatencyPlayFrame(benchmark::State& state)
{
    std::unique_ptr<SystemAudioPlayback> playback;
    const AudioSinkOutput* sink = nullptr;
    try {
        auto output = SystemAudioPlayback::makeOutput(sinkId);
        sink = static_cast<const AudioSinkOutput*>(output.get());
        playback = std::make_unique<SystemAudioPlayback>(std::move(output));
    } catch (const std::exception&) {
        state.SkipWithError("no output: run under tests/audio/run-with-pulse.sh");
        return;
    }
    const QList<QByteArray> packets
        = opusPackets(interleave(signal::tone(1000, 0.1, 0.5), signal::tone(1000, 0.1, 0.5)), 2);
    qint64 sequence = 0;
    std::vector<double> latencies;
    for (auto _ : state) {
        latencies = burstLatencies([&](int) {
            for (const QByteArray& packet : packets)
                playback->playFrame(audioFrame(++sequence, packet, 2));
        });
    }
    const Percentiles p = percentiles(latencies);
    state.counters["median_ms"] = p.median;
    state.counters["p99_ms"] = p.p99;
    state.counters["bursts"] = double(latencies.size());
    state.counters["sink_buffer_ms"] = double(sink->sinkBufferBytes()) * 1000.0 / (rate * 2 * sizeof(float));
}
BENCHMARK(BM_LatencyPlayFrame)->Iterations(1)->Unit(benchmark::kMillisecond);

void BM_LatencyBareSink(benchmark::State& state)
{
    // The same samples through a QAudioSink of its own in push mode, asking for the same buffer.
    std::vector<float> samples = interleave(signal::tone(1000, 0.1, 0.5), signal::tone(1000, 0.1, 0.5));
    QAudioSink sink(findAudioDevice(QMediaDevices::audioOutputs(), {}, sinkId), floatFormat48k(2));
    sink.setBufferSize(rate / 1000 * 100 * 2 * 4); // what the players ask for
    QIODevice* io = sink.start();
    if (!io) {
        state.SkipWithError("no output: run under tests/audio/run-with-pulse.sh");
        return;
    }
    std::vector<double> latencies;
    for (auto _ : state) {
        latencies = burstLatencies([&](int) {
            io->write(reinterpret_cast<const char*>(samples.data()), qint64(samples.size() * sizeof(float)));
        });
    }
    const Percentiles p = percentiles(latencies);
    state.counters["median_ms"] = p.median;
    state.counters["p99_ms"] = p.p99;
    state.counters["bursts"] = double(latencies.size());
    state.counters["sink_buffer_ms"] = double(sink.bufferSize()) * 1000.0 / (rate * 2 * sizeof(float));
    sink.stop();
}
BENCHMARK(BM_LatencyBareSink)->Iterations(1)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv)
{
    parlor::keepLargeBlocksInTheHeap();
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
