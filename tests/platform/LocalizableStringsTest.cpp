#include "platform/LocalizableStrings.h"

#include <gtest/gtest.h>

#include <QRandomGenerator>

#include <utility>
#include <vector>

using parlor::LocalizableStrings;
using parlor::LocalizableStringsError;

namespace
{

using Pairs = std::vector<std::pair<QString, QString>>;

// Keeps the entries in table order, so that comparing with the expected pairs also catches entries
// that were reordered, lost or doubled.
Pairs pairsOf(const LocalizableStrings& table)
{
    Pairs pairs;
    for (const auto& entry : table.entries())
        pairs.emplace_back(entry.key, entry.text);
    return pairs;
}

struct ValidCase {
    const char* name;
    // Raw file bytes rather than a QString, since the byte-order mark, line ends and UTF-8
    // decoding are part of what the parser handles.
    QByteArray input;
    Pairs expected;
};

const std::vector<ValidCase> validCases = {
    { "entries in file order", R"("b.two" = "second"; "a.one" = "first";)",
        { { "b.two", "second" }, { "a.one", "first" } } },
    { "free spacing", "  \"k\"=\t\"v\"  ;\n\n\"k2\"\n=\n\"v2\"\n;\n", { { "k", "v" }, { "k2", "v2" } } },
    { "escapes", R"("k" = "q\" b\\ n\n t\t r\r s\' e\U00e9 A\u0041";)",
        { { "k", "q\" b\\ n\n t\t r\r s' e\u00e9 AA" } } },
    { "surrogate pair escape", R"("k" = "\UD83D\UDE00";)",
        { { "k", QString::fromUtf8("\xF0\x9F\x98\x80") } } },
    { "UTF-8 text and placeholders", "\"legacy.0123456789abcdef\" = \"세션 %@ · 100%%\";",
        { { "legacy.0123456789abcdef", QString::fromUtf8("세션 %@ · 100%%") } } },
    { "comments everywhere",
        "/* head\n */\n// line \"x\" = \"y\";\n\"a\" /*1*/ = /*2*/ \"b\" /*3*/ ; // tail\n\"c\" = \"d\";",
        { { "a", "b" }, { "c", "d" } } },
    { "comment markers inside a string", R"("url" = "http://x/*y*/ // z";)",
        { { "url", "http://x/*y*/ // z" } } },
    { "byte-order mark and CRLF", "\xEF\xBB\xBF\"a\" = \"b\";\r\n\"c\" = \"\";\r\n",
        { { "a", "b" }, { "c", "" } } },
    { "empty file", "", {} },
    { "only comments and blanks", "/* nothing */\n  // here\n\t", {} },
};

TEST(LocalizableStrings, ParsesValidTables)
{
    for (const ValidCase& c : validCases) {
        LocalizableStringsError error;
        const auto table = LocalizableStrings::parse(c.input, &error);
        // Stops at the first table that fails to parse, because the next line dereferences the
        // optional.
        ASSERT_TRUE(table) << c.name << ": " << error.toString().toStdString();
        EXPECT_EQ(pairsOf(*table), c.expected) << c.name;
    }
}

TEST(LocalizableStrings, LooksUpByKeyAndKeepsLines)
{
    const auto table = LocalizableStrings::parse("// header\n\"a\" = \"1\";\n\n\"b\" =\n \"2\";\n");
    ASSERT_TRUE(table);
    EXPECT_EQ(table->text("a"), QString("1"));
    EXPECT_EQ(table->text("b"), QString("2"));
    // A key that is not in the table gives nullopt, which a caller can tell from an entry whose
    // text is empty.
    EXPECT_EQ(table->text("c"), std::nullopt);
    EXPECT_TRUE(table->contains("a"));
    // Keys are compared with their case.
    EXPECT_FALSE(table->contains("A"));
    EXPECT_EQ(table->keys(), QStringList({ "a", "b" }));
    EXPECT_EQ(table->entries()[0].line, 2);
    EXPECT_EQ(table->entries()[1].line, 4);
}

struct InvalidCase {
    const char* name;
    QByteArray input;
    int line;
    const char* messagePart;
};

// Some faults surface as another one. In "key not closed" the key runs on to the next quote and
// becomes "a = ", so the complaint is about the 1 found where '=' should stand. The UTF-16 case
// passes its length of 8, because a QByteArray made from a plain literal would end at the first
// zero byte.
const std::vector<InvalidCase> invalidCases = {
    { "duplicate key", "\"a\" = \"1\";\n\"b\" = \"2\";\n\"a\" = \"3\";\n", 3,
        "\"a\" appears again (first on line 1)" },
    { "missing semicolon", "\"a\" = \"1\"\n\"b\" = \"2\";\n", 1, "missing ';' after the entry \"a\"" },
    { "missing semicolon at the end", "\"a\" = \"1\";\n\"b\" = \"2\"\n", 2, "missing ';'" },
    { "string not closed on its line", "\"a\" = \"1;\n\"b\" = \"2\";\n", 1,
        "not closed before the end of its line" },
    { "string not closed at the end", "\n\n\"a\" = \"1", 3, "not closed before the end of the file" },
    { "key not closed", "\"a = \"1\";", 1, "expected '=' after the key" },
    { "comment not closed", "\"a\" = \"b\";\n/* open\n\n", 2, "comment is never closed" },
    { "missing '='", "\"a\" \"b\";", 1, "expected '=' after the key, found '\"'" },
    { "missing text", "\"a\" = ;", 1, "expected a quoted text, found ';'" },
    { "entry cut after '='", "\"a\" =", 1, "missing text after '='" },
    { "unquoted key", "a = \"b\";", 1, "expected a quoted key, found 'a'" },
    { "single slash", "\"a\" = \"b\"; /", 1, "expected a quoted key, found '/'" },
    { "garbage", "\x01\x02\x03", 1, "found U+0001" },
    { "empty key", "\"\" = \"x\";", 1, "empty key" },
    { "unknown escape", "\"a\" = \"\\q\";", 1, "unknown escape: backslash followed by 'q'" },
    { "short \\U escape", "\"a\" = \"\\U12\";", 1, "four hexadecimal digits" },
    { "lone high surrogate", "\"a\" = \"\\UD800x\";", 1, "half of a surrogate pair" },
    { "lone low surrogate", "\"a\" = \"\\UDC00\";", 1, "half of a surrogate pair" },
    { "invalid UTF-8", "\"a\" = \"b\";\n\"c\" = \"\xff\";\n", 2, "not valid UTF-8" },
    { "UTF-8 cut inside a character", "\"a\" = \"\xea\xb0", 1, "not valid UTF-8" },
    { "UTF-16 file", QByteArray("\xff\xfe\"\0a\0\"\0", 8), 1, "not valid UTF-8" },
};

TEST(LocalizableStrings, RejectsFaultsWithTheirLine)
{
    for (const InvalidCase& c : invalidCases) {
        // A fresh error for each case, so that nothing left by the case before can satisfy the
        // checks.
        LocalizableStringsError error;
        EXPECT_FALSE(LocalizableStrings::parse(c.input, &error)) << c.name;
        EXPECT_EQ(error.line, c.line) << c.name << ": " << error.toString().toStdString();
        EXPECT_TRUE(error.message.contains(QString::fromUtf8(c.messagePart)))
            << c.name << ": " << error.toString().toStdString();
    }
}

TEST(LocalizableStrings, RefusesATableAboveTheSizeCap)
{
    // Blanks alone would make a valid empty table, so size is the one reason to refuse this input.
    QByteArray big(LocalizableStrings::maximumTableBytes + 1, ' ');
    LocalizableStringsError error;
    EXPECT_FALSE(LocalizableStrings::parse(big, &error));
    EXPECT_EQ(error.line, 0);
    // Without a line to name, the full text is the bare message.
    EXPECT_EQ(error.toString(), error.message);

    big.chop(1); // exactly at the cap: an empty table of blanks
    EXPECT_TRUE(LocalizableStrings::parse(big));
}

// Cut and damaged tables must give a table or an error that names an existing line: never a
// crash, a hang or a line outside the file.
TEST(LocalizableStrings, SurvivesTruncationAndByteDamage)
{
    // Mixes comments, escapes, multi-byte characters and an empty text, so that cuts and damage
    // land in many different states of the parser.
    const QByteArray sample = "/* t */\n\"a.b\" = \"x \\\"y\\\" \\U00e9\";\n// c\n"
                              "\"legacy.0123456789abcdef\" = \"세션 %1$@\";\n\"k\" = \"\";\n";
    auto check = [](const QByteArray& bytes, const char* what, qsizetype n) {
        const int lines = int(bytes.count('\n')) + 1;
        LocalizableStringsError error;
        // Either outcome is accepted, since some cuts and changes leave a valid table, such as a
        // cut right after a complete entry. The checks apply to refusals.
        if (!LocalizableStrings::parse(bytes, &error)) {
            EXPECT_GE(error.line, 1) << what << ' ' << n;
            EXPECT_LE(error.line, lines) << what << ' ' << n;
            EXPECT_FALSE(error.message.isEmpty()) << what << ' ' << n;
        }
    };
    // Runs from the empty input to the whole sample, and on the way cuts inside escapes and inside
    // multi-byte characters.
    for (qsizetype n = 0; n <= sample.size(); ++n)
        check(sample.left(n), "prefix", n);

    // A fixed seed repeats the same damage in every run, so the round number in a failure message
    // is enough to find the input again.
    QRandomGenerator random(20261205);
    for (int round = 0; round < 3000; ++round) {
        QByteArray damaged = sample;
        // One to three bytes are overwritten. Two hits may fall on the same place, or write the
        // value that was already there.
        const int hits = 1 + random.bounded(3);
        for (int i = 0; i < hits; ++i)
            damaged[random.bounded(int(damaged.size()))] = char(random.bounded(256));
        check(damaged, "damaged", round);
    }
}

} // namespace
