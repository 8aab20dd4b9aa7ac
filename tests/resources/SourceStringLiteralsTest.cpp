/*
 * Compares the whole list of literals found in small C++ and QML sources, so a missed literal, an
 * extra one or a wrong order fails.
 */
#include "resources/SourceStringLiterals.h"

#include <gtest/gtest.h>

using parlor::testing::SourceLanguage;
using parlor::testing::sourceStringLiterals;

namespace
{

TEST(SourceStringLiterals, FindsCppStringsButNotCommentsOrCharacters)
{
    // The cpp delimiter is needed because the sample itself contains )" in its raw strings, which
    // would end a plain raw string early. The quotes inside character literals would, if taken as
    // openers, shift every later match.
    const QString source = QString::fromUtf8(R"cpp(
        // localized("commented.out")
        /* "block.comment" */
        auto a = localized(QStringLiteral("file.send"));
        char q = '"'; char e = '\''; int n = 1'000'000; auto w = u'"'; auto x = u8'"';
        auto b = u"status.remote_pc_connected"; auto c = "esc\"aped.key";
        auto d = R"x(raw.key)x"; auto f = u8R"(raw.prefixed)"; auto g = LR"(wide.raw)";
        auto h = "end";
    )cpp");
    // Prefixes and raw delimiters are dropped, but the backslash in esc\"aped.key stays.
    EXPECT_EQ(sourceStringLiterals(source, SourceLanguage::cpp),
        QStringList({ "file.send", "status.remote_pc_connected", R"(esc\"aped.key)", "raw.key",
            "raw.prefixed", "wide.raw", "end" }));
}

TEST(SourceStringLiterals, FindsQmlStringsInAllThreeQuotes)
{
    // The comment ends with its line, so the Label's strings still count.
    const QString source = QString::fromUtf8(R"qml(
        Text { text: model.localized("legacy.0123456789abcdef") } // model.localized("no.key")
        Label { text: model.localized('Call_Title') + `chat.with_name` }
    )qml");
    EXPECT_EQ(sourceStringLiterals(source, SourceLanguage::qml),
        QStringList({ "legacy.0123456789abcdef", "Call_Title", "chat.with_name" }));
}

TEST(SourceStringLiterals, StopsAtTheEndOfAnUnclosedLiteral)
{
    EXPECT_EQ(sourceStringLiterals(u"x = \"open.key", SourceLanguage::cpp), QStringList({ "open.key" }));
    EXPECT_EQ(
        sourceStringLiterals(u"x = R\"(never closed", SourceLanguage::cpp), QStringList({ "never closed" }));
    // The input is three characters, quote, a and backslash: the escape has nothing after it, and
    // the backslash is still returned.
    EXPECT_EQ(sourceStringLiterals(u"\"a\\", SourceLanguage::cpp), QStringList({ "a\\" }));
}

} // namespace
