// A termination signal during a session, against the test peer: the viewer (the program's model
// and signal handling in a process of its own) leaves as closing its window does and quits; a
// second signal ends it at once.
#include "connection/PeerFixture.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QProcess>
#include <QTemporaryDir>

#include <csignal>
#include <sys/types.h>

namespace parlor::test
{
namespace
{

class TerminationTest : public PeerFixture
{
protected:
    void SetUp() override
    {
        ASSERT_NO_FATAL_FAILURE(PeerFixture::SetUp());
        // A new device signs in each time: nobody holds the account.
        peer().expectOk(
            QStringLiteral("set_login_holder"), { { "account", peer().demoAccount().value("id") } });
    }

    void TearDown() override
    {
        if (m_probe.state() != QProcess::NotRunning) {
            m_probe.kill();
            m_probe.waitForFinished(10'000);
        }
        PeerFixture::TearDown();
    }

    // Starts the viewer and waits until it runs a session with a recording; returns the peer's
    // number of its session socket.
    int startViewer(qint64 since)
    {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        // The process is a fixture: its leaks are not what this test is about.
        environment.insert(QStringLiteral("ASAN_OPTIONS"),
            environment.value(QStringLiteral("ASAN_OPTIONS")) + QStringLiteral(":detect_leaks=0"));
        environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        m_probe.setProcessEnvironment(environment);
        m_probe.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        m_probe.start(QStringLiteral(PARLORVINE_TERMINATION_PROBE),
            { m_folder.path(), peer().demoAccount().value("id").toString(),
                peer().demoAccount().value("password").toString() });
        if (!m_probe.waitForStarted(10'000)) {
            ADD_FAILURE() << "the viewer did not start";
            return -1;
        }
        const bool ready = waitUntil(
            [&] { return m_probe.canReadLine() || m_probe.state() == QProcess::NotRunning; }, 90'000);
        if (!ready || m_probe.readLine().trimmed() != "ready") {
            ADD_FAILURE() << "the viewer did not reach a recorded session";
            return -1;
        }
        return peer().waitEvent(QStringLiteral("viewer_connected"), {}, since).value("viewer").toInt(-1);
    }

    // The process may have ended already while the test waited for the peer.
    bool hasEnded(int milliseconds)
    {
        return waitUntil([&] { return m_probe.state() == QProcess::NotRunning; }, milliseconds);
    }

    void send(int number) { ASSERT_EQ(::kill(pid_t(m_probe.processId()), number), 0); }

    QDir recordings() const { return QDir(m_folder.filePath(QStringLiteral("Movies/Parlorvine"))); }
    QStringList savedRecordings() const
    {
        return recordings().entryList({ QStringLiteral("*.mp4") }, QDir::Files | QDir::NoDotAndDotDot);
    }
    // The movie's index is written when the recording is saved; a recording cut off has none.
    static bool isFinishedMovie(const QString& path)
    {
        QFile file(path);
        return file.open(QIODevice::ReadOnly) && file.readAll().contains("moov");
    }

    QTemporaryDir m_folder;
    QProcess m_probe;
};

TEST_F(TerminationTest, ASignalLeavesTheSessionSavesTheRecordingAndQuits)
{
    struct Case {
        const char* name;
        int number;
    };
    for (const Case& c :
        { Case { "SIGTERM", SIGTERM }, Case { "SIGINT", SIGINT }, Case { "SIGHUP", SIGHUP } }) {
        SCOPED_TRACE(c.name);
        const qint64 since = peer().lastSeq();
        const int viewer = startViewer(since);
        ASSERT_GT(viewer, 0);
        send(c.number);
        EXPECT_FALSE(peer()
                         .waitEvent(QStringLiteral("viewer_message"),
                             { { "viewer", viewer }, { "type", "viewer_leave" }, { "sealed", false } }, since)
                         .isEmpty())
            << "no viewer_leave";
        const QJsonObject closed
            = peer().waitEvent(QStringLiteral("viewer_closed"), { { "viewer", viewer } }, since);
        EXPECT_EQ(closed.value("code").toInt(), 1000);
        EXPECT_EQ(closed.value("reason").toString(), QStringLiteral("viewer_leave"));
        ASSERT_TRUE(hasEnded(30'000)) << "the viewer did not quit after its leave";
        EXPECT_EQ(m_probe.exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(m_probe.exitCode(), 0);
        const QStringList saved = savedRecordings();
        ASSERT_EQ(saved.size(), 1) << "no recording";
        EXPECT_TRUE(isFinishedMovie(recordings().filePath(saved.first()))) << "the recording was not saved";
        recordings().removeRecursively();
    }
}

// A signal while the remote computer sends a file: the agent hears the transfer cancelled before
// the viewer leaves, as any cancel tells it, instead of waiting for an acknowledgement that never
// comes; the partial file goes.
TEST_F(TerminationTest, ASignalDuringAReceiveTellsTheAgentBeforeLeaving)
{
    const qint64 since = peer().lastSeq();
    const int viewer = startViewer(since);
    ASSERT_GT(viewer, 0);
    peer().expectOk(QStringLiteral("offer_file"),
        { { "name", "big.bin" }, { "size", 15'728'640 }, { "chunkSize", 262'144 },
            { "stallAfterChunks", 2 } });
    ASSERT_FALSE(peer().waitEvent(QStringLiteral("file_offer_stalled"), {}, since).isEmpty())
        << "the viewer did not take the first chunks";
    const QDir received(m_folder.filePath(QStringLiteral("Downloads/Parlorvine")));
    EXPECT_EQ(received.entryList(QDir::Files), QStringList { QStringLiteral("big.bin.parlorpart") });

    send(SIGTERM);
    const QJsonObject done = peer().waitEvent(QStringLiteral("file_offer_done"), {}, since);
    EXPECT_EQ(done.value("result").toString(), QStringLiteral("cancelled_by_viewer"));
    const QJsonObject cancel = peer()
                                   .waitEvent(QStringLiteral("viewer_message"),
                                       { { "viewer", viewer }, { "type", "file_transfer_cancel" } }, since)
                                   .value("message")
                                   .toObject()
                                   .value("fileTransfer")
                                   .toObject();
    EXPECT_EQ(cancel.value("length").toInteger(), 15'728'640) << "the file's length, not a chunk's";
    EXPECT_EQ(cancel.value("offset").toInteger(), 2 * 262'144);
    EXPECT_FALSE(cancel.contains(QStringLiteral("data")));
    const QJsonObject closed
        = peer().waitEvent(QStringLiteral("viewer_closed"), { { "viewer", viewer } }, since);
    EXPECT_EQ(closed.value("code").toInt(), 1000);
    ASSERT_TRUE(hasEnded(30'000)) << "the viewer did not quit after its leave";
    EXPECT_EQ(m_probe.exitCode(), 0);
    EXPECT_TRUE(received.entryList(QDir::Files).isEmpty()) << "the partial file stayed";
}

// Two signals that reach the viewer together (it is stopped while they are sent): the first
// starts the leave, the second ends the program before anything else runs.
TEST_F(TerminationTest, ASecondSignalEndsTheViewerAtOnce)
{
    const int viewer = startViewer(peer().lastSeq());
    ASSERT_GT(viewer, 0);
    send(SIGSTOP);
    send(SIGTERM);
    send(SIGINT);
    send(SIGCONT);
    ASSERT_TRUE(hasEnded(10'000)) << "the viewer did not end";
    EXPECT_EQ(m_probe.exitStatus(), QProcess::CrashExit)
        << "the viewer quit on its own, exit code " << m_probe.exitCode();
}

} // namespace
} // namespace parlor::test
