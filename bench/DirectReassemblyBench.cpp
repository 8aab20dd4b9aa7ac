// Video packets put together from shuffled 16 KiB pieces on the direct path's video channel,
// against copying the same bytes with memcpy: the floor any reassembly pays.
#include "core/ManualClock.h"
#include "direct/DirectChannelCore.h"
#include "direct/DirectFrame.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <vector>

namespace
{

constexpr int pieceBytes = 16 * 1024;

std::vector<QByteArray> shuffledFrames(std::uint32_t id, const QByteArray& packet)
{
    std::vector<QByteArray> frames;
    for (qsizetype offset = 0; offset < packet.size(); offset += pieceBytes)
        frames.push_back(parlor::writeDirectFrame(parlor::DirectFraming::videoKind, id, packet.size(), offset,
            QByteArrayView(packet).sliced(offset, std::min<qsizetype>(pieceBytes, packet.size() - offset))));
    std::shuffle(frames.begin(), frames.end(), std::mt19937(id));
    return frames;
}

void BM_DirectVideoReassembly(benchmark::State& state)
{
    const QByteArray packet(state.range(0), 'v');
    parlor::ManualClock clock;
    parlor::DirectChannelCore core(clock, [](const QString&) {});
    qint64 delivered = 0;
    core.onVideoPacket = [&](const QByteArray& whole) { delivered += whole.size(); };
    // Frames are built outside the timing, a batch at a time, with rising ids.
    std::uint32_t id = 0;
    const QString label = QStringLiteral("parlorvine-video-v2");
    for (auto _ : state) {
        state.PauseTiming();
        const auto frames = shuffledFrames(++id, packet);
        state.ResumeTiming();
        for (const QByteArray& frame : frames)
            core.receive(label, frame, true);
    }
    if (delivered != qint64(state.iterations()) * packet.size())
        state.SkipWithError("a packet was not delivered");
    state.SetBytesProcessed(delivered);
}

void BM_MemcpyPieces(benchmark::State& state)
{
    const QByteArray packet(state.range(0), 'v');
    std::vector<char> target(packet.size());
    for (auto _ : state) {
        for (qsizetype offset = 0; offset < packet.size(); offset += pieceBytes)
            std::memcpy(target.data() + offset, packet.constData() + offset,
                std::min<qsizetype>(pieceBytes, packet.size() - offset));
        benchmark::DoNotOptimize(target.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(qint64(state.iterations()) * packet.size());
}

BENCHMARK(BM_DirectVideoReassembly)->Arg(64 * 1024)->Arg(1024 * 1024);
BENCHMARK(BM_MemcpyPieces)->Arg(64 * 1024)->Arg(1024 * 1024);

} // namespace

BENCHMARK_MAIN();
