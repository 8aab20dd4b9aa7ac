/*
 * Checks the small rules that the screens ask for: the text keys of a power question, the percent
 * caption of a transfer, the move of a point from one monitor into the whole desktop, and the form
 * of stroke ids. The tests pass fixed values to free functions, so they need no window and no
 * model.
 */
#include "ui/ScreenRules.h"

#include <gtest/gtest.h>

#include <limits>

using namespace parlor;

namespace
{

TEST(ScreenRules, PowerConfirmationTextsFollowTheAction)
{
    // cad and the empty action share one title key and have an empty message.
    const struct {
        const char* action;
        const char* title;
        const char* message;
    } cases[] = {
        { "restart", "legacy.9ab0890ad388c98e", "legacy.0487b1db65142f8b" },
        { "safe_restart", "legacy.a050eade80c13ec9", "legacy.17ac45f38641f418" },
        { "shutdown", "legacy.9ee7a025b6b23fe2", "legacy.c5ab56b661bf5b64" },
        { "cad", "legacy.6cf6e3c2b499b90f", "" },
        { "", "legacy.6cf6e3c2b499b90f", "" },
    };
    for (const auto& c : cases) {
        EXPECT_EQ(powerActionTitleKey(QString::fromLatin1(c.action)), QString::fromLatin1(c.title))
            << c.action;
        EXPECT_EQ(powerActionMessageKey(QString::fromLatin1(c.action)), QString::fromLatin1(c.message))
            << c.action;
    }
}

TEST(ScreenRules, TransferCaptionIsTheTruncatedPercent)
{
    // Cutting off, not rounding: 0.426 is 42.6 percent and reads 42%, and 0.999 must not read 100%
    // before the end.
    EXPECT_EQ(transferPercentCaption(0.426), QStringLiteral("42%"));
    EXPECT_EQ(transferPercentCaption(0.999), QStringLiteral("99%"));
    EXPECT_EQ(transferPercentCaption(0), QStringLiteral("0%"));
    EXPECT_EQ(transferPercentCaption(1), QStringLiteral("100%"));
    EXPECT_EQ(transferPercentCaption(std::numeric_limits<double>::quiet_NaN()), QStringLiteral("0%"));
}

TEST(ScreenRules, DropPointsMoveIntoDesktopCoordinatesOfThePrimaryMonitor)
{
    const MonitorInfoPayload right { 1, true, 1920, 0, 1920, 1080 };
    const ScreenInfoPayload desktop { 3840, 1080, std::nullopt,
        { MonitorInfoPayload { 0, false, 0, 0, 1920, 1080 }, right } };
    // The monitor starts at 1920 of 3840, so x is (1920 + 0.5 * 1920) / 3840 = 0.75.
    EXPECT_EQ(desktopPointOfMonitor({ 0.5, 0.5 }, right, desktop), QPointF(0.75, 0.5));
    EXPECT_EQ(desktopPointOfMonitor({ 0.5, 0.5 }, std::nullopt, desktop), QPointF(0.5, 0.5));
    EXPECT_EQ(desktopPointOfMonitor({ 0.5, 0.5 }, right, std::nullopt), QPointF(0.5, 0.5));
    // A desktop width of 0 cannot be divided by, so the point comes back unchanged.
    EXPECT_EQ(desktopPointOfMonitor({ 0.5, 0.5 }, right, ScreenInfoPayload { 0, 1080, std::nullopt, {} }),
        QPointF(0.5, 0.5));
}

TEST(ScreenRules, StrokeIdsAre32LowerCaseHexDigits)
{
    const QString id = newStrokeId();
    EXPECT_EQ(id.size(), 32);
    for (QChar c : id)
        EXPECT_TRUE((c >= u'0' && c <= u'9') || (c >= u'a' && c <= u'f')) << id.toStdString();
    EXPECT_NE(newStrokeId(), id);
}

} // namespace
