// The programs the viewer starts, each way its libraries start them, from threads that block the
// termination signals as every thread of the viewer does: each child starts with SIGTERM, SIGINT
// and SIGHUP unblocked (read from /proc/<pid>/status), so that it ends on `kill` as any program.
#include "ChildProcessSignals.h"
#include "TerminationSignals.h"
#include "connection/AsyncTestSupport.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QFileInfo>
#include <QProcess>

#include <glib.h>

#include <csignal>
#include <functional>
#include <memory>
#include <poll.h>
#include <pthread.h>
#include <spawn.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

extern char** environ;

namespace parlor::test
{
namespace
{

constexpr int startLimitMs = 20'000;

// The blocked set of process `pid`, from the SigBlk line of its status.
std::optional<quint64> blockedSignals(pid_t pid)
{
    QFile status(QStringLiteral("/proc/%1/status").arg(pid));
    if (!status.open(QIODevice::ReadOnly))
        return std::nullopt;
    for (const QByteArray& line : status.readAll().split('\n')) {
        if (line.startsWith("SigBlk:")) {
            bool ok = false;
            const quint64 mask = line.mid(7).trimmed().toULongLong(&ok, 16);
            return ok ? std::optional(mask) : std::nullopt;
        }
    }
    return std::nullopt;
}

constexpr quint64 bit(int number)
{
    return quint64(1) << (number - 1);
}

constexpr quint64 terminationBits = bit(SIGTERM) | bit(SIGINT) | bit(SIGHUP);

const QString sleepProgram = QFileInfo(QStringLiteral("/bin/sleep")).canonicalFilePath();

// Waits until `pid` runs the sleep program (its blocked set is then the one it runs with).
bool awaitSleepProgram(pid_t pid)
{
    return waitUntil(
        [pid] {
            return QFileInfo(QStringLiteral("/proc/%1/exe").arg(pid)).canonicalFilePath() == sleepProgram;
        },
        startLimitMs);
}

// Runs `work` on a thread of its own, made while the caller blocks the termination signals: a
// thread as a library makes one in the viewer.
template <typename Work> void onLibraryThread(Work work)
{
    std::thread thread(work);
    thread.join();
}

char* const sleepArguments[] = { const_cast<char*>("sleep"), const_cast<char*>("60"), nullptr };

// A child made one way, once it runs the program it was started for.
struct Started {
    pid_t pid = -1;
    bool ownChild = true; // reaped here; else ended only (reaped by its QProcess, or detached)
    QString failure;
    std::shared_ptr<QProcess> process;
};

class ChildSignalMaskTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        pthread_sigmask(SIG_BLOCK, nullptr, &m_previous);
        TerminationSignals::blockInEveryThread();
    }
    void TearDown() override { pthread_sigmask(SIG_SETMASK, &m_previous, nullptr); }

    // Checks the child's blocked set against `expected` and ends it.
    static void checkAndEnd(const Started& started, quint64 expected, const std::string& way)
    {
        SCOPED_TRACE(way);
        ASSERT_TRUE(started.failure.isEmpty()) << started.failure.toStdString();
        ASSERT_GT(started.pid, 0);
        const std::optional<quint64> blocked = blockedSignals(started.pid);
        kill(started.pid, SIGKILL);
        if (started.ownChild)
            waitpid(started.pid, nullptr, 0);
        if (started.process)
            started.process->waitForFinished(startLimitMs);
        ASSERT_TRUE(blocked) << "no status of the child";
        EXPECT_EQ(*blocked & (terminationBits | expected), expected)
            << "blocked in the child: " << std::hex << *blocked;
    }

    sigset_t m_previous;
};

// The ways the viewer's libraries (Qt, GLib, D-Bus's library, the C library) start programs.
TEST_F(ChildSignalMaskTest, ChildrenStartWithTheTerminationSignalsUnblocked)
{
    {
        sigset_t own;
        pthread_sigmask(SIG_BLOCK, nullptr, &own);
        ASSERT_EQ(sigismember(&own, SIGTERM), 1) << "the test's thread does not block the signals";
    }
    const auto execWhenStarted = [](Started& started) {
        if (started.pid > 0 && !awaitSleepProgram(started.pid))
            started.failure = QStringLiteral("the child did not run the program within 20 s");
    };
    // Made as clone or vfork make them (Qt's QProcess): no fork handler runs in the child, which
    // starts the sleep program through `exec`.
    const auto vforkAnd = [&](void (*exec)()) {
        return [&, exec] {
            Started started;
            onLibraryThread([&] {
                started.pid = vfork();
                if (started.pid == 0) {
                    exec();
                    _exit(127);
                }
            });
            execWhenStarted(started);
            return started;
        };
    };

    const struct {
        const char* way;
        std::function<Started()> start;
    } ways[] = {
        { "fork and execv on a library's thread",
            [&] {
                Started started;
                onLibraryThread([&] {
                    started.pid = fork();
                    if (started.pid == 0) {
                        execv("/bin/sleep", sleepArguments);
                        _exit(127);
                    }
                });
                execWhenStarted(started);
                return started;
            } },
        // A child that runs on without a new program (D-Bus's library forks a babysitter so).
        { "fork without exec",
            [&] {
                Started started;
                int ready[2];
                if (pipe(ready) != 0)
                    return Started { -1, true, QStringLiteral("no pipe"), nullptr };
                onLibraryThread([&] {
                    started.pid = fork();
                    if (started.pid == 0) {
                        const char byte = 1;
                        [[maybe_unused]] const ssize_t written = write(ready[1], &byte, 1);
                        for (;;)
                            pause();
                    }
                });
                close(ready[1]);
                pollfd wait { ready[0], POLLIN, 0 };
                char byte = 0;
                if (poll(&wait, 1, startLimitMs) != 1 || read(ready[0], &byte, 1) != 1)
                    started.failure = QStringLiteral("the forked child did not run within 20 s");
                close(ready[0]);
                return started;
            } },
        { "vfork and execl",
            vforkAnd([] { execl("/bin/sleep", "sleep", "60", static_cast<char*>(nullptr)); }) },
        // The list forms' other two: the program looked for on the path, and an environment of
        // its own after the list.
        { "vfork and execlp", vforkAnd([] { execlp("sleep", "sleep", "60", static_cast<char*>(nullptr)); }) },
        { "vfork and execle",
            vforkAnd([] { execle("/bin/sleep", "sleep", "60", static_cast<char*>(nullptr), environ); }) },
        { "posix_spawn",
            [&] {
                Started started;
                onLibraryThread([&] {
                    if (posix_spawn(&started.pid, "/bin/sleep", nullptr, nullptr, sleepArguments, environ)
                        != 0)
                        started.pid = -1;
                });
                execWhenStarted(started);
                return started;
            } },
        { "g_spawn_async, the child reaped by the caller",
            [&] {
                Started started;
                onLibraryThread([&] {
                    GPid pid = 0;
                    if (g_spawn_async(nullptr, const_cast<char**>(sleepArguments), nullptr,
                            GSpawnFlags(G_SPAWN_SEARCH_PATH | G_SPAWN_DO_NOT_REAP_CHILD), nullptr, nullptr,
                            &pid, nullptr))
                        started.pid = pid;
                });
                execWhenStarted(started);
                return started;
            } },
        { "g_spawn_async with the descriptors left open",
            [&] {
                Started started;
                onLibraryThread([&] {
                    GPid pid = 0;
                    if (g_spawn_async(nullptr, const_cast<char**>(sleepArguments), nullptr,
                            GSpawnFlags(G_SPAWN_SEARCH_PATH | G_SPAWN_DO_NOT_REAP_CHILD
                                | G_SPAWN_LEAVE_DESCRIPTORS_OPEN),
                            nullptr, nullptr, &pid, nullptr))
                        started.pid = pid;
                });
                execWhenStarted(started);
                return started;
            } },
        { "QProcess::start",
            [&] {
                Started started;
                started.process = std::make_shared<QProcess>();
                started.ownChild = false;
                started.process->start(QStringLiteral("/bin/sleep"), { QStringLiteral("60") });
                if (started.process->waitForStarted(startLimitMs))
                    started.pid = pid_t(started.process->processId());
                execWhenStarted(started);
                return started;
            } },
        // The program's own relaunch goes so.
        { "QProcess::startDetached",
            [&] {
                Started started;
                qint64 pid = 0;
                if (QProcess::startDetached(QStringLiteral("/bin/sleep"), { QStringLiteral("60") }, {}, &pid))
                    started.pid = pid_t(pid);
                started.ownChild = false;
                execWhenStarted(started);
                return started;
            } },
    };
    for (const auto& way : ways)
        checkAndEnd(way.start(), 0, way.way);
}

// A spawn that names the child's blocked set keeps it, the termination signals aside.
TEST_F(ChildSignalMaskTest, ASpawnKeepsTheBlockedSetItNamesButTheTerminationSignals)
{
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t named;
    sigemptyset(&named);
    sigaddset(&named, SIGUSR1);
    sigaddset(&named, SIGTERM);
    posix_spawnattr_setsigmask(&attributes, &named);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK);
    Started started;
    onLibraryThread([&] {
        if (posix_spawnp(&started.pid, "sleep", nullptr, &attributes, sleepArguments, environ) != 0)
            started.pid = -1;
    });
    posix_spawnattr_destroy(&attributes);
    ASSERT_GT(started.pid, 0);
    ASSERT_TRUE(awaitSleepProgram(started.pid)) << "the child did not run the program within 20 s";
    checkAndEnd(started, bit(SIGUSR1), "posix_spawnp with a blocked set of its own");
}

// An exec that fails leaves the calling thread's blocked set as it was.
TEST_F(ChildSignalMaskTest, AFailedExecLeavesTheThreadsSignalsBlocked)
{
    char* const arguments[] = { const_cast<char*>("none"), nullptr };
    EXPECT_EQ(execv("/nonexistent/program", arguments), -1);
    EXPECT_EQ(errno, ENOENT);
    sigset_t own;
    pthread_sigmask(SIG_BLOCK, nullptr, &own);
    for (const int number : terminationSignals)
        EXPECT_EQ(sigismember(&own, number), 1) << "signal " << number;
}

} // namespace
} // namespace parlor::test
