/*
 * Checks the look of a toolbar button as a pure function of four inputs: an optional selected
 * colour and the selected, enabled and hovered flags. A table sets the inputs on a fresh style
 * object and compares fill, border, foreground and opacity. Two further tests cover the change
 * signal together with the reset of the selected colour, and the palette's own values, from which
 * the table takes its expected colours.
 */
#include "ui/ToolbarHoverStyle.h"
#include "ui/ViewerPalette.h"

#include <gtest/gtest.h>

using namespace parlor;

namespace
{

// One row of the table: the inputs first, then the expected look. An empty selectedColor is an
// invalid QColor, which stands for no colour of its own.
struct StyleCase {
    const char* name;
    QColor selectedColor;
    bool selected;
    bool enabled;
    bool hovered;
    QColor fill;
    QColor border;
    QColor foreground;
    double opacity;
};

QColor faded(QColor c, double opacity)
{
    return ViewerPalette::withOpacity(c, opacity);
}

TEST(ToolbarHoverStyle, ColoursFollowSelectionHoverAndEnabled)
{
    const QColor red = ViewerPalette::recording();
    const QColor accent = ViewerPalette::accent();
    // The rows fix the precedence. A selected colour beats the accent even when selected is false;
    // hover softens a selected fill to 0.82 but leaves its border solid; disabled cancels the
    // hover effect and lowers the opacity to 0.55.
    const StyleCase cases[] = {
        { "idle", {}, false, true, false, ViewerPalette::background(), ViewerPalette::border(),
            ViewerPalette::text(), 1 },
        { "hovered", {}, false, true, true, ViewerPalette::accentTint(), faded(accent, 0.7),
            ViewerPalette::text(), 1 },
        { "disabled under the pointer keeps the idle look", {}, false, false, true,
            ViewerPalette::background(), ViewerPalette::border(), ViewerPalette::text(), 0.55 },
        { "selected", {}, true, true, false, accent, accent, ViewerPalette::white(), 1 },
        { "selected and hovered", {}, true, true, true, faded(accent, 0.82), accent, ViewerPalette::white(),
            1 },
        { "selected colour wins over selected", red, false, true, false, red, red, ViewerPalette::white(),
            1 },
        { "selected colour hovered", red, true, true, true, faded(red, 0.82), red, ViewerPalette::white(),
            1 },
        { "selected colour disabled", red, false, false, true, red, red, ViewerPalette::white(), 0.55 },
    };
    for (const StyleCase& c : cases) {
        // A new object for each row, so no state carries over from the row before.
        ToolbarHoverStyle style;
        style.setSelectedColor(c.selectedColor);
        style.setSelected(c.selected);
        style.setEnabled(c.enabled);
        style.setHovered(c.hovered);
        EXPECT_EQ(style.fill(), c.fill) << c.name;
        EXPECT_EQ(style.border(), c.border) << c.name;
        EXPECT_EQ(style.foreground(), c.foreground) << c.name;
        EXPECT_DOUBLE_EQ(style.opacity(), c.opacity) << c.name;
    }
}

TEST(ToolbarHoverStyle, ResettingTheSelectedColourReturnsToThePlainLook)
{
    ToolbarHoverStyle style;
    int changes = 0;
    QObject::connect(&style, &ToolbarHoverStyle::changed, [&] { ++changes; });
    style.setSelectedColor(ViewerPalette::accent());
    style.setSelectedColor(ViewerPalette::accent());
    EXPECT_EQ(changes, 1) << "an equal value notifies nobody";
    style.resetSelectedColor();
    EXPECT_EQ(style.fill(), ViewerPalette::background());
    // One signal for the first colour, none for its repetition, one for the reset.
    EXPECT_EQ(changes, 2);
}

TEST(ViewerPalette, ColoursAreTheDesignedOnes)
{
    EXPECT_EQ(ViewerPalette::background().toRgb().name(), QStringLiteral("#f5f7fb"));
    EXPECT_EQ(ViewerPalette::accent().toRgb().name(), QStringLiteral("#415cf6"));
    EXPECT_EQ(ViewerPalette::green().toRgb().name(), QStringLiteral("#16a34a"));
    EXPECT_EQ(ViewerPalette::text().toRgb().name(), QStringLiteral("#1c2332"));
    EXPECT_EQ(ViewerPalette::secondaryText().toRgb().name(), QStringLiteral("#626c80"));
    EXPECT_EQ(ViewerPalette::border().toRgb().name(), QStringLiteral("#dce1eb"));
    EXPECT_EQ(ViewerPalette::accentTint().toRgb().name(), QStringLiteral("#e8ecff"));
    // Alpha is stored as an integer, so 0.1 is not exact. Sixteen bits come well within the
    // tolerance, while eight would give 26/255, about 0.102, and fail.
    EXPECT_NEAR(ViewerPalette::withOpacity(ViewerPalette::accent(), 0.1).alphaF(), 0.1, 1e-4);
}

} // namespace
