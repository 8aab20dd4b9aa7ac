// Sending a 256 MiB file over the relay path: the engine reads, hashes, chunks and Base64-encodes
// it, and every message is sealed with SessionE2EE and encoded as the socket would carry it. The
// agent double acknowledges each sealed message at once, so the figure is the viewer's own cost.
// It is set against the raw limit of the same bytes in the same run, pair by pair: SHA-256 of the
// file, and per chunk its Base64, AES-256-GCM over that and the Base64 of the sealed bytes, all
// in memory. The stage benchmarks split the engine's cost into its parts.
//
//   transfer_bench [benchmark options]       the throughput figures
//   transfer_bench --peak-send MIB           sends one file of MIB MiB and prints the peak
//                                            resident memory (run each size in a fresh process)
#include "EngineRelaySend.h"
#include "PairedRuns.h"

#include "core/LargeBlocks.h"
#include "protocol/ParlorMessageCoding.h"
#include "protocol/StrictBase64.h"
#include "protocol/e2ee/Aes256Gcm.h"
#include "protocol/e2ee/SessionE2EE.h"
#include "transfer/FileDigest.h"
#include "transfer/MacFileTransferEngine.h"

#include "e2ee/IndependentAgent.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QThreadPool>

#include <benchmark/benchmark.h>

#include <openssl/evp.h>

#include <cstdio>
#include <cstring>
#include <memory>

using namespace parlor;
using namespace parlor::bench;

namespace
{

constexpr qint64 kFileBytes = 256LL * 1024 * 1024;
constexpr qint64 kChunk = MacFileTransferEngine::kChunkBytes;
constexpr int kPairs = 5;
const QString sessionCode = engineSessionCode;

QString makeFile(const QString& folder, qint64 size)
{
    return makeBenchFile(folder, size);
}

QTemporaryDir& workFolder()
{
    static QTemporaryDir folder;
    return folder;
}

// The raw limit of one send: SHA-256 of the bytes, already in memory, and per chunk of the
// engine's size its Base64, AES-256-GCM over that text and the Base64 of the sealed bytes. The
// Base64 is the engine's own encoder into buffers made once, the fastest this program has.
struct RawSend {
    QByteArray bytes;
    crypto::Aes256Gcm cipher { QByteArray(32, '\x42') };
    QByteArray text = QByteArray(kChunk / 3 * 4 + 8, Qt::Uninitialized);
    QByteArray sealed = QByteArray(kChunk / 3 * 4 + 8, Qt::Uninitialized);
    QByteArray sealedText = QByteArray((kChunk / 3 * 4 + 8) / 3 * 4 + 8, Qt::Uninitialized);

    RawSend()
    {
        QFile file(makeFile(workFolder().path(), kFileBytes));
        file.open(QIODevice::ReadOnly);
        bytes = file.readAll();
    }

    void run()
    {
        unsigned char digest[EVP_MAX_MD_SIZE];
        char tag[16];
        EVP_MD_CTX* hash = EVP_MD_CTX_new();
        EVP_DigestInit_ex(hash, EVP_sha256(), nullptr);
        EVP_DigestUpdate(hash, bytes.constData(), size_t(bytes.size()));
        unsigned int length = 0;
        EVP_DigestFinal_ex(hash, digest, &length);
        EVP_MD_CTX_free(hash);
        quint64 counter = 0;
        for (qint64 offset = 0; offset < bytes.size(); offset += kChunk) {
            QByteArray nonce(12, '\0');
            ++counter;
            std::memcpy(nonce.data() + 4, &counter, 8);
            const qint64 count = std::min<qint64>(kChunk, bytes.size() - offset);
            const qsizetype textLength
                = encodeBase64Into(QByteArrayView(bytes.constData() + offset, count), text.data())
                - text.data();
            cipher.seal(
                nonce, QByteArrayView(), QByteArrayView(text.constData(), textLength), sealed.data(), tag);
            encodeBase64Into(QByteArrayView(sealed.constData(), textLength), sealedText.data());
        }
        benchmark::DoNotOptimize(sealedText.data());
    }
};

// One iteration is kPairs pairs of (engine send, raw limit), the first side alternating; the
// ratio is the raw time over the engine's, the engine's throughput as a share of the limit.
void BM_EngineRelaySendAgainstRaw(benchmark::State& state)
{
    const QString path = makeFile(workFolder().path(), kFileBytes);
    test::IndependentAgent agent(sessionCode);
    RawSend raw;
    SendTimes times;
    for (auto _ : state) {
        const Pairs pairs = runPairs(
            kPairs,
            [&] {
                auto session = keyedSession(agent);
                sendThroughEngine(path, *session, times);
            },
            [&] { raw.run(); });
        reportPairs(state, pairs);
        // The engine's throughput as a share of the raw limit's: baseline over measured, pair by
        // pair, by CPU and by wall time.
        for (const bool cpu : { true, false }) {
            std::vector<double> shares;
            for (double ratio : pairs.ratios(cpu))
                shares.push_back(ratio > 0 ? 1 / ratio : 0);
            const Spread share = spreadOf(shares);
            const std::string prefix = cpu ? "cpu_share_of_raw_" : "wall_share_of_raw_";
            state.counters[prefix + "min"] = share.min;
            state.counters[prefix + "median"] = share.median;
            state.counters[prefix + "max"] = share.max;
        }
        state.counters["engine_MiBps_median"]
            = double(kFileBytes >> 20) / spreadOf(pairs.measuredSeconds(false)).median;
        state.counters["engine_cpu_ms_per_MiB_median"]
            = spreadOf(pairs.measuredSeconds(true)).median * 1e3 / double(kFileBytes >> 20);
    }
}

// --- the engine's stages, one at a time, over the same file ---------------------------------

void BM_StageReadChunks(benchmark::State& state)
{
    const QString path = makeFile(workFolder().path(), kFileBytes);
    QByteArray buffer(kChunk, Qt::Uninitialized);
    for (auto _ : state) {
        QFile file(path);
        file.open(QIODevice::ReadOnly | QIODevice::Unbuffered);
        while (file.read(buffer.data(), kChunk) > 0)
            benchmark::DoNotOptimize(buffer.data());
    }
    state.SetBytesProcessed(state.iterations() * kFileBytes);
}

void BM_StageHashFile(benchmark::State& state)
{
    const QString path = makeFile(workFolder().path(), kFileBytes);
    for (auto _ : state) {
        QString error;
        benchmark::DoNotOptimize(sha256OfFile(path, &error));
    }
    state.SetBytesProcessed(state.iterations() * kFileBytes);
}

void BM_StageBase64(benchmark::State& state)
{
    const QByteArray chunk(kChunk, '\x7b');
    for (auto _ : state)
        benchmark::DoNotOptimize(encodeBase64(chunk));
    state.SetBytesProcessed(state.iterations() * kChunk);
}

FileTransferPayload chunkPayload()
{
    FileTransferPayload chunk;
    chunk.transferId = QStringLiteral("0123456789abcdef0123456789abcdef");
    chunk.direction = QStringLiteral("viewer_to_client");
    chunk.name = QStringLiteral("payload.bin");
    chunk.length = kChunk;
    chunk.data = encodeBase64Bytes(QByteArray(kChunk, '\x7b'));
    return chunk;
}

void BM_StageChunkJson(benchmark::State& state)
{
    ParlorMessage message;
    message.type = QStringLiteral("file_transfer_chunk");
    message.fileTransfer = chunkPayload();
    for (auto _ : state)
        benchmark::DoNotOptimize(encodeParlorMessage(message));
    state.SetBytesProcessed(state.iterations() * kChunk);
}

void BM_StageSealAndEnvelope(benchmark::State& state)
{
    test::IndependentAgent agent(sessionCode);
    auto session = keyedSession(agent);
    ParlorMessage message;
    message.type = QStringLiteral("file_transfer_chunk");
    message.fileTransfer = chunkPayload();
    for (auto _ : state)
        benchmark::DoNotOptimize(encodeParlorMessage(session->sealMessage(message)));
    state.SetBytesProcessed(state.iterations() * kChunk);
}

BENCHMARK(BM_EngineRelaySendAgainstRaw)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);
BENCHMARK(BM_StageReadChunks)->Unit(benchmark::kMillisecond)->UseRealTime()->Repetitions(5);
BENCHMARK(BM_StageHashFile)->Unit(benchmark::kMillisecond)->UseRealTime()->Repetitions(5);
BENCHMARK(BM_StageBase64)->Unit(benchmark::kMicrosecond)->Repetitions(5);
BENCHMARK(BM_StageChunkJson)->Unit(benchmark::kMicrosecond)->Repetitions(5);
BENCHMARK(BM_StageSealAndEnvelope)->Unit(benchmark::kMicrosecond)->Repetitions(5);

long peakResidentKiB()
{
    QFile status(QStringLiteral("/proc/self/status"));
    status.open(QIODevice::ReadOnly);
    for (const QByteArray& line : status.readAll().split('\n')) {
        if (line.startsWith("VmHWM:"))
            return line.mid(6).trimmed().split(' ').first().toLong();
    }
    return -1;
}

} // namespace

int main(int argc, char** argv)
{
    parlor::keepLargeBlocksInTheHeap();
    QCoreApplication app(argc, argv);
    if (argc == 3 && std::strcmp(argv[1], "--peak-send") == 0) {
        const qint64 size = qint64(std::atoll(argv[2])) * 1024 * 1024;
        const QString path = makeFile(workFolder().path(), size);
        test::IndependentAgent agent(sessionCode);
        auto session = keyedSession(agent);
        SendTimes times;
        const long before = peakResidentKiB();
        sendThroughEngine(path, *session, times);
        QThreadPool::globalInstance()->waitForDone();
        std::printf("sent %lld MiB: peak resident %ld KiB (%ld KiB before the send)\n",
            static_cast<long long>(size >> 20), peakResidentKiB(), before);
        return 0;
    }
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
