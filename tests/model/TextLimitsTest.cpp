#include "model/TextLimits.h"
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

} // namespace
} // namespace parlor::test
