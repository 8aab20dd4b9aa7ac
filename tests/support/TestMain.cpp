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
    TestApplication app(argc, argv);
    return RUN_ALL_TESTS();
}
