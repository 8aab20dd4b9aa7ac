/*
 * Checks how texts with printf-style placeholders, %@ included, are split into placeholders and
 * reduced to the arguments they take. Valid texts go through formatPlaceholders and then
 * formatArguments, and the result is compared as one line of canonical placeholders. Refused texts
 * are judged by the offset and message left in a FormatError. Placeholders may be unnumbered or
 * numbered (%1$@), but one text must not mix the two.
 */
#include "platform/FormatPlaceholders.h"

#include <gtest/gtest.h>

#include <vector>

using parlor::FormatArgument;
using parlor::FormatArgumentKind;
using parlor::formatArguments;
using parlor::FormatError;
using parlor::formatPlaceholders;

namespace
{

// "arguments" as their canonical placeholders, e.g. "%@ %ld".
QString argumentsText(const QString& format)
{
    const auto placeholders = formatPlaceholders(format);
    // A refused text gets a marker of its own, because a valid text without arguments already
    // gives the empty string.
    if (!placeholders)
        return QStringLiteral("<invalid>");
    QStringList parts;
    for (const FormatArgument& argument : formatArguments(*placeholders))
        parts.append(argument.toString());
    return parts.join(u' ');
}

struct ArgumentsCase {
    const char* format;
    // Flags, width and precision are gone here, and conversions that take the same argument share
    // one letter: %i and %hX become %d and %hd, %e becomes %f. Numbered arguments come in argument
    // order, once each, so "%2$ld more after %1$@" gives "%@ %ld".
    const char* arguments;
};

TEST(FormatPlaceholders, FindsTheArgumentsATextTakes)
{
    const std::vector<ArgumentsCase> cases = {
        { "", "" },
        { "plain text", "" },
        { "100%% done, 5%%", "" },
        { "%@", "%@" },
        { "%ld%%", "%ld" },
        { "REC %02ld:%02ld:%02ld", "%ld %ld %ld" },
        { "%@ and %ld more", "%@ %ld" },
        { "%.1f MB of %d", "%f %d" },
        { "%2$ld more after %1$@", "%@ %ld" },
        { "%1$@ then %1$@ again", "%@" },
        { "%lld %hhd %qu %zx %jo %td %hX %i", "%lld %hhd %qd %zd %jd %td %hd %d" },
        { "%-+ #05.3Lf %lf %e %G %a", "%Lf %lf %f %f %f" },
        { "%c %C %s %S %p", "%c %c %s %s %p" },
        { "%1$'10d", "%d" },
    };
    for (const ArgumentsCase& c : cases)
        EXPECT_EQ(argumentsText(QString::fromUtf8(c.format)), QString::fromUtf8(c.arguments)) << c.format;
}

TEST(FormatPlaceholders, ReportsWhereEachPlaceholderStandsAndItsParts)
{
    const QString format = QStringLiteral("누적 %1$-08.2f%% / %2$@");
    const auto placeholders = formatPlaceholders(format);
    ASSERT_TRUE(placeholders);
    ASSERT_EQ(placeholders->size(), 2);

    const auto& first = (*placeholders)[0];
    // Offset and length count UTF-16 units of the QString, not UTF-8 bytes: the two Hangul
    // syllables and the space put this placeholder at offset 3.
    EXPECT_EQ(format.sliced(first.offset, first.length), u"%1$-08.2f");
    EXPECT_EQ(first.argument, 1);
    EXPECT_EQ(first.kind, FormatArgumentKind::floatingPoint);
    EXPECT_EQ(first.flags, u"-0");
    EXPECT_EQ(first.width, 8);
    EXPECT_EQ(first.precision, 2);
    EXPECT_EQ(first.conversion, u'f');

    const auto& second = (*placeholders)[1];
    EXPECT_EQ(format.sliced(second.offset, second.length), u"%2$@");
    EXPECT_EQ(second.argument, 2);
    // -1 means that no width or precision was written, which differs from a written 0.
    EXPECT_EQ(second.width, -1);
    EXPECT_EQ(second.precision, -1);

    const auto bare = formatPlaceholders(u"%.f");
    ASSERT_TRUE(bare);
    // A point without digits counts as precision 0, as in printf.
    EXPECT_EQ(bare->first().precision, 0);
}

struct InvalidCase {
    const char* format;
    // Where the faulty placeholder starts: in "%1$@ %1$ld" the second use, at 5, is the one that
    // conflicts. Mixed numbering is expected at 0, although the unnumbered placeholder stands at
    // 5.
    qsizetype offset;
    const char* messagePart;
};

TEST(FormatPlaceholders, RefusesTextsAFormatterCouldNotFillSafely)
{
    const std::vector<InvalidCase> cases = {
        { "100%", 3, "incomplete placeholder" },
        { "abc %l", 4, "incomplete placeholder" },
        { "%y", 0, "unknown placeholder \"%y\"" },
        { "a %5.2k", 2, "unknown placeholder \"%5.2k\"" },
        { "%n", 0, "%n is not allowed" },
        { "%*d", 0, "width taken from the arguments" },
        { "%.*f", 0, "precision taken from the arguments" },
        { "%l@", 0, "does not fit" },
        { "%hf", 0, "does not fit" },
        { "%Ld", 0, "does not fit" },
        { "%1$@ %@", 0, "mixed" },
        { "%2$@", 0, "argument 1 is never used" },
        { "%1$@ %1$ld", 5, "argument 1 is used as two different kinds" },
        { "%0$@", 0, "start at 1" },
        { "x %100$@", 2, "larger than 99" },
        { "%99999d", 0, "larger than 9999" },
    };
    for (const InvalidCase& c : cases) {
        FormatError error;
        EXPECT_FALSE(formatPlaceholders(QString::fromUtf8(c.format), &error)) << c.format;
        EXPECT_EQ(error.offset, c.offset) << c.format;
        EXPECT_TRUE(error.message.contains(QString::fromUtf8(c.messagePart)))
            << c.format << ": " << error.message.toStdString();
    }
}

TEST(FormatPlaceholders, CapsTheNumberOfUnnumberedPlaceholders)
{
    // Unnumbered placeholders take one argument each, so repeating "%d" reaches the cap exactly
    // here and passes it by one below.
    EXPECT_TRUE(formatPlaceholders(QStringLiteral("%d").repeated(parlor::maximumFormatArgument)));
    FormatError error;
    EXPECT_FALSE(
        formatPlaceholders(QStringLiteral("%d").repeated(parlor::maximumFormatArgument + 1), &error));
    EXPECT_TRUE(error.message.contains(u"more than 99 placeholders"));
}

} // namespace
