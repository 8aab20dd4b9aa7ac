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

class GStreamerTeardown : public ::testing::Environment
{
public:
    void TearDown() override
    {
        // Work posted to the main thread may still hold a transport, and with it a pipeline.
        drainEvents();
        ViewerDiagnosticLog::shared().reportText(); // waits for the lines still being written
        QThreadPool::globalInstance()->waitForDone(); // also ends the idle pool threads
        if (!gst_is_initialized())
            return;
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
