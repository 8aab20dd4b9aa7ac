// The main() of every test executable: GoogleTest inside a Qt application object, so that
// event loops, timers, sockets and QCoro coroutines work in any test.
#include <gtest/gtest.h>

#include <QDeadlineTimer>
#include <QDir>
#include <QElapsedTimer>
#include <QStringList>
#include <QThread>

#include <cstdio>
#include <cstdlib>
#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>
#endif

#ifdef PARLORVINE_GUI_TEST_MAIN
#include <QGuiApplication>
using TestApplication = QGuiApplication;
#else
#include <QCoreApplication>
using TestApplication = QCoreApplication;
#endif

#if defined(__SANITIZE_ADDRESS__)
namespace
{

// Libraries start and end threads of their own for a moment after their last object went
// (GStreamer's tasks and pools, the sound server's connection). The leak check stops every thread
// to scan it, and one being born or ending just then crashes the check ("Tracer caught signal
// 11") after every test passed. So the check runs once the process's threads have stood still
// for a while (at most a few seconds: a thread that keeps changing only costs the wait).
void waitForStillThreads()
{
    const auto threads
        = [] { return QDir(QStringLiteral("/proc/self/task")).entryList(QDir::Dirs | QDir::NoDotAndDotDot); };
    const QDeadlineTimer deadline(3000);
    QStringList last = threads();
    QElapsedTimer still;
    still.start();
    while (!deadline.hasExpired() && still.elapsed() < 200) {
        QThread::msleep(20);
        QStringList now = threads();
        if (now != last) {
            last = std::move(now);
            still.restart();
        }
    }
}

} // namespace
#endif

int main(int argc, char** argv)
{
    ::testing::InitGoogleTest(&argc, argv);
#ifdef PARLORVINE_GUI_TEST_MAIN
    // The build lists the tests by running the executable, with no display and no platform set.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
#endif
    int result = 0;
    {
        TestApplication app(argc, argv);
        result = RUN_ALL_TESTS();
    }
#if defined(__SANITIZE_ADDRESS__)
    // Leaks are checked here, once, rather than at exit: what is still reachable is no leak.
    waitForStillThreads();
    __lsan_do_leak_check();
#endif
#ifdef PARLORVINE_TEST_SKIP_STATIC_TEARDOWN
    // Qt Multimedia keeps its connection to the sound server in a static object whose teardown at
    // exit races the connection's own thread inside libpulse: now and then an abort or a crash
    // after every test has passed. The tests are done once the application object is gone and
    // the leaks checked, so the process ends without the static destructors.
    std::fflush(nullptr);
    std::_Exit(result);
#endif
    return result;
}
