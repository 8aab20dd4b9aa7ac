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

// The stored lines without their times ("TAG|message"), after checking that each has one and
// that the times never go back.
QStringList untimedLines(ViewerDiagnosticLog& log)
{
    QStringList untimed;
    QString previous;
    const QRegularExpression stamp(R"(^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z$)");
    for (const QString& line : reportLines(log).mid(5)) {
        const qsizetype bar = line.indexOf(u'|');
        const QString time = line.left(bar);
        EXPECT_TRUE(stamp.match(time).hasMatch()) << line.toStdString();
        EXPECT_GE(time, previous) << line.toStdString();
        previous = time;
        untimed.append(line.mid(bar + 1));
    }
    return untimed;
}

QStringList numbered(const QString& prefix, int from, int to)
{
    QStringList lines;
    for (int i = from; i <= to; ++i)
        lines.append(prefix + QString::number(i));
    return lines;
}

QString gap(int count)
{
    return QStringLiteral("LOG|lines_dropped count=%1").arg(count);
}

TEST(ViewerDiagnosticLog, KeepsTheProgramsFirstLinesAndTheNewest2000InAll)
{
    ViewerDiagnosticLog log;
    for (int i = 0; i < 2001; ++i)
        log.log("T", QString::number(i));
    // START and the next 149 stay; the lines after them give way, oldest first.
    const QStringList expected = QStringList { QStringLiteral("START|") + ViewerDiagnosticLog::componentLine }
        + numbered("T|", 0, 148) + QStringList { gap(2) } + numbered("T|", 151, 2000);
    EXPECT_EQ(untimedLines(log), expected);
}

// The far side can have a line logged for each message it sends. However long its flood, the
// first lines of the program, of the sign-in and of the session stay, and the report says how
// many lines gave way where. A new session's start replaces the last one's.
TEST(ViewerDiagnosticLog, AFloodCannotPushOutTheSignInOrTheSessionsStart)
{
    using Beginning = ViewerDiagnosticLog::Beginning;
    ViewerDiagnosticLog log;
    const QString start = QStringLiteral("START|") + ViewerDiagnosticLog::componentLine;
    log.log("LAUNCH", "a");
    log.markBeginning(Beginning::signIn);
    log.log("AUTH", "viewer_authenticated");
    log.markBeginning(Beginning::session);
    log.log("SESSION", "support_started");
    for (int i = 0; i < 10'000; ++i)
        log.log("CHAT", QStringLiteral("received n=%1").arg(i));
    // 2000 lines: 3 kept from the program and the sign-in, 150 from the session, 1847 newest.
    QStringList expected
        = QStringList { start, "LAUNCH|a", "AUTH|viewer_authenticated", "SESSION|support_started" }
        + numbered("CHAT|received n=", 0, 148) + QStringList { gap(10'000 - 149 - 1847) }
        + numbered("CHAT|received n=", 10'000 - 1847, 9999);
    EXPECT_EQ(untimedLines(log), expected);

    log.markBeginning(Beginning::session);
    log.log("SESSION", "support_started again");
    for (int i = 0; i < 2000; ++i)
        log.log("CHAT", QStringLiteral("again n=%1").arg(i));
    // The first session's lines gave way first, then the oldest of the new flood; the gaps on
    // either side of a line that gave way are one.
    expected = QStringList { start, "LAUNCH|a", "AUTH|viewer_authenticated", gap(150 + 8004 + 1847),
        "SESSION|support_started again" }
        + numbered("CHAT|again n=", 0, 148) + QStringList { gap(4) } + numbered("CHAT|again n=", 153, 1999);
    EXPECT_EQ(untimedLines(log), expected);
}

TEST(ViewerDiagnosticLog, StoresEmptyTextAndBarsUnchanged)
{
    ViewerDiagnosticLog log;
    log.log("", "");
    log.log("TAG", "a|b c\\n");
    const QString text = log.reportText();
    EXPECT_TRUE(text.contains(QRegularExpression(R"(Z\|\|\n)")));
    EXPECT_TRUE(text.endsWith("|TAG|a|b c\\n"));
}

// Far-side text inside a message cannot start a line of its own in the report, with a time and a
// tag of its choosing, nor turn the rest of its line around: every line break, the other control
// characters and the bidirectional formatting characters are written as escapes.
TEST(ViewerDiagnosticLog, ControlCharactersInAMessageAreEscaped)
{
    const struct {
        const char* name;
        QString message;
        QString stored;
    } cases[] = {
        { "a line break that forges a line",
            QStringLiteral("read_receipt_received id=x\n2031-01-01T00:00:00.000Z|SESSION|forged_by_agent"),
            QStringLiteral("read_receipt_received id=x\\n2031-01-01T00:00:00.000Z|SESSION|forged_by_agent") },
        { "CR, CR LF and tab", QStringLiteral("a\rb\r\nc\td"), QStringLiteral("a\\rb\\r\\nc\\td") },
        { "other C0 and DEL", QString(QChar(0)) + QStringLiteral("\x1B[2J\x7F"),
            QStringLiteral("\\u{0000}\\u{001B}[2J\\u{007F}") },
        { "C1, next line among them", QString(QChar(0x85)) + QChar(0x9B) + QChar(0x80),
            QStringLiteral("\\u{0085}\\u{009B}\\u{0080}") },
        { "line and paragraph separators", QString(QChar(0x2028)) + QChar(0x2029),
            QStringLiteral("\\u{2028}\\u{2029}") },
        { "bidirectional overrides, embeddings, isolates and marks",
            QString(QChar(0x202E)) + QChar(0x202A) + QChar(0x2066) + QChar(0x2069) + QChar(0x200F)
                + QChar(0x061C),
            QStringLiteral("\\u{202E}\\u{202A}\\u{2066}\\u{2069}\\u{200F}\\u{061C}") },
        { "text that needs nothing", QString::fromUtf8("caf\xC3\xA9 \xED\x95\x9C \xF0\x9F\x98\x80 a|b"),
            QString::fromUtf8("caf\xC3\xA9 \xED\x95\x9C \xF0\x9F\x98\x80 a|b") },
    };
    for (const auto& c : cases) {
        ViewerDiagnosticLog log;
        log.log("CHAT", c.message);
        const QStringList lines = reportLines(log);
        ASSERT_EQ(lines.size(), 7) << c.name << ": the message made lines of its own";
        EXPECT_EQ(lines.last().section(u'|', 2), c.stored) << c.name;
    }
}

// Far-side text reaches the log inside a line (a status code, a message type): a line keeps the
// start of a long message and says how much was cut, so the log's memory and every error report
// stay bounded whatever was sent. Escapes count in full and are never cut in two.
TEST(ViewerDiagnosticLog, CutsLongMessagesAndSaysHowMuchWasCut)
{
    constexpr qsizetype limit = 8192;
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
        { "an escape that would straddle the cut", QString(limit - 1, u'd') + u'\n',
            QString(limit - 1, u'd') + QStringLiteral("...[cut chars=1]") },
        { "line breaks only, escaped to twice their length", QString(limit, u'\n'),
            QStringLiteral("\\n").repeated(limit / 2) + QStringLiteral("...[cut chars=%1]").arg(limit / 2) },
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

    // The newest 2000 lines of 64 KiB messages, of plain text or of line breaks, keep no more than
    // the limit each.
    for (const char16_t unit : { u'x', u'\n' }) {
        ViewerDiagnosticLog log;
        const QString big(64 * 1024, unit);
        for (int i = 0; i < 2000; ++i)
            log.log("SESSION", big);
        EXPECT_LE(log.reportText().size(), qsizetype(2000) * (limit + 64) + 4096);
    }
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
