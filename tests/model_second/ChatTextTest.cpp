/*
 * Checks the two text helpers behind the chat: one cleans up a line, the other reads its time
 * stamp. Cleaning turns line ends into line feeds, trims both edges and then keeps the first 2000
 * characters. A character here is a code point, so a surrogate pair counts once and is not cut in
 * half, and a lone surrogate also counts once. The time reader returns no value for text without a
 * full date, time and offset.
 */
#include "model/ChatText.h"

#include <gtest/gtest.h>

namespace parlor::test
{
namespace
{

TEST(ChatText, LineEndsBecomeLineFeedsAndEdgesAreTrimmed)
{
    // A carriage return followed by a line feed is one line end. In the fourth case the first
    // carriage return stands alone and the second joins the line feed, which gives two line feeds.
    const struct {
        QString in;
        QString out;
    } cases[] = {
        { QStringLiteral("  \n \r\n\t "), QString() },
        { QStringLiteral("a\r\nb\rc\nd"), QStringLiteral("a\nb\nc\nd") },
        { QStringLiteral("\r\n  hello  \r"), QStringLiteral("hello") },
        { QStringLiteral("x\r\r\ny"), QStringLiteral("x\n\ny") },
        { QStringLiteral("안녕 하세요"), QStringLiteral("안녕 하세요") },
    };
    for (const auto& c : cases)
        EXPECT_EQ(normalizedChatText(c.in), c.out) << c.in.toStdString();
}

TEST(ChatText, KeepsTheFirst2000CharactersWithoutSplittingOne)
{
    EXPECT_EQ(normalizedChatText(QString(2500, u'x')), QString(2000, u'x'));
    EXPECT_EQ(normalizedChatText(QString(2000, u'y')).size(), 2000);
    // Characters outside the Basic Multilingual Plane count once and stay whole.
    const QString face = QString::fromUtf8("\xF0\x9F\x98\x80");
    // Each face takes two UTF-16 units, so 2001 faces are 4002 units and the expected result is
    // 4000 units long.
    const QString many = face.repeated(2001);
    EXPECT_EQ(normalizedChatText(many), face.repeated(2000));
    // The cut comes after trimming: leading blanks do not use up the allowance.
    EXPECT_EQ(normalizedChatText(QString(10, u' ') + QString(2000, u'z')), QString(2000, u'z'));
}

TEST(ChatText, ALoneSurrogateCountsAsOneCharacter)
{
    const QString high(QChar(0xD800));
    const QString low(QChar(0xDC00));
    const QString face = QString::fromUtf8("\xF0\x9F\x98\x80");
    const struct {
        const char* name;
        QString in;
        QString out;
    } cases[] = {
        // A lone high surrogate followed by a plain letter is two characters, not one pair.
        { "high then letter", (high + u'x').repeated(2000), (high + u'x').repeated(1000) },
        { "letter then low", (QStringLiteral("x") + low).repeated(2000),
            (QStringLiteral("x") + low).repeated(1000) },
        { "high high", high.repeated(4000), high.repeated(2000) },
        { "pair at the cut stays whole", QString(1999, u'x') + face + u'y', QString(1999, u'x') + face },
        { "pair after the cut goes whole", QString(2000, u'x') + face, QString(2000, u'x') },
        { "high at the very end", QString(1999, u'x') + high + high, QString(1999, u'x') + high },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const QString normalized = normalizedChatText(c.in);
        EXPECT_EQ(normalized, c.out);
        // The limit counts characters while size() counts UTF-16 units, so the result may be up to
        // twice the limit.
        EXPECT_LE(normalized.size(), 2 * maximumChatLineCharacters);
    }
}

TEST(ChatText, SentAtAcceptsInternetDateTimesOnly)
{
    const std::optional<QDateTime> withMs = chatSentAt(QStringLiteral("2024-05-01T10:20:30.123Z"));
    ASSERT_TRUE(withMs);
    EXPECT_EQ(withMs->toMSecsSinceEpoch() % 1000, 123);
    EXPECT_EQ(withMs->toUTC().time(), QTime(10, 20, 30, 123));
    // 12:20:30 at two hours ahead of UTC is 10:20:30 UTC.
    const std::optional<QDateTime> offset = chatSentAt(QStringLiteral("2024-05-01T12:20:30+02:00"));
    ASSERT_TRUE(offset);
    EXPECT_EQ(offset->toUTC().time(), QTime(10, 20, 30));
    // The fourth text lacks only its offset and the last has a month 13; both are refused, not
    // guessed at.
    for (const char* unreadable :
        { "", "yesterday", "2024-05-01", "2024-05-01T10:20:30", "2024-13-01T10:20:30Z" })
        EXPECT_FALSE(chatSentAt(QString::fromLatin1(unreadable))) << unreadable;
    EXPECT_FALSE(chatSentAt(std::nullopt));
}

} // namespace
} // namespace parlor::test
