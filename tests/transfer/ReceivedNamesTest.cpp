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

INSTANTIATE_TEST_SUITE_P(Names, SafeReceivedName,
    ::testing::Values(NameCase { "plain", "report.pdf", "report.pdf" },
        NameCase { "parent", "../x.txt", "x.txt" }, NameCase { "nested", "a/b/x.txt", "x.txt" },
        NameCase { "absolute", "/etc/passwd", "passwd" }, NameCase { "dotdot", "..", fallback },
        NameCase { "dot", ".", fallback }, NameCase { "empty", "", fallback },
        NameCase { "root", "/", fallback }, NameCase { "slashes", "///", fallback },
        NameCase { "dots", "....", fallback }, NameCase { "endsInDotdot", "a/..", fallback },
        NameCase { "endsInSlash", "dir/", fallback },
        NameCase { "nul", QStringLiteral("x") + QChar(0) + QStringLiteral(".txt"), fallback },
        NameCase { "leadingDot", ".profile", ".profile" }, NameCase { "leadingDots", "..hidden", "..hidden" },
        NameCase { "decomposed", QStringLiteral("caf") + QChar(0x0065) + QChar(0x0301),
            QStringLiteral("caf") + QChar(0x00e9) }),
    [](const ::testing::TestParamInfo<NameCase>& info) { return std::string(info.param.label); });

TEST(FirstFreeName, NumbersBeforeTheExtensionAndFallsBackToAUuid)
{
    const QSet<QString> taken { "report.pdf", "report (2).pdf" };
    EXPECT_EQ(firstFreeName("report.pdf", [&](const QString& name) { return !taken.contains(name); }),
        "report (3).pdf");
    EXPECT_EQ(firstFreeName("notes", [](const QString& name) { return name != "notes"; }), "notes (2)");
    EXPECT_EQ(
        firstFreeName(".profile", [](const QString& name) { return name != ".profile"; }), ".profile (2)");

    int tries = 0;
    const QString last = firstFreeName("a.tar.gz", [&](const QString& name) {
        ++tries;
        return tries > 9999 && name.endsWith(".gz");
    });
    EXPECT_EQ(tries, 10000); // the name, "(2)" to "(9999)", then the UUID
    EXPECT_TRUE(QRegularExpression("^[0-9A-F]{8}(-[0-9A-F]{4}){3}-[0-9A-F]{12}\\.gz$").match(last).hasMatch())
        << last.toStdString();

    EXPECT_EQ(firstFreeName("x", [](const QString&) { return false; }), QString());
}

} // namespace
} // namespace parlor
