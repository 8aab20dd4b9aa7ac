// A file over the whole relay path, as a user's paste sends it: the engine, the connection's
// sealing, the session socket over TLS to the test peer, which opens, checks, stores and hashes
// every chunk and acknowledges it. The figure is the CPU this process (the viewer) spends per MiB,
// pair by pair against the engine benchmark's send of the same file with its agent double
// (bench/EngineRelaySend.h), the first side alternating; the peer's own CPU is shown beside it.
// The other direction (the peer offers a file read from disk, the viewer stores it) is measured
// the same way, without a baseline.
//
//   PARLORVINE_PATH_MIB=1024 PARLORVINE_PATH_PAIRS=3 transfer_path_bench
#include "EngineRelaySend.h"
#include "PairedRuns.h"

#include "core/LargeBlocks.h"
#include "transfer/FileDigest.h"
#include "transfer/TransferFixture.h"

#include <QFile>
#include <QUrl>

#include <unistd.h>

#include <cstdio>

namespace parlor::test
{
namespace
{

int setting(const char* name, int fallback)
{
    const QByteArray value = qgetenv(name);
    return value.isEmpty() ? fallback : value.toInt();
}

// CPU seconds of another process of this user (the peer), from /proc.
double otherProcessCpuSeconds(qint64 pid)
{
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly))
        return 0;
    const QByteArray line = stat.readAll();
    // Fields after the command name, which is in parentheses and may hold blanks.
    const QList<QByteArray> fields = line.mid(line.lastIndexOf(')') + 2).split(' ');
    const double ticks = double(::sysconf(_SC_CLK_TCK));
    return (fields.value(11).toDouble() + fields.value(12).toDouble()) / ticks;
}

void print(const char* what, const bench::Spread& spread, const char* unit)
{
    std::printf(
        "  %-44s min %9.3f  median %9.3f  max %9.3f %s\n", what, spread.min, spread.median, spread.max, unit);
}

std::vector<double> perMiB(std::vector<double> seconds, qint64 mib)
{
    for (double& value : seconds)
        value = value * 1e3 / double(mib);
    return seconds;
}

class TransferPathBench : public TransferFixture
{
protected:
    // The viewer's own allocator setting, on both sides of every pair.
    static void SetUpTestSuite()
    {
        keepLargeBlocksInTheHeap();
        TransferFixture::SetUpTestSuite();
    }

    const qint64 m_mib = setting("PARLORVINE_PATH_MIB", 256);
    const int m_pairs = setting("PARLORVINE_PATH_PAIRS", 3);
    // Generous: the peer is an interpreter, and a slow machine must not fail the run.
    const int m_deadlineMs = int(std::max<qint64>(300, 4 * m_mib) * 1000);

    // Sends the file through the connection until the peer's result came back.
    void sendWhole(const QString& path)
    {
        const std::shared_ptr<SendRun> run = startSend(m_engine->sendFiles({ QUrl::fromLocalFile(path) }));
        const bool finished = waitUntil(
            [&] {
                if (!run->done && lastCardCompleted())
                    m_clock.advance(MacFileTransferEngine::kCompletedCardSeconds);
                return run->done;
            },
            m_deadlineMs);
        ASSERT_TRUE(finished) << "the send did not end";
        ASSERT_TRUE(run->failure.isEmpty()) << run->failure.toStdString();
    }
};

TEST_F(TransferPathBench, ViewerToPeerAgainstEngine)
{
    const qint64 bytes = m_mib << 20;
    const QString path = bench::makeBenchFile(m_items.path(), bytes);
    QString failure;
    const QString expected = sha256OfFile(path, &failure);
    ASSERT_FALSE(expected.isEmpty()) << failure.toStdString();
    IndependentAgent agent(bench::engineSessionCode);
    bench::SendTimes times;
    std::vector<double> peerCpu;
    const bench::Pairs pairs = bench::runPairs(
        m_pairs,
        [&] {
            const double peerBefore = otherProcessCpuSeconds(peer().processId());
            sendWhole(path);
            peerCpu.push_back(otherProcessCpuSeconds(peer().processId()) - peerBefore);
            const QJsonArray files = peerFiles();
            ASSERT_FALSE(files.isEmpty());
            EXPECT_EQ(files.last().toObject().value("sha256").toString(), expected);
            EXPECT_EQ(files.last().toObject().value("status").toString(), "received");
        },
        [&] {
            auto session = bench::keyedSession(agent);
            bench::sendThroughEngine(path, *session, times);
        });
    std::printf("viewer -> peer, %lld MiB, %d pairs (whole path / engine benchmark):\n",
        static_cast<long long>(m_mib), m_pairs);
    print("viewer CPU ratio, whole path / engine", bench::spreadOf(pairs.ratios(true)), "");
    print("wall ratio, whole path / engine", bench::spreadOf(pairs.ratios(false)), "");
    print("whole path: viewer CPU", bench::spreadOf(perMiB(pairs.measuredSeconds(true), m_mib)), "ms/MiB");
    print("engine benchmark: CPU", bench::spreadOf(perMiB(pairs.baselineSeconds(true), m_mib)), "ms/MiB");
    print("whole path: wall", bench::spreadOf(pairs.measuredSeconds(false)), "s");
    print("engine benchmark: wall", bench::spreadOf(pairs.baselineSeconds(false)), "s");
    print("whole path: peer CPU", bench::spreadOf(peerCpu), "s");
    std::fflush(stdout);
}

TEST_F(TransferPathBench, PeerToViewer)
{
    const qint64 bytes = m_mib << 20;
    const QString path = bench::makeBenchFile(m_items.path(), bytes);
    QString failure;
    const QString expected = sha256OfFile(path, &failure);
    ASSERT_FALSE(expected.isEmpty()) << failure.toStdString();
    std::vector<double> viewerCpu, wall, peerCpu;
    for (int i = 0; i < m_pairs; ++i) {
        const QString name = QStringLiteral("incoming-%1.bin").arg(i);
        const qint64 since = peer().lastSeq();
        const double peerBefore = otherProcessCpuSeconds(peer().processId());
        const bench::Cost cost = bench::measure([&] {
            peer().expectOk("offer_file",
                { { "session", m_session->code }, { "name", name }, { "path", path },
                    { "chunkSize", 262144 } });
            const QJsonObject done = peer().waitEvent("file_offer_done", {}, since, m_deadlineMs / 1000.0);
            EXPECT_EQ(done.value("result").toString(), "success");
        });
        peerCpu.push_back(otherProcessCpuSeconds(peer().processId()) - peerBefore);
        viewerCpu.push_back(cost.cpuSeconds);
        wall.push_back(cost.wallSeconds);
        ASSERT_TRUE(waitUntil([&] { return lastCardCompleted(); }, m_deadlineMs)) << "no completed card";
        m_clock.advance(MacFileTransferEngine::kCompletedCardSeconds);
        const QString stored = QDir(receivedFolder()).filePath(name);
        EXPECT_EQ(sha256OfFile(stored, &failure), expected) << failure.toStdString();
        QFile::remove(stored);
    }
    std::printf("peer -> viewer, %lld MiB, %d runs:\n", static_cast<long long>(m_mib), m_pairs);
    print("viewer CPU", bench::spreadOf(perMiB(viewerCpu, m_mib)), "ms/MiB");
    print("wall", bench::spreadOf(wall), "s");
    print("peer CPU", bench::spreadOf(peerCpu), "s");
    std::fflush(stdout);
}

} // namespace
} // namespace parlor::test
