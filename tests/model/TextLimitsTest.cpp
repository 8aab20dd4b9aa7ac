#include "model/TextLimits.h"
#include "core/ShownText.h"
#include "model/ChatText.h"

#include <gtest/gtest.h>

namespace parlor::test
{
namespace
{

// A family: man, woman, girl joined by zero-width joiners (five code points, eight units).
const QString family
    = QString::fromUtf8("\xF0\x9F\x91\xA8\xE2\x80\x8D\xF0\x9F\x91\xA9\xE2\x80\x8D\xF0\x9F\x91\xA7");
// A flag: two regional indicators.
const QString flag = QString::fromUtf8("\xF0\x9F\x87\xB0\xF0\x9F\x87\xB7");
// e with a combining acute accent.
const QString accented = QStringLiteral("e\u0301");

TEST(TextLimits, CountsCharactersAsAReaderSeesThem)
{
    const struct {
        const char* name;
        QString text;
        qsizetype count;
    } cases[] = {
        { "empty", QString(), 0 },
        { "letters", QStringLiteral("abc"), 3 },
        { "hangul", QStringLiteral("안녕"), 2 },
        { "joined emoji", family, 1 },
        { "flag", flag, 1 },
        { "combining mark", accented, 1 },
        { "mixed", QStringLiteral("a") + family + accented + flag + QStringLiteral("z"), 5 },
        { "crlf is one", QStringLiteral("a\r\nb"), 3 },
        { "lone surrogates", QString(QChar(0xD800)) + QChar(0xD800) + u'x', 3 },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(graphemeCount(c.text), c.count);
    }
}

TEST(TextLimits, CutsAfterWholeCharacters)
{
    const struct {
        const char* name;
        QString text;
        qsizetype count;
        QString kept;
    } cases[] = {
        { "2500 pasted keep 2000", QString(2500, u'x'), 2000, QString(2000, u'x') },
        { "1999 letters and a joined emoji stay", QString(1999, u'x') + family, 2000,
            QString(1999, u'x') + family },
        { "the emoji past the limit goes whole", QString(2000, u'x') + family, 2000, QString(2000, u'x') },
        { "2000 flags stay, the next goes", flag.repeated(2001), 2000, flag.repeated(2000) },
        { "combining marks stay on their letter", accented.repeated(3), 2, accented.repeated(2) },
        { "short text unchanged", family, 1, family },
        { "nothing allowed", QStringLiteral("abc"), 0, QString() },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const QString kept = leftWhole(c.text, c.count);
        EXPECT_EQ(kept, c.kept);
        EXPECT_LE(graphemeCount(kept), c.count);
    }
}

TEST(TextLimits, AChatLineKeepsAJoinedEmojiWhole)
{
    EXPECT_EQ(
        normalizedChatText(QString(1999, u'a') + family + QStringLiteral("b")), QString(1999, u'a') + family);
    EXPECT_EQ(normalizedChatText(QString(2000, u'a') + family), QString(2000, u'a'));
}

// Far-side text on screen: characters, code points in all, code points of one character.
TEST(TextLimits, ShownTextIsBoundedInCodePointsAndMarksPerCharacter)
{
    const QChar acute(0x0301);
    const QString high(QChar(0xD800));
    struct Case {
        const char* name;
        QString text;
        qsizetype characters;
        QString shown;
    };
    const Case cases[] = {
        { "a short name", QStringLiteral("Ann"), 128, QStringLiteral("Ann") },
        { "nothing allowed", QStringLiteral("Ann"), 0, QString() },
        { "characters past the allowance", QStringLiteral("abcdef"), 3, QStringLiteral("abc") },
        { "joined emoji, accent and flag stay whole", QStringLiteral("a") + family + accented + flag + u'z',
            5, QStringLiteral("a") + family + accented + flag + u'z' },
        // Two characters allow eight code points: the second family (ten in all) goes whole.
        { "a character past the code point budget", family + family, 2, family },
        { "a letter keeps its first 31 marks, the text goes on",
            QStringLiteral("a") + QString(100, acute) + u'b', 128,
            QStringLiteral("a") + QString(31, acute) + u'b' },
        { "marks beyond the budget are never looked at", QStringLiteral("a") + QString(300'000, acute) + u'b',
            2000, QStringLiteral("a") + QString(31, acute) },
        { "each letter under marks", (QStringLiteral("a") + QString(40, acute)).repeated(3), 128,
            (QStringLiteral("a") + QString(31, acute)).repeated(3) },
        { "lone surrogates count once", high.repeated(50), 40, high.repeated(40) },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(boundedDisplayText(c.text, c.characters), c.shown);
    }
}

// Qt's finder marks every unit of a run that holds Thai as a character's end, the middle of a
// surrogate pair included: a cut there must neither split the pair nor repeat its low half.
TEST(TextLimits, APairInARunWithThaiStaysOneWholeCharacter)
{
    const QString thai = QStringLiteral("\u0E0D"); // THAI CHARACTER YO YING
    const QString smile = QString::fromUtf8("\xF0\x9F\x98\x80");
    // A lone high surrogate, then a pair whose high half is the same unit: 33 units.
    const QString loneThenPair = thai + QString(29, u'1') + QChar(0xD8D8) + QChar(0xD8D8) + QChar(0xDCD8);
    ASSERT_EQ(loneThenPair.size(), 33);
    const struct {
        const char* name;
        QString text;
        qsizetype characters;
        QString shown;
    } cases[] = {
        { "a lone high surrogate before a pair", loneThenPair, 2000, loneThenPair },
        { "an emoji after Thai", thai + smile + u'x', 3, thai + smile + u'x' },
        { "an emoji after Thai, cut after it", thai + smile + u'x', 2, thai + smile },
        { "Thai, emoji and flags past the shortcut", (thai + smile + flag).repeated(8), 2000,
            (thai + smile + flag).repeated(8) },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(boundedDisplayText(c.text, c.characters), c.shown);
        EXPECT_EQ(leftWhole(c.text, c.characters), c.shown);
    }
    EXPECT_EQ(normalizedChatText(loneThenPair), loneThenPair);
    EXPECT_EQ(graphemeCount(thai + smile), 2);
}

// What a shown text may hold whatever arrives: 2000 characters are at most 8000 code points.
TEST(TextLimits, AHostileChatLineHoldsAtMost8000CodePoints)
{
    const QString accents = QString(40, QChar(0x0301));
    const struct {
        const char* name;
        QString text;
    } cases[] = {
        { "one letter under 300,000 marks", QStringLiteral("a") + QString(300'000, QChar(0x0301)) },
        { "many letters under 40 marks each", (QStringLiteral("a") + accents).repeated(10'000) },
        { "many joined families", family.repeated(10'000) },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const QString line = normalizedChatText(c.text);
        EXPECT_LE(line.toUcs4().size(), 8000);
        EXPECT_FALSE(line.isEmpty());
    }
}

} // namespace
} // namespace parlor::test
