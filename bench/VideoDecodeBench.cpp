// The video decoder's whole path (frame header, Annex-B, parameter sets, libavcodec decode,
// libswscale to BGRA, the post into the frame mailbox) on a 1920x1080 H.264 stream, measured
// against bare libavcodec decoding plus libswscale conversion of the same access units in
// alternating pairs: throughput, also with the whole process held to one core (the path's decode thread
// and the caller then share it, as the serial loop has it alone); the latency of one frame from
// submission to its image in the mailbox against the bare decoder's time for the same frame; and
// memory after 10,000 frames against after 1,000.
//
// Each figure as min/median/max over runs: --benchmark_repetitions=5
// --benchmark_report_aggregates_only=true.
#include "PairedRuns.h"
#include "VideoTestStreams.h"
#include "core/LargeBlocks.h"

#include "video/FFmpegPointers.h"
#include "video/FrameMailbox.h"
#include "video/H264VideoDecoder.h"

#include <QCoreApplication>

#include <benchmark/benchmark.h>

#include <sched.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <fstream>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

using namespace parlor;
using Clock = std::chrono::steady_clock;

namespace
{

constexpr int streamFrames = 120; // two groups of 60

const QList<QByteArray>& stream1080()
{
    static const QList<QByteArray> units = test::encodeH264({ .width = 1920,
        .height = 1080,
        .frameCount = streamFrames,
        .keyFrameInterval = 60,
        .x264Params = "sliced-threads=0",
        .desktopContent = true,
        .crf = 23 });
    return units;
}

struct DecoderUnderTest {
    FrameMailbox mailbox;
    std::mutex mutex;
    std::condition_variable delivered;
    long deliveredCount = 0;
    Clock::time_point lastDelivery;
    H264VideoDecoder decoder;

    static H264VideoDecoderOptions options()
    {
        H264VideoDecoderOptions o;
        o.uptime = [] { return 0.0; }; // one statistics window for the whole run: no counter resets
        return o;
    }

    DecoderUnderTest()
        : decoder(mailbox, options())
    {
        // Called on the decode thread as each image goes into the mailbox.
        mailbox.setSink([this](const QImage& image) {
            benchmark::DoNotOptimize(image.constBits());
            std::lock_guard lock(mutex);
            ++deliveredCount;
            lastDelivery = Clock::now();
            delivered.notify_all();
        });
    }

    // Every frame handed in decoded, converted and posted.
    void settle() { decoder.statistics(); }
};

// Bare libavcodec and libswscale: the same access units, one reused BGRA buffer.
struct BareDecoder {
    AVCodecContextPtr codec;
    AVPacketPtr packet { av_packet_alloc() };
    AVFramePtr frame { av_frame_alloc() };
    SwsContextPtr scaler;
    std::vector<uint8_t> bgra;

    BareDecoder()
    {
        const AVCodec* decoder = avcodec_find_decoder(AV_CODEC_ID_H264);
        codec.reset(avcodec_alloc_context3(decoder));
        codec->flags |= AV_CODEC_FLAG_LOW_DELAY;
        codec->thread_count = 1; // as the path's software session
        avcodec_open2(codec.get(), decoder, nullptr);
    }

    int decodeAll(const QList<QByteArray>& units)
    {
        int pictures = 0;
        for (const QByteArray& unit : units)
            pictures += decodeOne(unit);
        return pictures;
    }

    // One access unit, its picture (if any) converted; the number of pictures.
    int decodeOne(const QByteArray& unit)
    {
        int pictures = 0;
        av_new_packet(packet.get(), int(unit.size()));
        std::memcpy(packet->data, unit.constData(), unit.size());
        avcodec_send_packet(codec.get(), packet.get());
        av_packet_unref(packet.get());
        while (avcodec_receive_frame(codec.get(), frame.get()) >= 0) {
            scaler.reset(sws_getCachedContext(scaler.release(), frame->width, frame->height,
                AVPixelFormat(frame->format), frame->width, frame->height, AV_PIX_FMT_BGRA, SWS_BILINEAR,
                nullptr, nullptr, nullptr));
            bgra.resize(size_t(frame->width) * frame->height * 4);
            uint8_t* planes[4] = { bgra.data() };
            int strides[4] = { frame->width * 4 };
            sws_scale(scaler.get(), frame->data, frame->linesize, 0, frame->height, planes, strides);
            benchmark::DoNotOptimize(bgra.data());
            av_frame_unref(frame.get());
            ++pictures;
        }
        return pictures;
    }
};

// Holds the calling thread, and every thread it starts while this lives, to `cores` of the CPUs
// it may use now (all of them for 0); taskset's effect from inside the process.
class CoreLimit
{
public:
    explicit CoreLimit(int cores)
    {
        sched_getaffinity(0, sizeof m_saved, &m_saved);
        if (cores <= 0)
            return;
        cpu_set_t limited;
        CPU_ZERO(&limited);
        for (int cpu = 0, taken = 0; cpu < CPU_SETSIZE && taken < cores; ++cpu) {
            if (CPU_ISSET(cpu, &m_saved)) {
                CPU_SET(cpu, &limited);
                ++taken;
            }
        }
        sched_setaffinity(0, sizeof limited, &limited);
    }
    ~CoreLimit() { sched_setaffinity(0, sizeof m_saved, &m_saved); }

    CoreLimit(const CoreLimit&) = delete;
    CoreLimit& operator=(const CoreLimit&) = delete;

private:
    cpu_set_t m_saved;
};

double minimum(const std::vector<double>& values)
{
    return *std::min_element(values.begin(), values.end());
}

double maximum(const std::vector<double>& values)
{
    return *std::max_element(values.begin(), values.end());
}

// Argument: cores the process may use (0: as many as it was given). The path's decode thread is
// started under the limit, so it and the serial loop compete for the same cores.
void BM_WholePathAgainstBareDecode(benchmark::State& state)
{
    constexpr int pairs = 9;
    const QList<QByteArray>& units = stream1080();
    const QList<QByteArray> frames = test::wrapStream(units, 1920, 1080);
    const CoreLimit limit(int(state.range(0)));
    DecoderUnderTest path;
    std::optional<BareDecoder> bare;
    bool lost = false;
    for (auto _ : state) {
        // Each pair starts both from a fresh decoder, made outside the timing.
        const bench::Pairs all = bench::runPairs(
            pairs,
            [&] {
                path.decoder.resetDecoder();
                bare.emplace();
            },
            [&] {
                for (const QByteArray& frame : frames)
                    path.decoder.decodeFrame(frame);
                path.settle();
            },
            [&] { lost = lost || bare->decodeAll(units) != streamFrames; });
        bench::reportPairs(state, all);
        state.counters["path_fps_median"] = streamFrames / bench::spreadOf(all.measuredSeconds(false)).median;
        state.counters["bare_fps_median"] = streamFrames / bench::spreadOf(all.baselineSeconds(false)).median;
    }
    if (lost)
        state.SkipWithError("bare decoder lost frames");
    state.counters["output_frames"] = path.decoder.statistics().outputFrameCount;
}
BENCHMARK(BM_WholePathAgainstBareDecode)
    ->ArgName("cores")
    ->Arg(0)
    ->Arg(1)
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

void BM_FrameLatency(benchmark::State& state)
{
    const QList<QByteArray> frames = test::wrapStream(stream1080(), 1920, 1080);
    DecoderUnderTest path;
    std::vector<double> latenciesMs;
    std::vector<double> keyFrameLatenciesMs; // key frames: the biggest pictures, one with a new session
    std::vector<double> bareMs; // the bare decoder's decode + convert of the same frames
    std::vector<double> bareKeyFrameMs;
    for (auto _ : state) {
        // The bare decoder first, on a fresh context as the path's reset gives it.
        BareDecoder bare;
        for (qsizetype i = 0; i < frames.size(); ++i) {
            const auto started = Clock::now();
            if (bare.decodeOne(stream1080()[i]) != 1)
                state.SkipWithError("bare decoder held a frame back");
            const double ms = std::chrono::duration<double, std::milli>(Clock::now() - started).count();
            (test::hasIdr(stream1080()[i]) ? bareKeyFrameMs : bareMs).push_back(ms);
        }
        path.decoder.resetDecoder();
        for (qsizetype i = 0; i < frames.size(); ++i) {
            const QByteArray& frame = frames[i];
            long before;
            {
                std::lock_guard lock(path.mutex);
                before = path.deliveredCount;
            }
            const auto submitted = Clock::now();
            path.decoder.decodeFrame(frame);
            std::unique_lock lock(path.mutex);
            path.delivered.wait(lock, [&] { return path.deliveredCount > before; });
            const double ms
                = std::chrono::duration<double, std::milli>(path.lastDelivery - submitted).count();
            (test::hasIdr(stream1080()[i]) ? keyFrameLatenciesMs : latenciesMs).push_back(ms);
        }
    }
    const auto percentile = [](std::vector<double> values, double p) {
        std::sort(values.begin(), values.end());
        return values[size_t(p * double(values.size() - 1))];
    };
    std::vector<double> all = latenciesMs;
    all.insert(all.end(), keyFrameLatenciesMs.begin(), keyFrameLatenciesMs.end());
    state.counters["p50_ms"] = percentile(all, 0.50);
    state.counters["p95_ms"] = percentile(all, 0.95);
    state.counters["p99_ms"] = percentile(all, 0.99);
    state.counters["max_ms"] = percentile(all, 1.0);
    state.counters["p99_inter_ms"] = percentile(latenciesMs, 0.99);
    state.counters["median_key_ms"] = percentile(keyFrameLatenciesMs, 0.5);
    std::vector<double> bareAll = bareMs;
    bareAll.insert(bareAll.end(), bareKeyFrameMs.begin(), bareKeyFrameMs.end());
    state.counters["bare_p50_ms"] = percentile(bareAll, 0.50);
    state.counters["bare_p99_ms"] = percentile(bareAll, 0.99);
    state.counters["bare_median_key_ms"] = percentile(bareKeyFrameMs, 0.5);
    // The goal: the path's p99 at most 1.2 times the bare decoder's.
    state.counters["p99_ratio"] = percentile(all, 0.99) / percentile(bareAll, 0.99);
    state.SetItemsProcessed(int64_t(all.size()));
}
BENCHMARK(BM_FrameLatency)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(10)
    ->ComputeStatistics("min", minimum)
    ->ComputeStatistics("max", maximum);

long residentPeakKiB()
{
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("VmHWM:", 0) == 0)
            return std::stol(line.substr(6));
    }
    return -1;
}

void resetResidentPeak()
{
    std::ofstream("/proc/self/clear_refs") << "5";
}

void BM_MemoryOver10000Frames(benchmark::State& state)
{
    // At the size the viewer streams: pools, slots and the decoder's buffers scale with it.
    const QList<QByteArray>& units = stream1080();
    for (auto _ : state) {
        DecoderUnderTest path;
        resetResidentPeak();
        long after1000 = 0;
        int submitted = 0;
        while (submitted < 10000) {
            for (int i = 0; i < 100; ++i, ++submitted) {
                const QByteArray& unit = units[submitted % streamFrames];
                path.decoder.decodeFrame(test::wrapFrame(unit,
                    { .keyFrame = test::hasIdr(unit),
                        .sequence = submitted,
                        .width = 1920,
                        .height = 1080 }));
            }
            path.settle();
            if (submitted == 1000)
                after1000 = residentPeakKiB();
        }
        const long after10000 = residentPeakKiB();
        state.counters["peak_MiB_after_1000"] = after1000 / 1024.0;
        state.counters["peak_MiB_after_10000"] = after10000 / 1024.0;
        state.counters["growth_MiB"] = (after10000 - after1000) / 1024.0;
    }
}
BENCHMARK(BM_MemoryOver10000Frames)
    ->Unit(benchmark::kSecond)
    ->Iterations(1)
    ->ComputeStatistics("min", minimum)
    ->ComputeStatistics("max", maximum);

} // namespace

int main(int argc, char** argv)
{
    parlor::keepLargeBlocksInTheHeap();
    QCoreApplication app(argc, argv);
    av_log_set_level(AV_LOG_ERROR);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
