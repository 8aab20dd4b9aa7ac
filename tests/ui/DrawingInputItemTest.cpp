/*
 * Checks that DrawingInputItem turns left-button mouse input into strokes with one begin, a
 * thinned-out run of appended points and one end, all in image coordinates from 0 to 1. The
 * fixture records the item's three signals in a single list, so a test can compare their order as
 * well as their points. Tests send mouse events to a real window and advance a manual clock
 * between moves, which makes the thinning independent of real time.
 */
#include "QuickEvents.h"

#include "core/ManualClock.h"
#include "ui/DrawingInputItem.h"

#include <gtest/gtest.h>

using namespace parlor;
using namespace parlor::test;

namespace
{

// A 200 x 100 drawing item over a 100 x 100 image (bars at x < 50 and x >= 150).
class DrawingInputItemTest : public testing::Test
{
protected:
    void SetUp() override
    {
        window.resize(200, 100);
        item = new DrawingInputItem(window.contentItem());
        item->setSize({ 200, 100 });
        // The square image is centred in the wide item and starts at x = 50, so a window point of
        // 110,50 becomes (110 - 50) / 100 = 0.6 and 50 / 100 = 0.5.
        item->setImageSize({ 100, 100 });
        item->setClock(&clock);
        QObject::connect(item, &DrawingInputItem::strokeBegan, [this](QPointF p) {
            calls.append({ "begin", p });
        });
        QObject::connect(item, &DrawingInputItem::strokeAppended, [this](QPointF p) {
            calls.append({ "append", p });
        });
        QObject::connect(item, &DrawingInputItem::strokeEnded, [this](QPointF p) {
            calls.append({ "end", p });
        });
        window.show();
        QCoreApplication::processEvents();
    }

    struct Call {
        QString what;
        QPointF point;
        // QPointF compares approximately, so rounding in the mapped coordinates does not upset the
        // comparison.
        bool operator==(const Call&) const = default;
    };

    // Declared before the window, so it is destroyed after the window and the item that was given
    // its address.
    ManualClock clock;
    QQuickWindow window;
    DrawingInputItem* item = nullptr;
    QList<Call> calls;
};

TEST_F(DrawingInputItemTest, AStrokeIsBegunAppendedAndEnded)
{
    press(window, { 100, 50 });
    clock.advance(0.001);
    move(window, { 110, 50 }, Qt::LeftButton); // the first point after the start always passes
    clock.advance(0.010);
    move(window, { 120, 50 }, Qt::LeftButton); // 0.010 s later: dropped
    clock.advance(0.010);
    // This is 0.020 s after the last kept point but only 0.010 s after the dropped one, so its
    // arrival shows that the interval runs from the last kept point.
    move(window, { 130, 50 }, Qt::LeftButton);
    release(window, { 140, 50 });
    EXPECT_EQ(calls,
        (QList<Call> { { "begin", { 0.5, 0.5 } }, { "append", { 0.6, 0.5 } }, { "append", { 0.8, 0.5 } },
            { "end", { 0.9, 0.5 } } }));
    EXPECT_FALSE(item->isDrawing());
}

TEST_F(DrawingInputItemTest, APressBesideTheImageOrWithTheRightButtonDrawsNothing)
{
    // The press lands in the left bar, so moving onto the image afterwards must not begin a
    // stroke.
    press(window, { 20, 50 });
    move(window, { 100, 50 }, Qt::LeftButton);
    release(window, { 100, 50 });
    press(window, { 100, 50 }, Qt::RightButton);
    move(window, { 110, 50 }, Qt::RightButton);
    release(window, { 110, 50 }, Qt::RightButton);
    EXPECT_TRUE(calls.isEmpty());
}

// The design left a stroke released outside the image open: it never ended.
TEST_F(DrawingInputItemTest, AStrokeReleasedOutsideTheImageEndsAtItsEdge)
{
    press(window, { 100, 50 });
    clock.advance(0.02);
    move(window, { 120, 50 }, Qt::LeftButton);
    clock.advance(0.02);
    move(window, { 180, 50 }, Qt::LeftButton); // over the right bar: no point
    release(window, { 190, 50 });
    // Guards the indexing below: begin, one append and the end, with nothing from the move over
    // the bar.
    ASSERT_EQ(calls.size(), 3);
    EXPECT_EQ(calls[1], (Call { "append", { 0.7, 0.5 } }));
    EXPECT_EQ(calls[2].what, QStringLiteral("end"));
    EXPECT_GT(calls[2].point.x(), 0.9999);
    EXPECT_DOUBLE_EQ(calls[2].point.y(), 0.5);
}

TEST_F(DrawingInputItemTest, LosingTheMouseEndsTheStroke)
{
    press(window, { 100, 50 });
    clock.advance(0.02);
    move(window, { 75, 25 }, Qt::LeftButton);
    // No release position exists here, so the stroke ends at its last point, 0.25,0.25.
    item->ungrabMouse();
    EXPECT_EQ(calls,
        (QList<Call> { { "begin", { 0.5, 0.5 } }, { "append", { 0.25, 0.25 } }, { "end", { 0.25, 0.25 } } }));
    // The late release must not end the stroke a second time.
    release(window, { 75, 25 });
    EXPECT_EQ(calls.size(), 3);
}

} // namespace
