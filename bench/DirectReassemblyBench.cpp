// Video packets put together from shuffled 16 KiB pieces on the direct path's video channel,
// against the floor any reassembly pays for the same pieces: a new buffer of the packet's size
// per packet and one memcpy of each piece's bytes to its offset. Both sides take the same framed
// pieces in the same order, built outside the timing; they run in alternating pairs.
#include "PairedRuns.h"

#include "core/LargeBlocks.h"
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
constexpr qint64 batchBytes = qint64(64) << 20;
constexpr int pairs = 15;

struct Piece {
    qsizetype offset = 0;
    QByteArray frame;
};

std::vector<Piece> shuffledPieces(std::uint32_t id, const QByteArray& packet)
{
    std::vector<Piece> pieces;
    for (qsizetype offset = 0; offset < packet.size(); offset += pieceBytes)
        pieces.push_back({ offset,
            parlor::writeDirectFrame(parlor::DirectFraming::videoKind, id, packet.size(), offset,
                QByteArrayView(packet).sliced(
                    offset, std::min<qsizetype>(pieceBytes, packet.size() - offset))) });
    std::shuffle(pieces.begin(), pieces.end(), std::mt19937(id));
    return pieces;
}

void BM_DirectVideoReassemblyAgainstMemcpy(benchmark::State& state)
{
    const QByteArray packet(state.range(0), 'v');
    const int packets = int(batchBytes / packet.size());
    parlor::ManualClock clock;
    parlor::DirectChannelCore core(clock, [](const QString&) {});
    qint64 delivered = 0;
    core.onVideoPacket = [&](const QByteArray& whole) { delivered += whole.size(); };
    const QString label = QStringLiteral("parlorvine-video-v2");
    std::uint32_t id = 0;
    std::vector<std::vector<Piece>> batch;
    qint64 copied = 0;
    for (auto _ : state) {
        const parlor::bench::Pairs all = parlor::bench::runPairs(
            pairs,
            [&] {
                batch.clear();
                for (int i = 0; i < packets; ++i)
                    batch.push_back(shuffledPieces(++id, packet));
            },
            [&] {
                for (const auto& pieces : batch)
                    for (const Piece& piece : pieces)
                        core.receive(label, piece.frame, true);
            },
            [&] {
                for (const auto& pieces : batch) {
                    QByteArray whole(packet.size(), Qt::Uninitialized);
                    for (const Piece& piece : pieces)
                        std::memcpy(whole.data() + piece.offset,
                            piece.frame.constData() + parlor::DirectFraming::headerSize,
                            piece.frame.size() - parlor::DirectFraming::headerSize);
                    benchmark::DoNotOptimize(whole.data());
                    copied += whole.size();
                }
            });
        parlor::bench::reportPairs(state, all);
    }
    if (delivered != copied)
        state.SkipWithError("a packet was not delivered");
    state.SetBytesProcessed(delivered);
}

BENCHMARK(BM_DirectVideoReassemblyAgainstMemcpy)
    ->Arg(64 * 1024)
    ->Arg(1024 * 1024)
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv)
{
    // The viewer's allocator setting: a packet's buffer comes from the heap on both sides.
    parlor::keepLargeBlocksInTheHeap();
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
