// Sending a 256 MiB file over the relay path: the engine reads, hashes, chunks and Base64-encodes
// it, and every message is sealed with SessionE2EE and encoded as the socket would carry it. The
// agent double acknowledges each sealed message at once, so the figure is the viewer's own cost.
// It is set against the raw limit of the same bytes in the same run: SHA-256 plus AES-256-GCM
// over them in memory. The stage benchmarks split the engine's cost into its parts.
//
//   transfer_bench [benchmark options]       the throughput figures
//   transfer_bench --peak-send MIB           sends one file of MIB MiB and prints the peak
//                                            resident memory (run each size in a fresh process)
#include "core/LargeBlocks.h"
#include "protocol/ParlorMessageCoding.h"
#include "protocol/StrictBase64.h"
#include "protocol/e2ee/Aes256Gcm.h"
#include "protocol/e2ee/SessionE2EE.h"
#include "transfer/FileDigest.h"
#include "transfer/MacFileTransferEngine.h"

#include "core/ManualClock.h"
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

namespace
{

constexpr qint64 kFileBytes = 256LL * 1024 * 1024;
constexpr qint64 kChunk = MacFileTransferEngine::kChunkBytes;
const QString sessionCode = QStringLiteral("482913");

QString makeFile(const QString& folder, qint64 size)
{
    const QString path = QDir(folder).filePath(QStringLiteral("payload-%1.bin").arg(size));
    if (QFileInfo(path).size() == size)
        return path;
    QFile file(path);
    file.open(QIODevice::WriteOnly);
    QByteArray block(1 << 20, Qt::Uninitialized);
    for (qint64 written = 0; written < size; written += block.size()) {
        for (int i = 0; i < block.size(); i += 4) {
            const quint32 value = quint32((written + i) * 2654435761u);
            std::memcpy(block.data() + i, &value, 4);
        }
        file.write(block.constData(), std::min<qint64>(block.size(), size - written));
    }
    return path;
}

QTemporaryDir& workFolder()
{
    static QTemporaryDir folder;
    return folder;
}

// A viewer's session encryption keyed and confirmed by an agent, as after the handshake.
std::unique_ptr<SessionE2EE> keyedSession(test::IndependentAgent& agent)
{
    auto session = std::make_unique<SessionE2EE>(sessionCode);
    session->handleKeyMessage(agent.keyMessageFor(*session->makeHelloMessage().e2ee));
    session->verifyReadyMessage(agent.readyMessage());
    return session;
}

FileTransferPayload acknowledgementOf(FileTransferPayload chunk)
{
    chunk.offset += chunk.length;
    return chunk;
}

struct SendTimes {
    double sealSeconds = 0; // JSON of the inner message, AES-256-GCM, JSON of the envelope
    qint64 wireBytes = 0;
};

// Runs one whole send through the engine; the agent double answers every message in the same
// turn, the way a socket round trip would, minus the network.
void sendThroughEngine(const QString& path, SessionE2EE& session, SendTimes& times)
{
    ManualClock clock;
    std::unique_ptr<MacFileTransferEngine> engine;
    bool lingering = false;
    auto answer = [&](const QString& type, FileTransferPayload payload) {
        ParlorMessage reply;
        reply.type = type;
        payload.data.reset();
        payload.success = true;
        reply.fileTransfer = payload;
        engine->handle(reply);
    };
    MacFileTransferEngine::Options options;
    options.clock = &clock;
    engine = std::make_unique<MacFileTransferEngine>(
        [&](QString type, FileTransferPayload payload) -> QCoro::Task<void> {
            ParlorMessage message;
            message.type = type;
            message.fileTransfer = payload;
            const auto start = std::chrono::steady_clock::now();
            const ParlorMessage sealed = session.sealMessage(message);
            const std::optional<QByteArray> wire = encodeParlorMessage(sealed);
            times.sealSeconds
                += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
            times.wireBytes += wire ? wire->size() : 0;
            if (type == QLatin1String("file_transfer_offer"))
                answer(QStringLiteral("file_transfer_accept"), payload);
            else if (type == QLatin1String("file_transfer_chunk"))
                answer(QStringLiteral("file_transfer_ack"), acknowledgementOf(payload));
            else if (type == QLatin1String("file_transfer_complete"))
                answer(QStringLiteral("file_transfer_result"), payload);
            co_return;
        },
        [&](std::optional<FileTransferPresentation> card) { lingering = card && card->completed; }, options);
    bool done = false;
    std::string failure;
    [](QCoro::Task<void> send, bool* finished, std::string* text) -> QCoro::Task<void> {
        try {
            co_await send;
        } catch (const std::exception& error) {
            *text = error.what();
        }
        *finished = true;
    }(engine->sendFiles({ QUrl::fromLocalFile(path) }), &done, &failure);
    while (!done) {
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 10);
        if (lingering)
            clock.advance(MacFileTransferEngine::kCompletedCardSeconds);
    }
    if (!failure.empty())
        throw std::runtime_error(failure);
}

void BM_EngineRelaySend(benchmark::State& state)
{
    const QString path = makeFile(workFolder().path(), kFileBytes);
    test::IndependentAgent agent(sessionCode);
    SendTimes times;
    for (auto _ : state) {
        auto session = keyedSession(agent);
        sendThroughEngine(path, *session, times);
    }
    state.SetBytesProcessed(state.iterations() * kFileBytes);
    state.counters["seal_s"] = benchmark::Counter(times.sealSeconds, benchmark::Counter::kAvgIterations);
    state.counters["wire_MiB"]
        = benchmark::Counter(double(times.wireBytes) / (1 << 20), benchmark::Counter::kAvgIterations);
}

// The raw limit: SHA-256 and AES-256-GCM over the same bytes, already in memory, in chunks of the
// same size.
void BM_RawSha256PlusAesGcm(benchmark::State& state)
{
    QFile file(makeFile(workFolder().path(), kFileBytes));
    file.open(QIODevice::ReadOnly);
    const QByteArray bytes = file.readAll();
    crypto::Aes256Gcm cipher(QByteArray(32, '\x42'));
    QByteArray out(kChunk, Qt::Uninitialized);
    char tag[16];
    unsigned char digest[EVP_MAX_MD_SIZE];
    for (auto _ : state) {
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
            cipher.seal(
                nonce, QByteArrayView(), QByteArrayView(bytes.constData() + offset, count), out.data(), tag);
        }
        benchmark::DoNotOptimize(out.data());
    }
    state.SetBytesProcessed(state.iterations() * kFileBytes);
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
    chunk.data = encodeBase64(QByteArray(kChunk, '\x7b'));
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

BENCHMARK(BM_RawSha256PlusAesGcm)->Unit(benchmark::kMillisecond)->UseRealTime()->Repetitions(5);
BENCHMARK(BM_EngineRelaySend)->Unit(benchmark::kMillisecond)->UseRealTime()->Repetitions(5);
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
