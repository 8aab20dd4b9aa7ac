// A file over the whole relay path, as a user's paste sends it: the engine, the connection's
// sealing, the session socket over TLS to the test peer, which opens, checks, stores and hashes
// every chunk and acknowledges it. The figure is the CPU this process (the viewer) spends per MiB,
// pair by pair against two baselines run back to back: the engine benchmark's send of the same
// file with its agent double (bench/EngineRelaySend.h), and the bare wire (bench/RawWireSend.h):
// the same messages in the same sizes as masked WebSocket text frames over TLS to a sink process,
// each answered by a reply of the acknowledgement's size. Whole path / (engine + wire) is what the
// viewer spends beyond the work any sender of these bytes must do. The first side alternates from
// pair to pair, and so does the order of the two baselines; the peer's own CPU is shown beside it.
// The other direction (the peer offers a file read from disk, the viewer stores it) is measured
// the same way, without a baseline.
//
// Neither side keeps what went through: the peer drops each file once its hash was checked (it
// declines files beyond 4 GiB kept), the viewer deletes each stored file, and the session's record
// keeps no chunk's content. The figures are printed only when every run succeeded.
//
//   PARLORVINE_PATH_MIB=1024 PARLORVINE_PATH_PAIRS=7 transfer_path_bench
#include "EngineRelaySend.h"
#include "PairedRuns.h"
#include "RawWireSend.h"

#include "connection/ServiceEndpoint.h"

#include "core/LargeBlocks.h"
#include "transfer/FileDigest.h"
#include "transfer/TransferFixture.h"

#include <QFile>
#include <QSslCipher>
#include <QSslSocket>
#include <QUrl>
#include <QWebSocket>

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

    // A run that failed (a file declined, a hash that differs, a deadline) measured something
    // else: no figure is printed, only why.
    bool withheldAfterFailure()
    {
        if (!HasFailure())
            return false;
        std::printf("%s: no figures, a run failed (see above)\n",
            testing::UnitTest::GetInstance()->current_test_info()->name());
        std::fflush(stdout);
        return true;
    }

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

// The TLS version and cipher the viewer's own configuration agrees with the peer.
std::string viewerCipherWithPeer(const QString& url)
{
    QSslSocket socket;
    socket.setSslConfiguration(ServiceEndpoint::tlsConfiguration());
    const QUrl address(url);
    socket.connectToHostEncrypted(address.host(), quint16(address.port()));
    if (!socket.waitForEncrypted(10'000))
        return "(no TLS handshake with the peer within 10 s: " + socket.errorString().toStdString() + ")";
    const QSslCipher cipher = socket.sessionCipher();
    return cipher.protocolString().toStdString() + " " + cipher.name().toStdString();
}

// The wire size of the peer's acknowledgement of a chunk, as this side would seal it.
qsizetype acknowledgementBytes(IndependentAgent& agent)
{
    auto session = bench::keyedSession(agent);
    ParlorMessage ack;
    ack.type = QStringLiteral("file_transfer_ack");
    FileTransferPayload payload;
    payload.transferId = QStringLiteral("0123456789abcdef0123456789abcdef");
    payload.direction = QString(kFileTransferViewerToClient);
    payload.name = QStringLiteral("payload.bin");
    payload.length = MacFileTransferEngine::kChunkBytes;
    payload.offset = 100 * MacFileTransferEngine::kChunkBytes;
    payload.success = true;
    ack.fileTransfer = payload;
    return encodeParlorMessage(session->sealMessage(ack))->size();
}

TEST_F(TransferPathBench, ViewerToPeerAgainstEngineAndWire)
{
    const qint64 bytes = m_mib << 20;
    const QString path = bench::makeBenchFile(m_items.path(), bytes);
    QString failure;
    const QString expected = sha256OfFile(path, &failure);
    ASSERT_FALSE(expected.isEmpty()) << failure.toStdString();
    IndependentAgent agent(bench::engineSessionCode);
    bench::SendTimes times;
    // One engine send first, outside the pairs: the messages the wire baseline carries.
    bench::WireRecord record;
    {
        bench::SendTimes recording;
        recording.record = &record;
        auto session = bench::keyedSession(agent);
        bench::sendThroughEngine(path, *session, recording);
    }
    const QDir certificates = QFileInfo(peer().caPath()).dir();
    const qsizetype frameBytes = qsizetype(QWebSocket().outgoingFrameSize());
    bench::RawWireSend wire(QStringLiteral(PARLORVINE_WIRE_SINK), certificates.filePath("server.pem"),
        certificates.filePath("server.key"), peer().caPath(), acknowledgementBytes(agent), frameBytes);
    std::vector<double> peerCpu;
    std::vector<bench::Cost> engineCosts, wireCosts;
    int pair = 0;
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
            peer().expectOk("forget_received_files", { { "session", m_session->code } });
        },
        [&] {
            const auto engine = [&] {
                engineCosts.push_back(bench::measure([&] {
                    auto session = bench::keyedSession(agent);
                    bench::sendThroughEngine(path, *session, times);
                }));
            };
            const auto raw = [&] { wireCosts.push_back(bench::measure([&] { wire.run(record); })); };
            if (pair++ % 2 == 0) {
                engine();
                raw();
            } else {
                raw();
                engine();
            }
        });
    const auto ratios = [&](const std::vector<bench::Cost>& baseline, bool cpu) {
        std::vector<double> out;
        for (size_t i = 0; i < pairs.measured.size(); ++i) {
            const double m = cpu ? pairs.measured[i].cpuSeconds : pairs.measured[i].wallSeconds;
            const double b = cpu ? baseline[i].cpuSeconds : baseline[i].wallSeconds;
            out.push_back(b > 0 ? m / b : 0);
        }
        return out;
    };
    const auto seconds = [](const std::vector<bench::Cost>& costs, bool cpu) {
        std::vector<double> out;
        for (const bench::Cost& cost : costs)
            out.push_back(cpu ? cost.cpuSeconds : cost.wallSeconds);
        return out;
    };
    if (withheldAfterFailure())
        return;
    qint64 wireTotal = 0;
    for (const qsizetype size : record.messageBytes)
        wireTotal += size;
    std::printf("viewer -> peer, %lld MiB, %d pairs; %zu messages, %.1f MiB on the wire, frames of at most "
                "%lld bytes\n",
        static_cast<long long>(m_mib), m_pairs, record.messageBytes.size(), double(wireTotal) / (1 << 20),
        static_cast<long long>(frameBytes));
    std::printf("  TLS: viewer with the peer %s; bare wire with the sink %s\n",
        viewerCipherWithPeer(peer().url()).c_str(), wire.cipher().c_str());
    print("viewer CPU ratio, whole path / (engine + wire)", bench::spreadOf(pairs.ratios(true)), "");
    print("viewer CPU ratio, whole path / engine", bench::spreadOf(ratios(engineCosts, true)), "");
    print("viewer CPU ratio, wire / whole path", bench::spreadOf([&] {
        std::vector<double> share;
        for (double r : ratios(wireCosts, true))
            share.push_back(r > 0 ? 1 / r : 0);
        return share;
    }()),
        "");
    print("wall ratio, whole path / (engine + wire)", bench::spreadOf(pairs.ratios(false)), "");
    print("whole path: viewer CPU", bench::spreadOf(perMiB(pairs.measuredSeconds(true), m_mib)), "ms/MiB");
    print("engine benchmark: CPU", bench::spreadOf(perMiB(seconds(engineCosts, true), m_mib)), "ms/MiB");
    print("bare wire: CPU", bench::spreadOf(perMiB(seconds(wireCosts, true), m_mib)), "ms/MiB");
    print("whole path: wall", bench::spreadOf(pairs.measuredSeconds(false)), "s");
    print("engine benchmark: wall", bench::spreadOf(seconds(engineCosts, false)), "s");
    print("bare wire: wall", bench::spreadOf(seconds(wireCosts, false)), "s");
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
    if (withheldAfterFailure())
        return;
    std::printf("peer -> viewer, %lld MiB, %d runs:\n", static_cast<long long>(m_mib), m_pairs);
    print("viewer CPU", bench::spreadOf(perMiB(viewerCpu, m_mib)), "ms/MiB");
    print("wall", bench::spreadOf(wall), "s");
    print("peer CPU", bench::spreadOf(peerCpu), "s");
    std::fflush(stdout);
}

} // namespace
} // namespace parlor::test
