#include "diagnostics/ViewerDiagnosticLog.h"

#include <QRegularExpression>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <thread>
#include <vector>

using parlor::ViewerDiagnosticLog;

namespace
{

QStringList reportLines(ViewerDiagnosticLog& log)
{
    return log.reportText().split(u'\n');
}

} // namespace

TEST(ViewerDiagnosticLog, FreshReportHoldsHeaderAndStartLine)
{
    ViewerDiagnosticLog log;
    const QStringList lines = reportLines(log);
    ASSERT_EQ(lines.size(), 6);
    EXPECT_TRUE(lines[0].startsWith("machine="));
    EXPECT_EQ(lines[1], "component=ZazEzerid version=v0.1.0-b1");
    EXPECT_TRUE(lines[2].startsWith("os="));
    EXPECT_TRUE(QRegularExpression("^processorCount=[1-9][0-9]*$").match(lines[3]).hasMatch());
    EXPECT_TRUE(QRegularExpression("^physicalMemory=[1-9][0-9]*$").match(lines[4]).hasMatch());
    EXPECT_TRUE(QRegularExpression(
        R"(^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z\|START\|component=ZazEzerid version=v0\.1\.0-b1$)")
                    .match(lines[5])
                    .hasMatch())
        << lines[5].toStdString();
    EXPECT_FALSE(log.reportText().endsWith(u'\n'));
}

TEST(ViewerDiagnosticLog, KeepsTheNewest2000Lines)
{
    ViewerDiagnosticLog log;
    for (int i = 0; i < 2001; ++i)
        log.log("T", QString::number(i));
    const QStringList lines = reportLines(log);
    ASSERT_EQ(lines.size(), 5 + 2000);
    EXPECT_TRUE(lines[5].endsWith("|T|1")) << lines[5].toStdString(); // START and line 0 are gone
    EXPECT_TRUE(lines.last().endsWith("|T|2000"));
}

TEST(ViewerDiagnosticLog, StoresEmptyAndOddTextUnchanged)
{
    ViewerDiagnosticLog log;
    log.log("", "");
    log.log("TAG", "a|b\nc");
    const QString text = log.reportText();
    EXPECT_TRUE(text.contains(QRegularExpression(R"(Z\|\|\n)")));
    EXPECT_TRUE(text.endsWith("|TAG|a|b\nc"));
}

// Far-side text reaches the log inside a line (a status code, a message type): a line keeps the
// start of a long message and says how much was cut, so the log's memory and every error report
// stay bounded whatever was sent.
TEST(ViewerDiagnosticLog, CutsLongMessagesAndSaysHowMuchWasCut)
{
    constexpr qsizetype limit = ViewerDiagnosticLog::maximumMessageLength;
    const QString pair = QString::fromUtf8("\xF0\x9F\x98\x80"); // one emoji, two UTF-16 units
    struct Case {
        const char* name;
        QString message;
        QString expected; // the stored message
    };
    const QString atLimit = QString(limit, u'a');
    const QString straddling = QString(limit - 1, u'b') + pair + QStringLiteral("tail");
    const Case cases[] = {
        { "at the limit", atLimit, atLimit },
        { "one over", atLimit + u'z', atLimit + QStringLiteral("...[cut chars=1]") },
        { "a status code of 4 MiB", QString(4 * 1024 * 1024, u'c'),
            QString(limit, u'c') + QStringLiteral("...[cut chars=%1]").arg(4 * 1024 * 1024 - limit) },
        { "a surrogate pair at the cut", straddling,
            QString(limit - 1, u'b') + QStringLiteral("...[cut chars=6]") },
    };
    for (const Case& c : cases) {
        ViewerDiagnosticLog log;
        log.log("POWER", c.message);
        const QString last = reportLines(log).last();
        const qsizetype bar = last.indexOf(QStringLiteral("|POWER|"));
        ASSERT_GE(bar, 0) << c.name;
        const QString stored = last.mid(bar + 7);
        EXPECT_EQ(stored.size(), c.expected.size()) << c.name;
        EXPECT_TRUE(stored == c.expected) << c.name;
    }

    // The newest 2000 lines of 64 KiB messages keep no more than the limit each.
    ViewerDiagnosticLog log;
    const QString big(64 * 1024, u'x');
    for (int i = 0; i < ViewerDiagnosticLog::maximumLineCount; ++i)
        log.log("SESSION", big);
    EXPECT_LE(
        log.reportText().size(), qsizetype(ViewerDiagnosticLog::maximumLineCount) * (limit + 64) + 4096);
}

TEST(ViewerDiagnosticLog, LinesFromManyThreadsStayWholeAndInCallOrder)
{
    ViewerDiagnosticLog log;
    constexpr int threads = 4, perThread = 300;
    std::vector<std::thread> writers;
    for (int t = 0; t < threads; ++t)
        writers.emplace_back([&log, t] {
            for (int i = 0; i < perThread; ++i)
                log.log(QStringLiteral("W%1").arg(t), QStringLiteral("n=%1").arg(i));
        });
    for (auto& w : writers)
        w.join();

    std::vector<int> next(threads, 0);
    const QRegularExpression line(R"(^\S+Z\|W(\d)\|n=(\d+)$)");
    int seen = 0;
    for (const QString& l : reportLines(log).mid(6)) {
        const auto m = line.match(l);
        ASSERT_TRUE(m.hasMatch()) << l.toStdString();
        const int t = m.captured(1).toInt();
        EXPECT_EQ(m.captured(2).toInt(), next[t]++); // each writer's lines in its own call order
        ++seen;
    }
    EXPECT_EQ(seen, threads * perThread);
}

// Threads may log while the program exits, after the exit handlers have begun tearing down
// Qt's globals: the log's own thread stamps and stores those lines without them.
TEST(ViewerDiagnosticLogDeathTest, LoggingWhileTheProgramExitsDoesNotCrashIt)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            for (int t = 0; t < 2; ++t)
                std::thread([] {
                    for (;;)
                        parlor::diagLog(QStringLiteral("EXIT"), QStringLiteral("still logging"));
                }).detach();
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            std::exit(0);
        },
        testing::ExitedWithCode(0), "");
}
