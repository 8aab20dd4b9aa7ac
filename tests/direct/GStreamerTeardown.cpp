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

class GStreamerTeardown : public ::testing::Environment
{
public:
    void TearDown() override
    {
        // Work posted to the main thread, or awaited there, may still hold a transport, and with
        // it a running pipeline: GStreamer's task clean-up below would wait for that pipeline's
        // threads forever. Every such wait ends, so the transports end too.
        const bool transportsEnded = waitUntil([] { return transportThreads().isEmpty(); });
        drainEvents();
        ViewerDiagnosticLog::shared().reportText(); // waits for the lines still being written
        QThreadPool::globalInstance()->waitForDone(); // also ends the idle pool threads
        if (!gst_is_initialized())
            return;
        if (!transportsEnded) {
            ADD_FAILURE() << "awaited the end of every direct transport; threads still running: "
                          << transportThreads().join(u' ').toStdString();
            return;
        }
        gst_task_cleanup_all();
        // Pooled threads that have nothing to do end now instead of after GLib's idle time.
        g_thread_pool_set_max_unused_threads(0);
        g_thread_pool_stop_unused_threads();
        gst_deinit();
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
