// The main() of every test executable: GoogleTest inside a Qt application object, so that
// event loops, timers, sockets and QCoro coroutines work in any test.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#if defined(PARLORVINE_TEST_SKIP_STATIC_TEARDOWN) && defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>
#endif

#ifdef PARLORVINE_GUI_TEST_MAIN
#include <QGuiApplication>
using TestApplication = QGuiApplication;
#else
#include <QCoreApplication>
using TestApplication = QCoreApplication;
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
#ifdef PARLORVINE_TEST_SKIP_STATIC_TEARDOWN
    // Qt Multimedia keeps its connection to the sound server in a static object whose teardown at
    // exit races the connection's own thread inside libpulse: now and then an abort or a crash
    // after every test has passed. The tests are done once the application object is gone, so
    // leaks are checked here and the process ends without the static destructors.
#if defined(__SANITIZE_ADDRESS__)
    __lsan_do_leak_check();
#endif
    std::fflush(nullptr);
    std::_Exit(result);
#endif
    return result;
}
