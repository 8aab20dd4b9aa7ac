// The end of every test program that runs GStreamer. Its threads (the task pool's, GLib's pooled
// threads, the clock's) end when they choose, up to seconds after the last pipeline went; the
// leak check at exit stops every thread to scan it and crashes when one is born or ends just then,
// after every test passed. So once the tests ran, the program's own background work is let finish,
// GStreamer is shut down, and the threads are given time to be gone before the check.
#include "connection/AsyncTestSupport.h"
#include "diagnostics/ViewerDiagnosticLog.h"

#include <gtest/gtest.h>

#include <QDeadlineTimer>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QThread>
#include <QThreadPool>

#include <gst/gst.h>

#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <thread>

namespace parlor::test
{
namespace
{

QStringList threads()
{
    return QDir(QStringLiteral("/proc/self/task")).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
}

// The threads of the direct transports' queues: each lives as long as its transport, and with it
// the transport's pipeline.
QStringList transportThreads()
{
    QStringList found;
    for (const QString& thread : threads()) {
        QFile comm(QStringLiteral("/proc/self/task/%1/comm").arg(thread));
        if (comm.open(QIODevice::ReadOnly) && comm.readAll().contains("p2p-direct"))
            found << thread;
    }
    return found;
}

// Some steps below wait for other threads without a deadline of their own (the thread pool,
// GStreamer's task clean-up). Should one of them never return, the program says which step it
// was stuck in and where every thread stood, and ends failed, instead of sitting until the test
// runner's time-out kills it with nothing said.
class StepWatch
{
public:
    explicit StepWatch(int seconds)
        : m_thread([this, seconds] { watch(seconds); })
    {
    }
    ~StepWatch()
    {
        {
            const std::lock_guard lock(m_mutex);
            m_done = true;
        }
        m_wake.notify_all();
        m_thread.join();
    }
    void step(const char* name) { m_step.store(name); }

private:
    void watch(int seconds)
    {
        std::unique_lock lock(m_mutex);
        if (m_wake.wait_for(lock, std::chrono::seconds(seconds), [this] { return m_done; }))
            return;
        std::fprintf(stderr, "the end of the tests stuck for %d s in: %s\n", seconds, m_step.load());
        for (const QString& thread : threads()) {
            QFile comm(QStringLiteral("/proc/self/task/%1/comm").arg(thread));
            QFile stack(QStringLiteral("/proc/self/task/%1/stack").arg(thread));
            comm.open(QIODevice::ReadOnly);
            stack.open(QIODevice::ReadOnly);
            std::fprintf(stderr, "thread %s %s%s", qPrintable(thread), comm.readAll().constData(),
                stack.readAll().constData());
        }
        // Where each thread stands in user space, when a debugger is at hand.
        const QByteArray command = QByteArrayLiteral("command -v gdb >/dev/null && gdb -p ")
            + QByteArray::number(getpid()) + QByteArrayLiteral(" -batch -ex 'thread apply all bt' 1>&2");
        std::fflush(stderr);
        [[maybe_unused]] const int ignored = std::system(command.constData());
        std::fflush(nullptr);
        std::_Exit(EXIT_FAILURE);
    }

    std::atomic<const char*> m_step { "start" };
    std::mutex m_mutex;
    std::condition_variable m_wake;
    bool m_done = false;
    std::thread m_thread;
};

class GStreamerTeardown : public ::testing::Environment
{
public:
    void TearDown() override
    {
        StepWatch watch(120);
        // Work posted to the main thread, or awaited there, may still hold a transport, and with
        // it a running pipeline: GStreamer's task clean-up below would wait for that pipeline's
        // threads forever. Every such wait ends, so the transports end too.
        watch.step("waiting for the direct transports' threads");
        const bool transportsEnded = waitUntil([] { return transportThreads().isEmpty(); });
        watch.step("draining the main thread's events");
        drainEvents();
        watch.step("waiting for the diagnostic log");
        ViewerDiagnosticLog::shared().reportText(); // waits for the lines still being written
        watch.step("waiting for the thread pool");
        QThreadPool::globalInstance()->waitForDone(); // also ends the idle pool threads
        if (!gst_is_initialized())
            return;
        if (!transportsEnded) {
            ADD_FAILURE() << "awaited the end of every direct transport; threads still running: "
                          << transportThreads().join(u' ').toStdString();
            return;
        }
        watch.step("gst_task_cleanup_all");
        gst_task_cleanup_all();
        watch.step("stopping GLib's unused pooled threads");
        // Pooled threads that have nothing to do end now instead of after GLib's idle time.
        g_thread_pool_set_max_unused_threads(0);
        g_thread_pool_stop_unused_threads();
        watch.step("gst_deinit");
        gst_deinit();
        watch.step("waiting for the threads to stand still");
        // A pooled thread waits half a second for more work before it counts as unused: the
        // threads must stand still for longer than that.
        const QDeadlineTimer deadline(10'000);
        QStringList last = threads();
        QElapsedTimer still;
        still.start();
        while (still.elapsed() < 1'200 && !deadline.hasExpired()) {
            QThread::msleep(20);
            g_thread_pool_stop_unused_threads();
            if (QStringList now = threads(); now != last) {
                last = std::move(now);
                still.restart();
            }
        }
    }
};

[[maybe_unused]] ::testing::Environment* const teardown
    = ::testing::AddGlobalTestEnvironment(new GStreamerTeardown);

} // namespace
} // namespace parlor::test
