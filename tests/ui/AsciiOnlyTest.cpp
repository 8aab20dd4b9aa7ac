/*
 * Checks that asciiOnly drops characters outside ASCII and keeps the rest in order, then that
 * AsciiOnlyValidator does the same to a text in place while moving the cursor to match.
 */
#include "ui/AsciiOnly.h"

#include <gtest/gtest.h>

using namespace parlor;

namespace
{

TEST(AsciiOnly, KeepsTheBytesBelow0x80InOrder)
{
    const struct {
        QString text;
        QByteArray kept;
    } cases[] = {
        { QStringLiteral("caf\u00e9 au lait"), "caf au lait" },
        { QStringLiteral("id\u00e9e@example.com"), "ide@example.com" },
        { QString(), "" },
        { QStringLiteral("\ud55c\uad6d\uc5b4"), "" }, // only Hangul
        { QStringLiteral("a\U0001F600b"), "ab" }, // a four-byte character goes whole
        { QStringLiteral("tab\there\x01"), "tab\there\x01" }, // control characters stay
        { QStringLiteral("P@ss w0rd!~"), "P@ss w0rd!~" },
    };
    // EXPECT_EQ lets the remaining cases run after a mismatch, and the streamed input tells which
    // one failed.
    for (const auto& c : cases)
        EXPECT_EQ(asciiOnly(c.text), c.kept) << c.text.toStdString();
}

TEST(AsciiOnlyValidator, StripsInPlaceAndKeepsTheCursorAfterWhatWasTyped)
{
    AsciiOnlyValidator validator;
    QString text = QStringLiteral("ab\u00e9cd");
    int cursor = 3; // after the é
    EXPECT_EQ(validator.validate(text, cursor), QValidator::Acceptable);
    EXPECT_EQ(text, QStringLiteral("abcd"));
    // One character was removed before the cursor, so 3 becomes 2; the c and d behind it don't
    // count.
    EXPECT_EQ(cursor, 2);

    QString plain = QStringLiteral("abcd");
    int plainCursor = 1;
    EXPECT_EQ(validator.validate(plain, plainCursor), QValidator::Acceptable);
    EXPECT_EQ(plainCursor, 1) << "an unchanged text keeps its cursor";

    // Both characters lie before the cursor, so it falls from 2 to 0, and the emptied text is
    // still Acceptable.
    QString onlyWide = QStringLiteral("\u00e9\u00e8");
    int wideCursor = 2;
    EXPECT_EQ(validator.validate(onlyWide, wideCursor), QValidator::Acceptable);
    EXPECT_TRUE(onlyWide.isEmpty());
    EXPECT_EQ(wideCursor, 0);
}

} // namespace
