// A termination signal during a session, against the test peer: the viewer (the program's model
// and signal handling in a process of its own) leaves as closing its window does and quits; a
// second signal ends it at once; killed, it leaves a recording that plays. At the sign-in screen
// the program itself quits, and has meanwhile loaded what a session needs beside that screen.
#include "MovieReader.h"
#include "connection/PeerFixture.h"

#include <gtest/gtest.h>

#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QProcess>
#include <QTemporaryDir>

#include <chrono>
#include <csignal>
#include <poll.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <vector>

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

    // Starts the viewer and waits until it runs a session with a recording (and, given a file,
    // has begun sending it); returns the peer's number of its session socket.
    int startViewer(qint64 since, const QString& sending = {})
    {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        // The process is a fixture: its leaks are not what this test is about.
        environment.insert(QStringLiteral("ASAN_OPTIONS"),
            environment.value(QStringLiteral("ASAN_OPTIONS")) + QStringLiteral(":detect_leaks=0"));
        environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        m_probe.setProcessEnvironment(environment);
        m_probe.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        QStringList arguments { m_folder.path(), peer().demoAccount().value("id").toString(),
            peer().demoAccount().value("password").toString() };
        if (!sending.isEmpty())
            arguments << sending;
        m_probe.start(QStringLiteral(PARLORVINE_TERMINATION_PROBE), arguments);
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

    // Starts the program itself (its window offscreen, a fresh profile in `home`) and waits for the
    // sign-in window's first frame; `output` gets what the program wrote meanwhile.
    bool startProgramAtSignIn(const QTemporaryDir& home, QByteArray& output)
    {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("ASAN_OPTIONS"),
            environment.value(QStringLiteral("ASAN_OPTIONS")) + QStringLiteral(":detect_leaks=0"));
        environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        environment.insert(
            QStringLiteral("QT_LOGGING_RULES"), QStringLiteral("qt.scenegraph.time.renderloop=true"));
        environment.insert(QStringLiteral("HOME"), home.path());
        for (const char* folder : { "XDG_CACHE_HOME", "XDG_CONFIG_HOME", "XDG_DATA_HOME" })
            environment.insert(QString::fromLatin1(folder), home.filePath(QString::fromLatin1(folder)));
        m_probe.setProcessEnvironment(environment);
        m_probe.setProcessChannelMode(QProcess::MergedChannels);
        m_probe.start(QStringLiteral(PARLORVINE_VIEWER_PROGRAM), {});
        if (!m_probe.waitForStarted(10'000))
            return false;
        const bool shown = waitUntil(
            [&] {
                output += m_probe.readAll();
                return output.contains("Frame rendered") || m_probe.state() == QProcess::NotRunning;
            },
            60'000);
        return shown && output.contains("Frame rendered");
    }

    // The process may have ended already while the test waited for the peer.
    bool hasEnded(int milliseconds)
    {
        return waitUntil([&] { return m_probe.state() == QProcess::NotRunning; }, milliseconds);
    }

    void send(int number) { ASSERT_EQ(::kill(pid_t(m_probe.processId()), number), 0); }

    // The threads of the viewer that leave one of the termination signals unblocked, each as
    // "name (tid): SigBlk", but the one thread that waits for them (the system takes the awaited
    // signals out of a thread's blocked set while it waits); a thread that ends while they are
    // read is left out. Such a thread may take a signal in the place of the waiting one, which then
    // never sees it. `waiting` gets the number of threads that wait for them.
    QStringList threadsNotBlockingTermination(int& waiting) const
    {
        constexpr quint64 termination
            = (quint64(1) << (SIGTERM - 1)) | (quint64(1) << (SIGINT - 1)) | (quint64(1) << (SIGHUP - 1));
        QStringList found;
        waiting = 0;
        const QDir tasks(QStringLiteral("/proc/%1/task").arg(m_probe.processId()));
        for (const QString& tid : tasks.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
            QFile status(tasks.filePath(tid + QStringLiteral("/status")));
            QFile wchan(tasks.filePath(tid + QStringLiteral("/wchan")));
            if (!status.open(QIODevice::ReadOnly) || !wchan.open(QIODevice::ReadOnly))
                continue;
            QByteArray name, blocked;
            for (const QByteArray& line : status.readAll().split('\n')) {
                if (line.startsWith("Name:"))
                    name = line.mid(5).trimmed();
                else if (line.startsWith("SigBlk:"))
                    blocked = line.mid(7).trimmed();
            }
            if (blocked.isEmpty())
                continue;
            if (wchan.readAll().startsWith("do_sigtimedwait")) {
                ++waiting;
                continue;
            }
            if ((blocked.toULongLong(nullptr, 16) & termination) != termination)
                found << QStringLiteral("%1 (%2): %3")
                             .arg(QString::fromUtf8(name), tid, QString::fromLatin1(blocked));
        }
        return found;
    }

    void expectOneThreadTakesTerminationSignals() const
    {
        int waiting = 0;
        const QStringList taking = threadsNotBlockingTermination(waiting);
        EXPECT_TRUE(taking.isEmpty()) << "threads that may take a termination signal: "
                                      << taking.join(QStringLiteral(", ")).toStdString();
        EXPECT_EQ(waiting, 1) << "threads waiting for the termination signals";
    }

    QDir recordings() const { return QDir(m_folder.filePath(QStringLiteral("Movies/Parlorvine"))); }
    QStringList savedRecordings() const
    {
        return recordings().entryList({ QStringLiteral("*.mp4") }, QDir::Files | QDir::NoDotAndDotDot);
    }
    // A saved recording is an ordinary movie; one cut off is still in fragments.
    static bool isFinishedMovie(const QString& path)
    {
        const QStringList boxes = topLevelBoxes(path);
        return boxes.contains(QStringLiteral("moov")) && !boxes.contains(QStringLiteral("moof"));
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

// The viewer killed mid-recording (as a crash ends it, or the display server taken away at
// logout) just after a piece of the recording was written to its file: the recording in the Movies
// folder plays to within half a second of that moment (the seconds from "ready" to the
// write, a little less than those recorded), every picture in it whole. The moment is the file's
// own modification time, so a test held up between the write and its kill counts no more seconds.
TEST_F(TerminationTest, AKilledViewerLeavesARecordingThatPlaysToItsLastSeconds)
{
    const int viewer = startViewer(peer().lastSeq());
    ASSERT_GT(viewer, 0);
    QElapsedTimer recording; // the viewer said "ready" with the recording running
    recording.start();
    const auto readyAt = std::chrono::system_clock::now();
    waitUntil([&] { return recording.elapsed() >= 4000; }, 10'000);
    const QStringList written = savedRecordings();
    ASSERT_EQ(written.size(), 1) << "no recording being written";
    const QString path = recordings().filePath(written.first());
    // The next write to the file (a piece of the recording, cut about every second).
    const int watch = inotify_init1(IN_CLOEXEC);
    ASSERT_GE(watch, 0);
    ASSERT_GE(inotify_add_watch(watch, QFile::encodeName(path).constData(), IN_MODIFY), 0);
    pollfd modified { watch, POLLIN, 0 };
    const bool wrote = poll(&modified, 1, 5000) == 1;
    struct stat file {
    };
    const bool stated = stat(QFile::encodeName(path).constData(), &file) == 0;
    send(SIGKILL);
    close(watch);
    ASSERT_TRUE(wrote) << "the recording was not written to for 5 s";
    ASSERT_TRUE(stated);
    const auto writtenAt = std::chrono::system_clock::time_point(
        std::chrono::duration_cast<std::chrono::system_clock::duration>(
            std::chrono::seconds(file.st_mtim.tv_sec) + std::chrono::nanoseconds(file.st_mtim.tv_nsec)));
    const double recorded = std::chrono::duration<double>(writtenAt - readyAt).count();
    ASSERT_TRUE(hasEnded(10'000)) << "the viewer did not end";
    const MovieInfo movie = readMovie(path, false);
    ASSERT_TRUE(movie.opened) << "the recording of the killed viewer does not open";
    ASSERT_FALSE(movie.pts.isEmpty());
    EXPECT_EQ(movie.decodedCount, movie.pts.size()) << "some frames do not decode";
    // What plays: the packets the file holds whole (one cut off in the middle plays no picture).
    const double plays = double(movie.wholeEndTicks) / movie.timeBaseDen;
    RecordProperty("recordedMs", int(recorded * 1000));
    RecordProperty("playableMs", int(plays * 1000));
    EXPECT_GE(plays, recorded - 0.5) << "recorded " << recorded << " s, plays " << plays << " s";
}

// At the sign-in screen there is no session to leave: the program itself (its window offscreen,
// a fresh profile) quits at once and normally, also while the work it started beside the window
// (the direct road's preparation, which a fresh profile's plugin scan makes last seconds) still
// runs.
TEST_F(TerminationTest, ASignalAtTheSignInScreenQuitsTheProgram)
{
    QTemporaryDir home;
    QByteArray output;
    ASSERT_TRUE(startProgramAtSignIn(home, output)) << "the sign-in window showed no frame:\n"
                                                    << output.toStdString();
    send(SIGTERM);
    ASSERT_TRUE(hasEnded(60'000)) << "the viewer did not quit";
    output += m_probe.readAll();
    EXPECT_EQ(m_probe.exitStatus(), QProcess::NormalExit) << output.toStdString();
    EXPECT_EQ(m_probe.exitCode(), 0) << output.toStdString();
}

// What a session needs that the sign-in screen does not is loaded beside that screen once it has
// shown a frame: the direct road's module, the codecs and the audio module. The audio module, left
// to the chime that greets the session, made the agent wait for the answer to its key as long as
// its libraries took to load.
TEST_F(TerminationTest, TheSessionsModulesAreLoadedWhileTheSignInScreenShows)
{
    QTemporaryDir home;
    QByteArray output;
    ASSERT_TRUE(startProgramAtSignIn(home, output)) << "the sign-in window showed no frame:\n"
                                                    << output.toStdString();
    QFile maps(QStringLiteral("/proc/%1/maps").arg(m_probe.processId()));
    for (const char* module :
        { PARLORVINE_AUDIO_MODULE_FILE, PARLORVINE_DIRECT_MODULE_FILE, PARLORVINE_VIDEO_MODULE_FILE }) {
        const bool loaded = waitUntil(
            [&] {
                if (!maps.open(QIODevice::ReadOnly))
                    return false;
                const bool mapped = maps.readAll().contains(module);
                maps.close();
                return mapped;
            },
            60'000);
        EXPECT_TRUE(loaded) << module << " was not loaded while the sign-in screen showed";
    }
    // The modules' threads (GStreamer's among them) too.
    expectOneThreadTakesTerminationSignals();
    send(SIGTERM);
    EXPECT_TRUE(hasEnded(60'000)) << "the viewer did not quit";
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

// A viewer killed during a receive, or ended at once by two signals together, cannot remove its
// partial file. The next viewer's first receive into the folder does, and the file takes its own
// name again instead of "big (2).bin".
TEST_F(TerminationTest, TheNextViewerRemovesAPartialFileThatAnEndedOneLeft)
{
    const struct {
        const char* name;
        std::vector<int> numbers;
    } endings[] = {
        { "killed", { SIGKILL } },
        { "two signals together", { SIGSTOP, SIGTERM, SIGINT, SIGCONT } },
    };
    QDir received(m_folder.filePath(QStringLiteral("Downloads/Parlorvine")));
    const QString partial = received.filePath(QStringLiteral("big.bin.parlorpart"));
    for (const auto& ending : endings) {
        SCOPED_TRACE(ending.name);
        qint64 since = peer().lastSeq();
        ASSERT_GT(startViewer(since), 0);
        peer().expectOk(QStringLiteral("offer_file"),
            { { "name", "big.bin" }, { "size", 15'728'640 }, { "chunkSize", 262'144 },
                { "stallAfterChunks", 2 } });
        ASSERT_FALSE(peer().waitEvent(QStringLiteral("file_offer_stalled"), {}, since).isEmpty())
            << "the viewer did not take the first chunks";
        for (const int number : ending.numbers)
            send(number);
        ASSERT_TRUE(hasEnded(10'000)) << "the viewer did not end";
        ASSERT_EQ(received.entryList(QDir::Files), QStringList { QStringLiteral("big.bin.parlorpart") });
        // Last written a minute ago: a viewer leaves alone a partial file written in the last
        // seconds, which the viewer that made it may not have locked yet.
        QFile left(partial);
        ASSERT_TRUE(left.open(QIODevice::Append));
        ASSERT_TRUE(left.setFileTime(
            QDateTime::currentDateTimeUtc().addSecs(-60), QFileDevice::FileModificationTime));
        left.close();

        peer().expectOk(
            QStringLiteral("set_login_holder"), { { "account", peer().demoAccount().value("id") } });
        since = peer().lastSeq();
        const int viewer = startViewer(since);
        ASSERT_GT(viewer, 0);
        peer().expectOk(
            QStringLiteral("offer_file"), { { "viewer", viewer }, { "name", "big.bin" }, { "size", 4096 } });
        const QJsonObject done = peer().waitEvent(QStringLiteral("file_offer_done"), {}, since);
        EXPECT_EQ(done.value("result").toString(), QStringLiteral("success"));
        EXPECT_EQ(received.entryList(QDir::Files), QStringList { QStringLiteral("big.bin") });
        send(SIGTERM);
        ASSERT_TRUE(hasEnded(30'000)) << "the viewer did not quit";
        ASSERT_TRUE(received.removeRecursively());
    }
}

// A signal while a file goes out to the remote computer: the agent hears the transfer cancelled,
// at the bytes it was sent, before the viewer leaves, instead of waiting for chunks until its
// limit.
TEST_F(TerminationTest, ASignalDuringASendTellsTheAgentBeforeLeaving)
{
    const QString path = m_folder.filePath(QStringLiteral("large.bin"));
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(QByteArray(8 * 393'216, 'l'));
    file.close();
    // The agent takes the chunks and acknowledges none: the send waits after its first.
    peer().expectOk(QStringLiteral("config"), { { "set", QJsonObject { { "file_ack", "none" } } } });
    const qint64 since = peer().lastSeq();
    const int viewer = startViewer(since, path);
    ASSERT_GT(viewer, 0);
    const QJsonObject chunk = peer().waitEvent(
        QStringLiteral("viewer_message"), { { "viewer", viewer }, { "type", "file_transfer_chunk" } }, since);
    ASSERT_FALSE(chunk.isEmpty()) << "no chunk went out";

    send(SIGTERM);
    const QJsonObject leave = peer().waitEvent(
        QStringLiteral("viewer_message"), { { "viewer", viewer }, { "type", "viewer_leave" } }, since);
    const QJsonObject cancel = peer().waitEvent(QStringLiteral("viewer_message"),
        { { "viewer", viewer }, { "type", "file_transfer_cancel" } }, since);
    ASSERT_FALSE(cancel.isEmpty()) << "the agent was not told";
    EXPECT_LT(cancel.value("seq").toInteger(), leave.value("seq").toInteger()) << "told after the leave";
    const QJsonObject told = cancel.value("message").toObject().value("fileTransfer").toObject();
    EXPECT_EQ(told.value("transferId"),
        chunk.value("message").toObject().value("fileTransfer").toObject().value("transferId"));
    EXPECT_EQ(told.value("length").toInteger(), 8 * 393'216) << "the file's length, not a chunk's";
    EXPECT_EQ(told.value("offset").toInteger(), 393'216) << "the bytes sent so far";
    EXPECT_FALSE(told.contains(QStringLiteral("data")));
    const QJsonArray files = peer().expectOk(QStringLiteral("received_files")).value("files").toArray();
    ASSERT_FALSE(files.isEmpty());
    EXPECT_EQ(files.last().toObject().value("status").toString(), QStringLiteral("cancelled"));
    ASSERT_TRUE(hasEnded(30'000)) << "the viewer did not quit after its leave";
    EXPECT_EQ(m_probe.exitCode(), 0);
    peer().expectOk(QStringLiteral("config"), { { "set", QJsonObject { { "file_ack", "normal" } } } });
}

// Every thread of the viewer in a session (the network's, the pool's, the recording's) blocks the
// termination signals but the one that waits for them: they reach that thread alone, whichever
// thread the system would have chosen.
TEST_F(TerminationTest, EveryThreadLeavesTheTerminationSignalsToTheSignalThread)
{
    const int viewer = startViewer(peer().lastSeq());
    ASSERT_GT(viewer, 0);
    const QDir tasks(QStringLiteral("/proc/%1/task").arg(m_probe.processId()));
    EXPECT_GT(tasks.entryList(QDir::Dirs | QDir::NoDotAndDotDot).size(), 2) << "the threads were not read";
    expectOneThreadTakesTerminationSignals();
}

// Two signals that reach the viewer together (it is stopped while they are sent): the second
// ends the program before the first starts the leave (a leave that no close followed would be
// a violation at the peer).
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
