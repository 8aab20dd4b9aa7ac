// The main() of every test executable: GoogleTest inside a Qt application object, so that
// event loops, timers, sockets and QCoro coroutines work in any test.
#include <gtest/gtest.h>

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
    TestApplication app(argc, argv);
    return RUN_ALL_TESTS();
}
