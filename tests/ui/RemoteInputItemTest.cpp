/*
 * Drives the item with synthetic mouse, wheel, key, focus and drag events sent through a real
 * window, then compares what it emits with the exact payloads expected. The fixture connects the
 * item's signals before any test runs, so sent lists payloads in the order they went out, and
 * tests clear it between phases. Event positions are window pixels, while expected positions are
 * fractions of the image. Time moves only when a test advances the manual clock, which makes the
 * limit on pointer moves repeatable. The clipboard and the diagnostic log outlive a single test,
 * so the first is cleared after each and the second is only searched.
 */
#include "QuickEvents.h"

#include "core/ManualClock.h"
#include "diagnostics/ViewerDiagnosticLog.h"
#include "ui/InputEvents.h"
#include "ui/RemoteInputItem.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QMimeData>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace parlor;
using namespace parlor::test;

namespace
{

// Both Alt keys arrive as Qt::Key_Alt, so the scan code is what tells the left one from the right
// one.
constexpr quint32 scanA = 38, scanV = 55, leftShift = 50, leftControl = 37, leftAlt = 64, rightAlt = 108;

// The point is a fraction of the image, not a window position: window (100, 50) is (100 - 50) /
// 100 across and 50 / 100 down, so (0.5, 0.5).
InputPayload down(QPointF p, const char* button = "left")
{
    return mouseButtonInput(InputEventType::mouseDown, p, QString::fromLatin1(button));
}
InputPayload up(QPointF p, const char* button = "left")
{
    return mouseButtonInput(InputEventType::mouseUp, p, QString::fromLatin1(button));
}
// KeyFlags are written in the order Alt, Control, Shift throughout these tests; leaving them out
// expects an event with no modifier.
InputPayload key(const char* type, int code, KeyFlags flags = {})
{
    return keyInput(QLatin1StringView(type), code, flags);
}

// A 200 x 100 input item over a 100 x 100 image: the image is the centred square from x 50 to
// 150, with letterbox bars left and right.
class RemoteInputItemTest : public testing::Test
{
protected:
    void SetUp() override
    {
        // Window and item must be the same size with the item at the origin, since the tests use
        // window coordinates as item coordinates.
        window.resize(200, 100);
        item = new RemoteInputItem(window.contentItem());
        item->setSize({ 200, 100 });
        item->setImageSize({ 100, 100 });
        item->setClock(&clock);
        QObject::connect(item, &RemoteInputItem::input, [this](const InputPayload& p) { sent.append(p); });
        QObject::connect(
            item, &RemoteInputItem::filesPasted, [this](const QList<QUrl>& urls) { pasted = urls; });
        QObject::connect(
            item, &RemoteInputItem::filesDropped, [this](const QList<QUrl>& urls, QPointF point) {
                dropped = urls;
                dropPoint = point;
            });
        window.show();
        window.requestActivate();
        // Lets the show and activation events arrive before the item asks for focus, because key
        // events go to the window's active focus item.
        QCoreApplication::processEvents();
        item->forceActiveFocus();
    }
    // The clipboard belongs to the whole application: files left on it would turn the next test's
    // Ctrl+V into a file paste.
    void TearDown() override { QGuiApplication::clipboard()->clear(); }

    QString logText() { return ViewerDiagnosticLog::shared().reportText(); }

    // Declared before the window and so destroyed after it, because the item in the window is
    // given a pointer to this clock.
    ManualClock clock;
    QQuickWindow window;
    // Owned by the window's content item, its parent, so the fixture does not delete it.
    RemoteInputItem* item = nullptr;
    QList<InputPayload> sent;
    QList<QUrl> pasted;
    QList<QUrl> dropped;
    QPointF dropPoint;
};

TEST_F(RemoteInputItemTest, ClicksOnTheImageBecomeNormalisedButtonEvents)
{
    // Moves the focus away from the item first; otherwise the focus check below would pass without
    // the click doing anything.
    auto* other = new QQuickItem(window.contentItem());
    other->forceActiveFocus();
    press(window, { 100, 50 });
    release(window, { 100, 50 });
    EXPECT_TRUE(item->hasActiveFocus()) << "a click takes the keyboard focus";
    // The image's top left corner belongs to the image and maps to exactly (0, 0).
    press(window, { 50, 0 }, Qt::RightButton);
    release(window, { 50, 0 }, Qt::RightButton);
    press(window, { 75, 25 }, Qt::MiddleButton);
    release(window, { 75, 25 }, Qt::MiddleButton);
    // The back button has no name of its own in the payload and goes out as "middle", which is why
    // the middle pair appears twice below.
    press(window, { 75, 25 }, Qt::BackButton);
    release(window, { 75, 25 }, Qt::BackButton);
    EXPECT_EQ(sent,
        (QList<InputPayload> { down({ 0.5, 0.5 }), up({ 0.5, 0.5 }), down({ 0, 0 }, "right"),
            up({ 0, 0 }, "right"), down({ 0.25, 0.25 }, "middle"), up({ 0.25, 0.25 }, "middle"),
            down({ 0.25, 0.25 }, "middle"), up({ 0.25, 0.25 }, "middle") }));
}

TEST_F(RemoteInputItemTest, APressInTheLetterboxSendsNothing)
{
    // A tenth of a pixel left of the image edge at x 50, so the position must not be rounded
    // before the hit test.
    press(window, { 49.9, 50 });
    release(window, { 49.9, 50 });
    press(window, { 20, 50 });
    // Longer than the gap enforced between pointer moves; without it the move could be dropped by
    // the limit and the test would prove nothing.
    clock.advance(0.02);
    move(window, { 100, 50 }, Qt::LeftButton);
    release(window, { 100, 50 });
    EXPECT_EQ(sent, QList<InputPayload> { mouseMoveInput({ 0.5, 0.5 }) })
        << "a drag from the bar into the image moves the remote pointer but presses nothing";
}

// The design let a button pressed over the image and released outside it stay down on the
// remote computer.
TEST_F(RemoteInputItemTest, AButtonPressedOnTheImageIsAlwaysReleasedThere)
{
    press(window, { 100, 50 });
    clock.advance(0.02);
    move(window, { 10, 50 }, Qt::LeftButton); // over the left bar
    release(window, { 10, 50 });
    ASSERT_EQ(sent.size(), 3);
    // (10 - 50) / 100 is -0.4, which is clamped to 0.
    EXPECT_EQ(sent[1], mouseMoveInput({ 0, 0.5 })) << "the held pointer is clamped to the image edge";
    EXPECT_EQ(sent[2], up({ 0, 0.5 }));

    sent.clear();
    press(window, { 140, 90 }, Qt::RightButton);
    release(window, { 400, 300 }, Qt::RightButton); // outside the view
    ASSERT_EQ(sent.size(), 2);
    EXPECT_EQ(sent[1].eventType, QStringLiteral("mouse_up"));
    EXPECT_EQ(sent[1].button, QStringLiteral("right"));
    // The far edge is clamped to just under 1: x would be (400 - 50) / 100 = 3.5 and y 3.0.
    // Positions thus run from 0 inclusive to 1 exclusive.
    EXPECT_GT(sent[1].x, 0.9999);
    EXPECT_LT(sent[1].x, 1.0);
    EXPECT_GT(sent[1].y, 0.9999);
    EXPECT_LT(sent[1].y, 1.0);
}

TEST_F(RemoteInputItemTest, LosingTheMouseGrabReleasesTheHeldButtons)
{
    press(window, { 100, 50 });
    press(window, { 100, 50 }, Qt::RightButton, Qt::LeftButton);
    // Qt takes the grab away like this when another item claims the mouse, and the real releases
    // may then never reach this item. It has to send the releases itself, at the last known point.
    item->ungrabMouse();
    EXPECT_EQ(sent,
        (QList<InputPayload> {
            down({ 0.5, 0.5 }), down({ 0.5, 0.5 }, "right"), up({ 0.5, 0.5 }), up({ 0.5, 0.5 }, "right") }));
    sent.clear();
    // The physical releases still arrive late here and must not produce a second "mouse_up".
    release(window, { 100, 50 }, Qt::RightButton, Qt::LeftButton);
    release(window, { 100, 50 });
    EXPECT_TRUE(sent.isEmpty()) << "each button goes up once";
}

TEST_F(RemoteInputItemTest, PointerMovesAreThrottledAndStillMovesIgnored)
{
    // 100 moves at 1 kHz over 0.1 s.
    for (int i = 0; i < 100; ++i) {
        move(window, { 60.0 + i * 0.5, 50 });
        clock.advance(0.001);
    }
    // If the first move goes out at once, 7 sends in these 100 ms mean one every 15 ms and 5 mean
    // one every 24 ms. Each step moves half a pixel and stays on the image, so only the time limit
    // can hold moves back.
    ASSERT_GE(sent.size(), 5);
    EXPECT_LE(sent.size(), 7);
    for (const InputPayload& p : sent)
        EXPECT_EQ(p.eventType, QStringLiteral("mouse_move"));

    sent.clear();
    // A full second rules out the time limit, so silence here can only come from the unchanged
    // position.
    clock.advance(1);
    move(window, { 60.0 + 99 * 0.5, 50 }); // where the pointer already is
    EXPECT_TRUE(sent.isEmpty());
    move(window, { 20, 50 }); // over the bar
    EXPECT_TRUE(sent.isEmpty());
}

TEST_F(RemoteInputItemTest, WheelSendsWholeNotchesOverTheImageOnly)
{
    // Two half notches of 60 add up to one event of 120; the first alone sends nothing.
    wheel(window, { 100, 50 }, { 0, 60 });
    wheel(window, { 100, 50 }, { 0, 60 });
    wheel(window, { 20, 50 }, { 0, 120 }); // over the bar: ignored, remainder untouched
    // With no angle delta the pixel delta counts instead: 25 pixels make two whole notches, sent
    // as a single 240. The 10 pixels back that follow do not complete a notch, and horizontal
    // scrolling is not sent.
    wheel(window, { 100, 50 }, { 0, 0 }, { 0, 25 });
    wheel(window, { 100, 50 }, { 0, 0 }, { 0, -10 });
    wheel(window, { 100, 50 }, { 120, 0 }); // horizontal
    EXPECT_EQ(sent,
        (QList<InputPayload> { mouseWheelInput({ 0.5, 0.5 }, 120), mouseWheelInput({ 0.5, 0.5 }, 240) }));
}

TEST_F(RemoteInputItemTest, KeysCarryTheirVirtualCodeAndFlags)
{
    keyDown(window, { Qt::Key_A, scanA, "A", Qt::ShiftModifier });
    // Repeated presses are forwarded, but a repeated release is not, as the key is still held; the
    // three A payloads below come from four events.
    keyDown(window, { Qt::Key_A, scanA, "A", Qt::ShiftModifier, true });
    keyUp(window, { Qt::Key_A, scanA, "A", Qt::ShiftModifier, true }); // auto-repeat release
    keyUp(window, { Qt::Key_A, scanA, "A", Qt::ShiftModifier });
    // F13 produces no payload at all, so nothing for it appears in the expected list.
    keyDown(window, { Qt::Key_F13, 191 });
    keyDown(window, { Qt::Key_Tab, 23, "\t" });
    const KeyFlags shift { false, false, true };
    EXPECT_EQ(sent,
        (QList<InputPayload> { key("key_down", 0x41, shift), key("key_down", 0x41, shift),
            key("key_up", 0x41, shift), key("key_down", 0x09) }));
    EXPECT_TRUE(item->hasActiveFocus()) << "Tab goes to the remote computer, not to the next item";
}

// A key held while the view loses focus would repeat on the remote computer for good.
TEST_F(RemoteInputItemTest, FocusLossReleasesEveryKeyDownOnTheRemote)
{
    const KeyFlags shift { false, false, true }, both { false, true, true };
    keyDown(window, { Qt::Key_Shift, leftShift, {}, Qt::ShiftModifier });
    keyDown(window, { Qt::Key_Control, leftControl, {}, Qt::ShiftModifier | Qt::ControlModifier });
    EXPECT_TRUE(sent.isEmpty()) << "a modifier waits for what it modifies";
    // The text is the control character for Ctrl+A, yet the payload must carry 0x41, so the code
    // cannot be taken from the text. This key also brings out the waiting Shift (16) and Control
    // (17), in the order they were pressed.
    keyDown(window, { Qt::Key_A, scanA, "\x01", Qt::ShiftModifier | Qt::ControlModifier });
    keyDown(window, { Qt::Key_F5, 71, {}, Qt::ShiftModifier | Qt::ControlModifier });
    keyUp(window, { Qt::Key_A, scanA, "\x01", Qt::ShiftModifier | Qt::ControlModifier });
    auto* other = new QQuickItem(window.contentItem());
    other->forceActiveFocus();
    // A was already released by hand, so focus loss adds only F5, then the two modifiers. Those
    // last releases carry no flags although Shift and Control were still held.
    EXPECT_EQ(sent,
        (QList<InputPayload> { key("key_down", 16, shift), key("key_down", 17, both),
            key("key_down", 0x41, both), key("key_down", 0x74, both), key("key_up", 0x41, both),
            key("key_up", 0x74), key("key_up", 16), key("key_up", 17) }));

    sent.clear();
    item->forceActiveFocus();
    keyUp(window, { Qt::Key_F5, 71 });
    keyUp(window, { Qt::Key_Control, leftControl, {}, Qt::ShiftModifier });
    // Sent to the window rather than the item: losing the whole window's focus is a separate path
    // from another item taking it, and must find nothing left to release.
    QFocusEvent focusOut(QEvent::FocusOut, Qt::ActiveWindowFocusReason);
    QCoreApplication::sendEvent(&window, &focusOut);
    EXPECT_TRUE(sent.isEmpty()) << "nothing is released twice";
}

// The design sent "key_down" again for one Option released while the other was held, and kept a
// held Option down on the remote after focus loss.
TEST_F(RemoteInputItemTest, EachAltKeyIsReleasedAndNoneOutlivesTheWindowFocus)
{
    keyDown(window, { Qt::Key_Alt, rightAlt, {}, Qt::AltModifier });
    keyUp(window, { Qt::Key_Alt, rightAlt, {}, Qt::AltModifier });
    // An Alt tapped alone still reaches the remote as a press and a release. The release has no
    // Alt flag even though the Qt event carries AltModifier.
    EXPECT_EQ(sent, (QList<InputPayload> { key("key_down", 21, { true, false, false }), key("key_up", 21) }));

    sent.clear();
    keyDown(window, { Qt::Key_Alt, leftAlt, {}, Qt::AltModifier });
    keyDown(window, { Qt::Key_Alt, rightAlt, {}, Qt::AltModifier });
    press(window, { 100, 50 });
    keyUp(window, { Qt::Key_Alt, leftAlt, {}, Qt::AltModifier });
    QFocusEvent focusOut(QEvent::FocusOut, Qt::ActiveWindowFocusReason);
    QCoreApplication::sendEvent(&window, &focusOut);
    // Flags follow the keys still held: releasing left Alt (18) keeps the Alt flag because right
    // Alt (21) is down, and the release on focus loss clears it. Both Alt presses come before the
    // click they modify.
    EXPECT_EQ(sent,
        (QList<InputPayload> { key("key_down", 18, { true, false, false }),
            key("key_down", 21, { true, false, false }), down({ 0.5, 0.5 }),
            key("key_up", 18, { true, false, false }), key("key_up", 21) }));
}

TEST_F(RemoteInputItemTest, CtrlVWithLocalFilesSendsTheFilesInsteadOfTheKey)
{
    QTemporaryDir dir;
    // Allocated on the heap because the clipboard takes ownership of it.
    auto* mime = new QMimeData;
    // One path that was never created and one folder: both count as local files, so the item does
    // not require a file to exist.
    const QList<QUrl> files { QUrl::fromLocalFile(dir.filePath("a.txt")), QUrl::fromLocalFile(dir.path()) };
    mime->setUrls(files);
    QGuiApplication::clipboard()->setMimeData(mime);

    keyDown(window, { Qt::Key_V, scanV, "\x16", Qt::ControlModifier });
    EXPECT_EQ(pasted, files);
    EXPECT_TRUE(sent.isEmpty());
    EXPECT_TRUE(logText().contains(QStringLiteral("|FILE|paste_received files=2")));
}

TEST_F(RemoteInputItemTest, CtrlVWithTextOrWebLinksReachesTheRemoteAsAKey)
{
    const KeyFlags control { false, true, false };
    QGuiApplication::clipboard()->setText(QStringLiteral("some text"));
    keyDown(window, { Qt::Key_V, scanV, "\x16", Qt::ControlModifier });

    // The design started a file transfer for any URL; a copied web link must paste as text.
    auto* mime = new QMimeData;
    // Links and text together, as a browser copies them; the presence of URLs alone must not
    // divert the key.
    mime->setUrls({ QUrl(QStringLiteral("https://example.com/page")) });
    mime->setText(QStringLiteral("https://example.com/page"));
    QGuiApplication::clipboard()->setMimeData(mime);
    keyDown(window, { Qt::Key_V, scanV, "\x16", Qt::ControlModifier });

    EXPECT_TRUE(pasted.isEmpty());
    EXPECT_EQ(sent, (QList<InputPayload> { key("key_down", 0x56, control), key("key_down", 0x56, control) }));
}

TEST_F(RemoteInputItemTest, DroppedFilesArriveWithTheNormalisedPoint)
{
    QTemporaryDir dir;
    QMimeData files;
    files.setUrls({ QUrl::fromLocalFile(dir.filePath("report.pdf")) });
    // Starts as the opposite of the expected value, so the check below fails unless the drag
    // really sets it.
    bool entered = false;
    EXPECT_TRUE(dragAndDrop(window, { 100, 50 }, files, &entered));
    EXPECT_TRUE(entered);
    EXPECT_EQ(dropped, files.urls());
    EXPECT_EQ(dropPoint, QPointF(0.5, 0.5));
    EXPECT_TRUE(logText().contains(QStringLiteral("|FILE|drop_received files=1 x=0.5000 y=0.5000")));
    EXPECT_TRUE(sent.isEmpty());
}

TEST_F(RemoteInputItemTest, DropsOutsideTheImageOrWithoutFilesAreRefused)
{
    QTemporaryDir dir;
    QMimeData files;
    files.setUrls({ QUrl::fromLocalFile(dir.filePath("report.pdf")) });
    // The files are acceptable here; only the position over the left bar causes the refusal.
    EXPECT_FALSE(dragAndDrop(window, { 20, 50 }, files));

    QMimeData links;
    links.setUrls({ QUrl(QStringLiteral("https://example.com/")) });
    bool entered = true;
    // Over the image, but a web link is not a local file, so it is already refused when the drag
    // enters.
    EXPECT_FALSE(dragAndDrop(window, { 100, 50 }, links, &entered));
    EXPECT_FALSE(entered);

    QMimeData text;
    text.setText(QStringLiteral("hello"));
    EXPECT_FALSE(dragAndDrop(window, { 100, 50 }, text));
    EXPECT_TRUE(dropped.isEmpty());
}

} // namespace
