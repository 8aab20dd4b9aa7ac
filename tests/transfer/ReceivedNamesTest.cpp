/*
 * Checks the two steps that turn a name offered by the other side into a name in the received
 * folder. safeReceivedName reduces the offered text to one visible path component, or to the
 * caller's fallback where nothing usable is left. firstFreeName then numbers that name until the
 * caller's predicate accepts it. The predicate stands for the folder, so no test here touches the
 * disk.
 */
#include "transfer/ReceivedFileNames.h"

#include <gtest/gtest.h>

#include <QRegularExpression>
#include <QSet>

namespace parlor
{
namespace
{

const QString fallback = QStringLiteral("Received file");

struct NameCase {
    // Becomes the last part of the test's name, so it must be unique in the table and hold only
    // letters, digits and underscores.
    const char* label;
    QString offered;
    QString stored;
};

class SafeReceivedName : public ::testing::TestWithParam<NameCase>
{
};

TEST_P(SafeReceivedName, StoresOnlyANameInsideTheFolder)
{
    EXPECT_EQ(safeReceivedName(GetParam().offered, fallback), GetParam().stored)
        << GetParam().offered.toStdString();
}

// Only what follows the last slash counts, so "dir/" has no name left and gives the fallback. A
// NUL also discards the whole name, while other control and direction characters become one
// underscore each: "\r\n" gives two, and the eleven direction controls give eleven. Ordinary
// right-to-left letters and the joiner inside an emoji must pass unchanged.
INSTANTIATE_TEST_SUITE_P(Names, SafeReceivedName,
    ::testing::Values(NameCase { "plain", "report.pdf", "report.pdf" },
        NameCase { "parent", "../x.txt", "x.txt" }, NameCase { "nested", "a/b/x.txt", "x.txt" },
        NameCase { "absolute", "/etc/passwd", "passwd" }, NameCase { "dotdot", "..", fallback },
        NameCase { "dot", ".", fallback }, NameCase { "empty", "", fallback },
        NameCase { "root", "/", fallback }, NameCase { "slashes", "///", fallback },
        NameCase { "dots", "....", fallback }, NameCase { "endsInDotdot", "a/..", fallback },
        NameCase { "endsInSlash", "dir/", fallback },
        NameCase { "nul", QStringLiteral("x") + QChar(0) + QStringLiteral(".txt"), fallback },
        // A name that would hide the file shows its dot behind a visible mark.
        NameCase { "leadingDot", ".profile", "_.profile" },
        NameCase { "leadingDots", "..hidden", "_..hidden" },
        NameCase { "hiddenInAPath", "home/.ssh", "_.ssh" }, NameCase { "innerDot", "a.b.txt", "a.b.txt" },
        NameCase { "decomposed", QStringLiteral("caf") + QChar(0x0065) + QChar(0x0301),
            QStringLiteral("caf") + QChar(0x00e9) },
        // Reads as "reportexe.pdf" where the override is obeyed.
        NameCase { "rightToLeftOverride",
            QStringLiteral("report") + QChar(0x202E) + QStringLiteral("fdp.exe"), "report_fdp.exe" },
        NameCase { "everyDirectionControl",
            QStringLiteral("a") + QChar(0x202A) + QChar(0x202B) + QChar(0x202C) + QChar(0x202D)
                + QChar(0x2066) + QChar(0x2067) + QChar(0x2068) + QChar(0x2069) + QChar(0x200E)
                + QChar(0x200F) + QChar(0x061C) + QStringLiteral(".txt"),
            "a___________.txt" },
        NameCase { "lineBreaks", "one\ntwo\r\nthree.txt", "one_two__three.txt" },
        NameCase { "otherControls",
            QStringLiteral("a\tb") + QChar(0x7F) + QChar(0x85) + QChar(0x9B) + QChar(0x2028) + QChar(0x2029)
                + QStringLiteral(".txt"),
            "a_b_____.txt" },
        NameCase { "controlThenLeadingDot", "\n.hidden", "_.hidden" },
        NameCase { "hebrewAndArabicStay", QStringLiteral("שלום سلام.txt"), QStringLiteral("שלום سلام.txt") },
        NameCase { "joinedEmojiStays", QString::fromUtf8("\xF0\x9F\x91\xA9\xE2\x80\x8D\xF0\x9F\x92\xBB.png"),
            QString::fromUtf8("\xF0\x9F\x91\xA9\xE2\x80\x8D\xF0\x9F\x92\xBB.png") },
        // One letter under a hundred marks keeps 31 of them, as every far-side text on screen.
        NameCase { "stackedMarks", QStringLiteral("x") + QString(100, QChar(0x0301)) + QStringLiteral(".txt"),
            QStringLiteral("x") + QString(31, QChar(0x0301)) + QStringLiteral(".txt") }),
    [](const ::testing::TestParamInfo<NameCase>& info) { return std::string(info.param.label); });

TEST(FirstFreeName, NumbersBeforeTheExtensionAndFallsBackToAUuid)
{
    // Two names are taken, so the count goes past "(2)" to "(3)". Numbering starts at 2, the plain
    // name being the first.
    const QSet<QString> taken { "report.pdf", "report (2).pdf" };
    EXPECT_EQ(firstFreeName("report.pdf", [&](const QString& name) { return !taken.contains(name); }),
        "report (3).pdf");
    EXPECT_EQ(firstFreeName("notes", [](const QString& name) { return name != "notes"; }), "notes (2)");
    // The dot at the start does not begin an extension: the number goes after the whole name, not
    // before ".profile".
    EXPECT_EQ(
        firstFreeName(".profile", [](const QString& name) { return name != ".profile"; }), ".profile (2)");

    // Refuses 9,999 names so that the last resort is reached. There the stem "a.tar" is given up
    // for an upper-case UUID without braces, and only the part from the last dot, ".gz", is kept.
    int tries = 0;
    const QString last = firstFreeName("a.tar.gz", [&](const QString& name) {
        ++tries;
        return tries > 9999 && name.endsWith(".gz");
    });
    EXPECT_EQ(tries, 10000); // the name, "(2)" to "(9999)", then the UUID
    EXPECT_TRUE(QRegularExpression("^[0-9A-F]{8}(-[0-9A-F]{4}){3}-[0-9A-F]{12}\\.gz$").match(last).hasMatch())
        << last.toStdString();

    // When even the UUID is refused, the search ends with an empty name instead of going on for
    // ever, so a caller has to expect one.
    EXPECT_EQ(firstFreeName("x", [](const QString&) { return false; }), QString());
}

} // namespace
} // namespace parlor
