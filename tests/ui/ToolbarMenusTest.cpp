/*
 * Tests the session toolbar's menus from the outside: mouse and key events go to an offscreen
 * window, and the results are read from QML properties and from the model. Each menu is tied to a
 * boolean flag on the root item, so a test can open one by its button or by the flag and can tell
 * from the flag whether it closed. The helpers scroll a button into view, click it and list a
 * menu's visible rows. Where a state would need a real peer, such as monitors, a session code or
 * the end of support, test seams put it into the model directly. After an input, settle lets the
 * interface catch up before anything is read.
 */
#include "ContentViewHost.h"
#include "QuickEvents.h"

#include "model/ChatController.h"
#include "model/ControllerTestSeams.h"
#include "model/DrawingController.h"
#include "model/ModelTestSupport.h"
#include "ui/ToolbarMenuActions.h"
#include "video/FrameMailbox.h"

#include <QQmlComponent>
#include <QQuickItem>

#include <algorithm>
#include <cmath>
#include <functional>

#include <gtest/gtest.h>

using namespace parlor;
using namespace parlor::test;

namespace
{

// The toolbar's popovers over a model in a support session without a network, clicked with
// real mouse events in the offscreen window.
class ToolbarMenusTest : public SupportScreenTest
{
protected:
    // A name the root does not have gives an invalid variant, which also reads as false, so the
    // names must match the QML exactly.
    bool flag(const char* name) const { return root->property(name).toBool(); }

    // Opens a menu through its toolbar button; the popover then.
    QObject* open(const char* button, const char* menu)
    {
        // Scrolling comes first: a click is sent to the button's place in the window, and a button
        // beyond the edge would not receive it.
        scrollTo(find(button));
        clickOn(find(button));
        settle();
        auto* popover = root->findChild<QObject*>(QString::fromLatin1(menu));
        // A failed check does not stop the test here, because the function returns a value; the
        // caller gets the popover as it was found.
        EXPECT_TRUE(popover && popover->property("opened").toBool()) << menu << " did not open";
        return popover;
    }

    // The toolbar does not fit 800 px: its far buttons are scrolled into view as a user would.
    void scrollTo(QQuickItem* button)
    {
        auto* scroller = find("toolbarScroller");
        ASSERT_TRUE(scroller);
        const double maxOffset = scroller->property("contentWidth").toDouble() - scroller->width();
        // Leaves 10 px before the button but stays within the scroll range. With content 1000 wide
        // in 800, the limit is 200: a button at 500 asks for 490 and gets 200, one at 5 asks for
        // -5 and gets 0. The inner max keeps the upper bound from going below the lower one when
        // the whole toolbar fits.
        scroller->setProperty("contentX", std::clamp(button->x() - 10, 0.0, std::max(0.0, maxOffset)));
        settle();
    }

    // Clicks the centre of an item with a move, a press and a release. The assertions leave only
    // this helper, so after a missing or hidden item the test itself goes on, marked as failed.
    void clickOn(QQuickItem* item)
    {
        ASSERT_TRUE(item);
        ASSERT_TRUE(item->isVisible()) << item->objectName().toStdString() << " is not shown";
        const QPointF centre = item->mapToScene(QPointF(item->width() / 2, item->height() / 2));
        move(window, centre);
        press(window, centre);
        release(window, centre);
        settle();
    }

    // The names of the shown rows of a menu (dividers as "-"), top to bottom.
    QStringList shownRows(QObject* popover) const
    {
        auto* frame = popover->property("contentItem").value<QQuickItem*>();
        // The rows are the children of the frame's first child, so this depends on how the menu
        // frame is nested.
        auto* column = frame->childItems().value(0);
        QStringList rows;
        for (QQuickItem* item : column->childItems()) {
            if (!item->isVisible())
                continue;
            // A divider is recognised only by its empty object name; a row without a name would be
            // listed as one too.
            rows << (item->objectName().isEmpty() ? QStringLiteral("-") : item->objectName());
        }
        return rows;
    }

    QString rowText(const char* name) const { return find(name)->property("text").toString(); }
    // Whether the row is marked as the chosen one.
    bool isCurrent(const char* name) const { return find(name)->property("current").toBool(); }
    // The text for a key in the language the model uses at that moment, so expectations follow a
    // change of language.
    QString L(const char* key) const { return model->localized(QString::fromLatin1(key)); }
};

TEST_F(ToolbarMenusTest, AMenuFrameIsAtLeast190WideAndHugsOneRow)
{
    // The frame is made alone from inline QML, outside the toolbar, so only its own implicit size
    // is measured.
    QQmlComponent component(&engine);
    component.setData("import ParlorvineUi\nMenuFrame { MenuRow { text: \"Short\" } }", QUrl());
    std::unique_ptr<QQuickItem> frame(qobject_cast<QQuickItem*>(component.create()));
    ASSERT_TRUE(frame) << component.errorString().toStdString();
    EXPECT_EQ(frame->implicitWidth(), 190);
    EXPECT_EQ(frame->implicitHeight(), 28 + 16) << "one row and 8 px around it";

    // Sixty wide letters need more than the minimum, which shows that 190 is a lower bound and not
    // a fixed width.
    component.setData(
        "import ParlorvineUi\nMenuFrame { MenuRow { current: true; text: \"" + QByteArray(60, 'W') + "\" } }",
        QUrl());
    std::unique_ptr<QQuickItem> wide(qobject_cast<QQuickItem*>(component.create()));
    ASSERT_TRUE(wide);
    EXPECT_GT(wide->implicitWidth(), 190);
    // Goes from the frame to its column, to the first row, to that row's label.
    auto* label
        = wide->childItems().value(0)->childItems().value(0)->property("contentItem").value<QQuickItem*>();
    // The tick of a current row is part of its text, so it can be read from the label.
    EXPECT_TRUE(label->property("text").toString().startsWith(QStringLiteral("\u2713 ")));
}

TEST_F(ToolbarMenusTest, TheViewStateStartsClosedAndEmpty)
{
    for (const char* name : { "showsInputMenu", "showsPowerMenu", "showsDisplayMenu", "showsDrawingMenu",
             "showsAudioMenu", "showsParticipantsMenu" })
        EXPECT_FALSE(flag(name)) << name;
    EXPECT_EQ(root->property("selectedSystemInfoTab").toString(), QStringLiteral("summary"));
    EXPECT_EQ(root->property("chatDraft").toString(), QString());
    EXPECT_FALSE(root->property("pendingRemoteFolderDownload").isValid());
    EXPECT_TRUE(flag("usesAutomaticZoom"));
    // The manual zoom already has a value while the automatic one is in use; it waits until the
    // user turns to it.
    EXPECT_EQ(root->property("zoomPercent").toDouble(), 100);
    EXPECT_FALSE(root->property("pendingPowerAction").isValid());
}

// The link works in both directions: however the menu is closed, the flag is cleared, and setting
// the flag opens the menu without its button.
TEST_F(ToolbarMenusTest, AMenuFollowsItsFlagBothWays)
{
    QObject* menu = open("inputMenuButton", "inputMenu");
    EXPECT_TRUE(flag("showsInputMenu"));
    // Its button again closes it (and does not reopen it at once).
    clickOn(find("inputMenuButton"));
    EXPECT_FALSE(flag("showsInputMenu"));
    // The popover itself is checked as well, since a cleared flag alone would not show that the
    // menu went away.
    EXPECT_FALSE(menu->property("visible").toBool());

    open("inputMenuButton", "inputMenu");
    keyDown(window, { Qt::Key_Escape, 9 });
    settle();
    EXPECT_FALSE(flag("showsInputMenu")) << "Escape clears the flag";

    open("inputMenuButton", "inputMenu");
    // A point outside the menu, so the press has to be taken as one beside it.
    const QPointF elsewhere(400, 400);
    press(window, elsewhere);
    release(window, elsewhere);
    settle();
    EXPECT_FALSE(flag("showsInputMenu")) << "a press elsewhere clears the flag";

    root->setProperty("showsInputMenu", true);
    settle();
    EXPECT_TRUE(menu->property("opened").toBool()) << "the flag opens it";
}

// Keys go back to the remote screen once a menu closes, however it closes.
TEST_F(ToolbarMenusTest, TheRemoteScreenGetsTheKeysBackAfterAMenu)
{
    // The remote screen is given a picture first, so that its input surface is there to hold the
    // focus.
    QImage frame(320, 200, QImage::Format_RGB32);
    frame.fill(Qt::darkCyan);
    model->setRemoteFrame(frame);
    settle();
    auto* surface = find("remoteInputSurface");
    ASSERT_TRUE(surface);
    for (const char* how : { "escape", "row" }) {
        // The focus is put on the surface again in each round; the final check then speaks of this
        // menu only and not of what the previous round left behind.
        surface->forceActiveFocus();
        open("inputMenuButton", "inputMenu");
        // Made into a std::string because comparing two const char pointers would compare
        // addresses, not letters.
        if (std::string(how) == "escape")
            keyDown(window, { Qt::Key_Escape, 9 });
        else
            clickOn(find("inputMenuWindowsKey"));
        settle();
        EXPECT_FALSE(flag("showsInputMenu")) << how;
        EXPECT_TRUE(surface->hasActiveFocus()) << "after closing by " << how;
    }
}

TEST_F(ToolbarMenusTest, TheWindowsRowsDependOnTheExactPlatformWord)
{
    // Only the exact word "macos" removes the three Windows rows and the divider after them. An
    // empty platform and "MacOS" both keep them, so the comparison is case-sensitive and an
    // unknown platform is treated like Windows.
    const struct {
        const char* platform;
        QStringList rows;
    } cases[] = {
        { "macos",
            { "inputMenuClipboard", "-", "inputMenuSendFiles", "inputMenuBrowseFiles", "-",
                "inputMenuReceivedFiles" } },
        { "",
            { "inputMenuWindowsKey", "inputMenuWindowsRun", "inputMenuSecureAttention", "-",
                "inputMenuClipboard", "-", "inputMenuSendFiles", "inputMenuBrowseFiles", "-",
                "inputMenuReceivedFiles" } },
        { "MacOS",
            { "inputMenuWindowsKey", "inputMenuWindowsRun", "inputMenuSecureAttention", "-",
                "inputMenuClipboard", "-", "inputMenuSendFiles", "inputMenuBrowseFiles", "-",
                "inputMenuReceivedFiles" } },
    };
    // Opened once and left open, so the rows must follow the platform while the menu is on screen.
    QObject* input = open("inputMenuButton", "inputMenu");
    for (const auto& c : cases) {
        model->setRemotePlatform(QString::fromLatin1(c.platform));
        settle();
        EXPECT_EQ(shownRows(input), c.rows) << "input menu for \"" << c.platform << "\"";
    }
}

TEST_F(ToolbarMenusTest, TheShortcutsAreBareKeyCodesInPressOrder)
{
    // Turns each event into "type code" so a whole sequence compares as one list, and checks on
    // the way that no modifier or mouse field is filled in.
    auto described = [](const QList<InputPayload>& events) {
        QStringList out;
        for (const auto& e : events) {
            out << e.eventType + QLatin1Char(' ') + QString::number(e.keyCode);
            EXPECT_FALSE(e.alt || e.control || e.shift) << "no modifier flag, not even for the Windows key";
            EXPECT_FALSE(e.button.has_value());
            EXPECT_EQ(e.x, 0);
            EXPECT_EQ(e.delta, 0);
        }
        return out;
    };
    EXPECT_EQ(described(ToolbarMenuActions::windowsKeyEvents()), QStringList({ "key_down 91", "key_up 91" }));
    // The second key goes down and up while the first is still held; releasing them in another
    // order would send two separate keys instead of a combination.
    EXPECT_EQ(described(ToolbarMenuActions::windowsRunEvents()),
        QStringList({ "key_down 91", "key_down 82", "key_up 82", "key_up 91" }));
}

TEST_F(ToolbarMenusTest, ActionRowsCloseTheInputMenuAndTheClipboardRowKeepsItOpen)
{
    open("inputMenuButton", "inputMenu");
    // The test only relies on the value being flipped, so it does not depend on how the setting
    // starts.
    const bool before = model->clipboard()->bidirectionalClipboardEnabled();
    const QString title = rowText("inputMenuClipboard");
    clickOn(find("inputMenuClipboard"));
    EXPECT_EQ(model->clipboard()->bidirectionalClipboardEnabled(), !before);
    EXPECT_TRUE(flag("showsInputMenu"));
    EXPECT_NE(rowText("inputMenuClipboard"), title) << "the title follows the new value";

    for (const char* row : { "inputMenuWindowsKey", "inputMenuWindowsRun", "inputMenuSecureAttention",
             "inputMenuBrowseFiles" }) {
        // In the first round the menu is still open from the clipboard row. Its button works as a
        // toggle, so clicking it then would close the menu instead of opening it.
        if (!flag("showsInputMenu"))
            open("inputMenuButton", "inputMenu");
        clickOn(find(row));
        EXPECT_FALSE(flag("showsInputMenu")) << row;
        // These rows act at once, unlike those of the power menu, which leave an action pending
        // until it is confirmed.
        EXPECT_FALSE(root->property("pendingPowerAction").isValid()) << row << ": no confirmation";
    }
    EXPECT_TRUE(model->remoteFiles()->showsRemoteFileBrowser()) << "the browse row reached the model";
}

// From the keyboard a menu's rows took the focus without a ring, Return passed them by, and the
// button lost its ring when the menu closed: in both languages, narrow and wide, Space on each
// menu button opens its menu with its first row ringed, Tab rings a row inside it, Escape closes
// it and gives the ring back to the button; Return and Enter pick the ringed row.
TEST_F(ToolbarMenusTest, EachMenuIsWalkedFromTheKeyboard)
{
    // A full stroke, down and up, so a control that acts on either half responds.
    const auto pressKey = [&](int key, const QString& text = QString()) {
        keyDown(window, Key { key, 0, text });
        keyUp(window, Key { key, 0, text });
        settle();
    };
    // An item counts as ringed when one of its direct children has a "shown" property that is true
    // and is itself visible. Other children are passed over, since they have no such property.
    const auto ringShown = [](QQuickItem* item) {
        for (QQuickItem* child : item->childItems()) {
            if (child->property("shown").isValid() && child->isVisible() && child->property("shown").toBool())
                return true;
        }
        return false;
    };
    // The focus arrives as Tab brings it, also where the button had it already by other means.
    const auto ringButton = [&](QQuickItem* button) {
        // Giving the focus to an item that already has it changes nothing, so the Tab reason would
        // never reach the button. Dropping the focus first makes it a real change.
        if (QQuickItem* focused = window.activeFocusItem())
            focused->setFocus(false);
        button->forceActiveFocus(Qt::TabFocusReason);
        settle();
    };
    const struct {
        const char* button;
        const char* menu;
        const char* flag;
    } menus[] = {
        { "inputMenuButton", "inputMenu", "showsInputMenu" },
        { "powerMenuButton", "powerMenu", "showsPowerMenu" },
        { "displayMenuButton", "displayMenu", "showsDisplayMenu" },
        { "drawingMenuButton", "drawingMenu", "showsDrawingMenu" },
        { "audioMenuButton", "audioMenu", "showsAudioMenu" },
        { "participantsMenuButton", "participantsMenu", "showsParticipantsMenu" },
    };
    // Two languages times two window sizes times six menus; the text built in each round tells
    // which combination failed.
    for (const char* language : { "en", "ko" }) {
        QMetaObject::invokeMethod(root.get(), "setLanguage", Q_ARG(QVariant, QString::fromLatin1(language)));
        for (const QSize size : { QSize(760, 520), QSize(1400, 800) }) {
            // Both the window and the root item are resized, so the layout really is that of the
            // size named in the messages.
            window.resize(size);
            root->setSize(size);
            settle();
            for (const auto& m : menus) {
                const std::string what
                    = std::string(language) + ", " + std::to_string(size.width()) + " px, " + m.menu;
                QQuickItem* button = find(m.button);
                ASSERT_TRUE(button) << what;
                scrollTo(button);
                ringButton(button);
                ASSERT_TRUE(ringShown(button)) << what;
                pressKey(Qt::Key_Space, QStringLiteral(" "));
                auto* popover = root->findChild<QObject*>(QString::fromLatin1(m.menu));
                ASSERT_TRUE(popover) << what;
                ASSERT_TRUE(flag(m.flag)) << what << ": Space did not open it";
                // The flag is set as soon as the button works, but the popover may report itself
                // opened a little later, hence the wait.
                ASSERT_TRUE(waitUntil([&] { return popover->property("opened").toBool(); })) << what;
                auto* frame = popover->property("contentItem").value<QQuickItem*>();
                ASSERT_TRUE(frame) << what;
                // The same two checks run twice: right after opening, when a row must already have
                // the focus, and after one Tab, when the focus must still be on a row of this
                // menu.
                for (const char* step : { "opened", "Tab" }) {
                    if (std::string_view(step) == "Tab")
                        pressKey(Qt::Key_Tab);
                    QQuickItem* row = window.activeFocusItem();
                    // The frame is not its own ancestor, so the focus has to be on something
                    // inside it and not on the frame as a whole.
                    ASSERT_TRUE(row && frame->isAncestorOf(row))
                        << what << ", " << step << ": no row has the focus";
                    EXPECT_TRUE(ringShown(row)) << what << ", " << step << ": "
                                                << row->objectName().toStdString() << " shows no ring";
                }
                pressKey(Qt::Key_Escape);
                EXPECT_FALSE(flag(m.flag)) << what << ": Escape did not close it";
                // The very button that opened the menu must have the focus again, and its ring
                // with it; otherwise a keyboard user would lose the place on the toolbar.
                EXPECT_EQ(window.activeFocusItem(), button) << what << ": the focus did not come back";
                EXPECT_TRUE(ringShown(button)) << what << ": the button lost its ring";
            }
            // Both keys are tried on the power menu, because its first row leaves a trace that can
            // be read without a peer: the pending action.
            for (const int key : { Qt::Key_Return, Qt::Key_Enter }) {
                const std::string what = std::string(language) + ", " + std::to_string(size.width())
                    + " px, key " + std::to_string(key);
                QQuickItem* button = find("powerMenuButton");
                scrollTo(button);
                ringButton(button);
                pressKey(Qt::Key_Space, QStringLiteral(" "));
                ASSERT_TRUE(flag("showsPowerMenu")) << what;
                ASSERT_TRUE(window.activeFocusItem()) << what;
                // Makes sure of the row before the key is pressed, so that "restart" below can
                // only come from the ringed one.
                ASSERT_EQ(window.activeFocusItem()->objectName(), QStringLiteral("powerMenuRestart")) << what;
                pressKey(key, QStringLiteral("\r"));
                EXPECT_EQ(root->property("pendingPowerAction").toString(), QStringLiteral("restart")) << what;
                EXPECT_FALSE(flag("showsPowerMenu")) << what;
                // Closing the confirmation clears the pending action. Left in place, it would make
                // the next key appear to work even if it did nothing.
                QMetaObject::invokeMethod(
                    root->findChild<QObject*>(QStringLiteral("powerConfirmation")), "close");
                settle();
                ASSERT_FALSE(root->property("pendingPowerAction").isValid()) << what;
            }
        }
    }
}

// Return is the main key everywhere else: on a toolbar button that has the keys it does what Space
// does, a menu's button as much as a plain one.
TEST_F(ToolbarMenusTest, ReturnAndEnterWorkAFocusedToolbarButton)
{
    // For each button, how to tell that it worked and how to put things back. One opens a menu,
    // the other shows the chat, so both kinds of button are covered.
    const struct {
        const char* button;
        std::function<bool()> done;
        std::function<void()> undo;
    } buttons[] = {
        { "powerMenuButton", [&] { return flag("showsPowerMenu"); },
            [&] { root->setProperty("showsPowerMenu", false); } },
        { "chatButton", [&] { return model->chat()->showsSessionChat(); },
            [&] { model->chat()->setProperty("showsSessionChat", false); } },
    };
    for (const auto& b : buttons) {
        for (const int key : { Qt::Key_Return, Qt::Key_Enter }) {
            const std::string what = std::string(b.button) + ", key " + std::to_string(key);
            QQuickItem* button = find(b.button);
            ASSERT_TRUE(button) << what;
            scrollTo(button);
            button->forceActiveFocus(Qt::TabFocusReason);
            keyDown(window, Key { key, 36, QStringLiteral("\r") });
            keyUp(window, Key { key, 36, QStringLiteral("\r") });
            settle();
            EXPECT_TRUE(b.done()) << what << " did nothing";
            // Undone after every key, so that the second key starts from the closed state and its
            // effect can be seen.
            b.undo();
            settle();
        }
    }
}

TEST_F(ToolbarMenusTest, TheSafeModeRowIsNotForAMac)
{
    // The menu is opened before the platform is set, so its rows must change while it is shown.
    QObject* power = open("powerMenuButton", "powerMenu");
    model->setRemotePlatform(QStringLiteral("macos"));
    settle();
    // Only the safe restart row goes; the divider before the shutdown row stays in both cases.
    EXPECT_EQ(shownRows(power), QStringList({ "powerMenuRestart", "-", "powerMenuShutdown" }));
    model->setRemotePlatform(QStringLiteral("windows"));
    settle();
    EXPECT_EQ(shownRows(power),
        QStringList({ "powerMenuRestart", "powerMenuSafeRestart", "-", "powerMenuShutdown" }));
}

// Choosing a row does no more than record the action and show the confirmation. Closing the
// confirmation without an answer drops the action again.
TEST_F(ToolbarMenusTest, APowerRowOnlyAsksForConfirmation)
{
    open("powerMenuButton", "powerMenu");
    clickOn(find("powerMenuSafeRestart"));
    EXPECT_FALSE(flag("showsPowerMenu")) << "the menu is closed when the confirmation shows";
    // The word kept as pending is the one for the row clicked, here the second row, and not that
    // of the first.
    EXPECT_EQ(root->property("pendingPowerAction").toString(), QStringLiteral("safe_restart"));
    auto* confirmation = root->findChild<QObject*>(QStringLiteral("powerConfirmation"));
    EXPECT_TRUE(confirmation->property("visible").toBool());
    QMetaObject::invokeMethod(confirmation, "close");
    EXPECT_FALSE(root->property("pendingPowerAction").isValid());
}

TEST_F(ToolbarMenusTest, TheDisplayMenuZoomsAndOffersMonitorsOnlyWhenThereAreTwo)
{
    QObject* menu = open("displayMenuButton", "displayMenu");
    EXPECT_EQ(shownRows(menu).count(QStringLiteral("-")), 1);
    EXPECT_FALSE(find("displayMenuMonitors")->isVisible()) << "no screen information yet";
    // Two screens of 100 by 100 side by side: the second begins at x 100, which makes the whole
    // desktop 200 by 100 once both are reported.
    const MonitorInfoPayload primary { 0, true, 0, 0, 100, 100 };
    const MonitorInfoPayload second { 1, false, 100, 0, 100, 100 };
    MonitorsTestSeam::setDrawingScreenInfo(
        *model->monitors(), ScreenInfoPayload { 100, 100, std::nullopt, { primary } });
    settle();
    // One screen leaves nothing to choose between, so the row stays hidden until the second is
    // known.
    EXPECT_FALSE(find("displayMenuMonitors")->isVisible()) << "one monitor";
    MonitorsTestSeam::setDrawingScreenInfo(
        *model->monitors(), ScreenInfoPayload { 200, 100, std::nullopt, { primary, second } });
    settle();
    EXPECT_TRUE(find("displayMenuMonitors")->isVisible());
    EXPECT_EQ(rowText("displayMenuMonitors"), L("legacy.e095840ee50ff776"));
    // With a monitor detached, the same row carries another text.
    MonitorsTestSeam::setDetachedMonitorCount(*model->monitors(), 1);
    EXPECT_EQ(rowText("displayMenuMonitors"), L("legacy.93eb135ee694cc18"));

    // A key on the slider is a user's move: manual zoom at once, on the grid of 10.
    auto* slider = find("zoomSlider");
    slider->forceActiveFocus();
    keyDown(window, { Qt::Key_Right, 114 });
    keyUp(window, { Qt::Key_Right, 114 });
    settle();
    EXPECT_FALSE(flag("usesAutomaticZoom"));
    // One step from the starting 100 gives 110, and the value text and the toolbar button both
    // show it.
    EXPECT_EQ(root->property("zoomPercent").toDouble(), 110);
    EXPECT_EQ(find("zoomValueText")->property("text").toString(), QStringLiteral("110%"));
    EXPECT_EQ(find("displayMenuButton")->property("text").toString(),
        model->localizedFormat(QStringLiteral("display.zoom_percent"), { 110 }));
    EXPECT_TRUE(flag("showsDisplayMenu")) << "the slider leaves the menu open";
    // Far more presses than needed: from 110 it takes 19 steps to reach 300, and the rest must
    // have no effect.
    for (int i = 0; i < 40; ++i)
        keyDown(window, { Qt::Key_Right, 114 });
    EXPECT_EQ(root->property("zoomPercent").toDouble(), 300) << "the slider stops at 300";

    EXPECT_EQ(rowText("displayMenuAutomatic"), L("legacy.f96c4cad26a700ae"));
    clickOn(find("displayMenuAutomatic"));
    EXPECT_TRUE(flag("usesAutomaticZoom"));
    EXPECT_FALSE(flag("showsDisplayMenu"));
    EXPECT_EQ(root->property("zoomPercent").toDouble(), 300) << "the manual zoom is kept for later";
    open("displayMenuButton", "displayMenu");
    // Picking the row while it is already in force must leave the automatic zoom on.
    clickOn(find("displayMenuAutomatic"));
    EXPECT_TRUE(flag("usesAutomaticZoom")) << "not a toggle";
}

// While the image is fitted to the window the zoom line showed the stale manual zoom (100% or
// the last one chosen): it shows the zoom the fitted image is drawn at, in both languages and at
// the narrowest and a wide window, and a key on the slider starts the manual zoom from there.
TEST_F(ToolbarMenusTest, TheZoomLineShowsTheFittedZoomWhileFitting)
{
    QImage image(1920, 1080, QImage::Format_RGB32);
    image.fill(Qt::darkCyan);
    // The picture goes through the mailbox, and its size of 1920 by 1080 is what the expected fit
    // below is worked out from.
    model->frameMailbox()->post(image);
    // A value unlike any fitted zoom expected here, so a line that still showed the manual zoom
    // would be noticed.
    root->setProperty("zoomPercent", 220); // a manual zoom chosen earlier
    for (const char* language : { "en", "ko" }) {
        QMetaObject::invokeMethod(root.get(), "setLanguage", Q_ARG(QVariant, QString::fromLatin1(language)));
        for (const int width : { 760, 1400 }) {
            const std::string what = std::string(language) + ", " + std::to_string(width) + " px";
            // Set again in each round, because the key press at the end of the previous one
            // switched to manual zoom.
            root->setProperty("usesAutomaticZoom", true);
            window.resize(width, 700);
            root->setSize(QSizeF(width, 700));
            settle();
            (void)window.grabWindow();
            auto* area = find("remoteScreenArea");
            ASSERT_TRUE(area) << what;
            // The tighter side decides. An area of 760 by 600 allows 39.6% in width and 55.6% in
            // height, so the picture is drawn at 39.6%.
            const double fitted = 100 * std::min(area->width() / 1920, area->height() / 1080);
            ASSERT_GT(fitted, 10) << what;
            open("displayMenuButton", "displayMenu");
            EXPECT_EQ(rowText("displayMenuAutomatic"), L("legacy.ff45286dd372a6f6")) << what;
            // The line drops the fraction, so 39.6 reads "39%", while the slider keeps the exact
            // value.
            EXPECT_EQ(find("zoomValueText")->property("text").toString(),
                QString::number(int(fitted)) + QStringLiteral("%"))
                << what;
            EXPECT_NEAR(find("zoomSlider")->property("value").toDouble(), fitted, 0.01) << what;
            EXPECT_EQ(find("displayMenuButton")->property("text").toString(), L("legacy.f931b90abdcd2399"))
                << what;
            // One step up from the fitted zoom, on the grid of 10.
            auto* slider = find("zoomSlider");
            slider->forceActiveFocus();
            keyDown(window, { Qt::Key_Right, 114 });
            keyUp(window, { Qt::Key_Right, 114 });
            settle();
            // The step is added first and the sum is then rounded to a ten: 39.6 becomes 49.6 and
            // then 50, not 40, the next ten up from the start.
            const double expected = std::round((fitted + 10) / 10) * 10;
            EXPECT_FALSE(flag("usesAutomaticZoom")) << what;
            EXPECT_EQ(root->property("zoomPercent").toDouble(), expected) << what;
            EXPECT_EQ(find("zoomValueText")->property("text").toString(),
                QString::number(int(expected)) + QStringLiteral("%"))
                << what;
            // Closed through the flag so that the next round starts from a closed menu; with the
            // menu still up, the click on its button would close it.
            root->setProperty("showsDisplayMenu", false);
            settle();
        }
    }
}

// The slider's name is on screen, not only for assistive technology: left of the slider, inside
// the menu, in the chosen language.
TEST_F(ToolbarMenusTest, TheZoomSliderIsLabelledOnScreen)
{
    // The menu stays open through both languages, so the label has to change its text while it is
    // shown.
    QObject* menu = open("displayMenuButton", "displayMenu");
    auto* frame = menu->property("contentItem").value<QQuickItem*>();
    ASSERT_TRUE(frame);
    for (const char* language : { "en", "ko" }) {
        SCOPED_TRACE(language);
        QMetaObject::invokeMethod(root.get(), "setLanguage", Q_ARG(QVariant, QString::fromLatin1(language)));
        settle();
        QQuickItem* label = find("zoomLabel");
        ASSERT_TRUE(label);
        EXPECT_TRUE(label->isVisible());
        EXPECT_EQ(label->property("text").toString(),
            ContentViewBridge::localizedIn(
                QStringLiteral("legacy.5ebb2518dcfe584a"), QString::fromLatin1(language)));
        // Label and slider are brought into the frame's coordinates, since positions relative to
        // different parents could not be compared.
        const QRectF shown = label->mapRectToItem(frame, label->boundingRect());
        const QRectF slider = find("zoomSlider")->mapRectToItem(frame, find("zoomSlider")->boundingRect());
        // An empty or collapsed label would pass the position checks, so it must also have a real
        // width.
        EXPECT_GT(label->width(), 10);
        EXPECT_LE(shown.right(), slider.left()) << "the label stands before the slider";
        EXPECT_TRUE(QRectF(0, 0, frame->width(), frame->height()).contains(shown)) << "cut by the menu";
    }
}

TEST_F(ToolbarMenusTest, TheDrawingMenuMarksToolAndThicknessAndClosesOnlyForTools)
{
    QObject* menu = open("drawingMenuButton", "drawingMenu");
    QStringList rows = shownRows(menu);
    // While no drawing is going on there are nine rows and two dividers. No tool is marked yet,
    // but a thickness is.
    EXPECT_EQ(rows.size() - rows.count(QStringLiteral("-")), 9);
    EXPECT_EQ(rows.count(QStringLiteral("-")), 2);
    EXPECT_TRUE(isCurrent("drawingMenuMedium"));
    for (const char* tool : { "drawingMenuPen", "drawingMenuArrow", "drawingMenuRectangle" })
        EXPECT_FALSE(isCurrent(tool)) << tool;

    clickOn(find("drawingMenuThick"));
    EXPECT_TRUE(flag("showsDrawingMenu"));
    EXPECT_TRUE(isCurrent("drawingMenuThick"));
    EXPECT_FALSE(isCurrent("drawingMenuMedium"));
    // The thick row stands for a line of 6, and the model takes it at once although no tool has
    // been chosen.
    EXPECT_FLOAT_EQ(model->drawing()->drawingThickness(), 6.0f);
    EXPECT_FALSE(model->drawing()->isDrawingActive()) << "thickness is set before drawing";

    // Choosing a tool starts the drawing and closes the menu, so that the user can draw straight
    // away.
    clickOn(find("drawingMenuArrow"));
    EXPECT_FALSE(flag("showsDrawingMenu"));
    EXPECT_TRUE(model->drawing()->isDrawingActive());
    menu = open("drawingMenuButton", "drawingMenu");
    EXPECT_TRUE(isCurrent("drawingMenuArrow"));
    // An active drawing adds a third divider with the stop row below it, as the last row.
    EXPECT_EQ(shownRows(menu).count(QStringLiteral("-")), 3);
    EXPECT_EQ(shownRows(menu).last(), QStringLiteral("drawingMenuStop"));
    clickOn(find("drawingMenuStop"));
    // Stopping ends the drawing and, like the choice of a tool, closes the menu.
    EXPECT_FALSE(model->drawing()->isDrawingActive());
    EXPECT_FALSE(flag("showsDrawingMenu"));
}

TEST_F(ToolbarMenusTest, DrawingCommandsOutsideSupportDoNothing)
{
    // Every command the model takes passes through its own stroke list first, by message id.
    const auto handled = [&] { return model->drawing()->processedDrawingMessageIds().size(); };
    // Support ends while the menu is up (the session screen goes a moment later).
    auto* actions = root->property("menuActions").value<ToolbarMenuActions*>();
    ASSERT_TRUE(actions);
    // Only the support flag is taken away. The commands are then sent to the actions object
    // directly, as a menu that is still open would do.
    SessionTestSeam::setIsSupportActive(*model, false);
    for (const char* command : { "undo_mine", "clear_mine", "clear_all" })
        actions->sendDrawingCommand(QString::fromLatin1(command));
    EXPECT_EQ(handled(), 0) << "nothing applied, nothing sent";
    SessionTestSeam::setIsSupportActive(*model, true);
    settle();
    open("drawingMenuButton", "drawingMenu");
    clickOn(find("drawingMenuClearAll"));
    // The count only grows, so exactly one also shows that none of the three earlier commands was
    // kept and applied once support was back.
    EXPECT_EQ(handled(), 1);
    EXPECT_TRUE(flag("showsDrawingMenu")) << "commands leave the menu open";
}

TEST_F(ToolbarMenusTest, TheAudioMenuMarksExactlyTheStoredQuality)
{
    open("audioMenuButton", "audioMenu");
    // Each row's name ends in the quality word that the model stores.
    const char* rows[] = { "audioMenuQuality_data_saver", "audioMenuQuality_automatic",
        "audioMenuQuality_high", "audioMenuQuality_maximum" };
    // Collects all marked rows instead of looking for one, so a second mark left behind would show
    // up in the comparison.
    auto marked = [&] {
        QStringList out;
        for (const char* row : rows)
            if (isCurrent(row))
                out << QString::fromLatin1(row);
        return out;
    };
    // Set through the model first, to show that the mark follows the stored value and not only a
    // click.
    model->systemAudio()->setSystemAudioQuality(QStringLiteral("automatic"));
    EXPECT_EQ(marked(), QStringList({ "audioMenuQuality_automatic" }));
    clickOn(find("audioMenuQuality_maximum"));
    EXPECT_EQ(model->systemAudio()->property("systemAudioQuality").toString(), QStringLiteral("maximum"));
    EXPECT_EQ(marked(), QStringList({ "audioMenuQuality_maximum" }));
    EXPECT_TRUE(flag("showsAudioMenu")) << "no row closes it";

    SessionTestSeam::setSessionCode(
        *model, QStringLiteral("12345")); // no six-character code: the model refuses
    const QString title = rowText("audioMenuListen");
    clickOn(find("audioMenuListen"));
    EXPECT_FALSE(model->systemAudio()->isSystemAudioEnabled())
        << "listening needs a session with a full code";
    // The title would change if listening had begun; after the refusal it has to read as before.
    EXPECT_EQ(rowText("audioMenuListen"), title);
}

TEST_F(ToolbarMenusTest, AJoinedParticipantCannotChangeWhoMayJoin)
{
    open("participantsMenuButton", "participantsMenu");
    EXPECT_FALSE(find("participantsMenuNote")->isVisible());
    // The menu is already open when the role changes, so the row must become disabled and the note
    // appear in place.
    SessionTestSeam::setJoinedAsParticipant(*model, true);
    settle();
    auto* row = find("participantsMenuJoin");
    EXPECT_FALSE(row->isEnabled());
    EXPECT_TRUE(find("participantsMenuNote")->isVisible());
    const bool before = model->session()->participantJoinEnabled();
    // The disabled row is still visible, so the click is really sent to it; the setting must not
    // move.
    clickOn(row);
    EXPECT_EQ(model->session()->participantJoinEnabled(), before);
}

TEST_F(ToolbarMenusTest, TheWheelScrollsANarrowToolbarAndAWideningShowsAllOfIt)
{
    auto* scroller = find("toolbarScroller");
    ASSERT_TRUE(scroller);
    const double contentWidth = scroller->property("contentWidth").toDouble();
    // Without anything to scroll, the checks below would prove nothing, so the test stops here if
    // the toolbar fits.
    ASSERT_GT(contentWidth, scroller->width())
        << "the toolbar fits an 800 px window; the test needs it narrow";
    const QPointF over = scroller->mapToScene(QPointF(scroller->width() / 2, 15));
    // A turn of -120 is one notch of an ordinary wheel towards the user. It is purely vertical,
    // yet the toolbar has to move sideways.
    wheel(window, over, QPoint(0, -120));
    settle();
    const double scrolled = scroller->property("contentX").toDouble();
    EXPECT_GT(scrolled, 0) << "a vertical wheel turn scrolls sideways";
    for (int i = 0; i < 100; ++i)
        wheel(window, over, QPoint(0, -120));
    settle();
    // A hundred more notches go far past the end, so the offset must stop exactly where the last
    // of the content meets the right edge.
    EXPECT_DOUBLE_EQ(scroller->property("contentX").toDouble(), contentWidth - scroller->width())
        << "no further than the last button";

    // A narrower toolbar (the security code goes) at the end of its scroll: the offset follows.
    SessionTestSeam::setSecurityVerificationCode(*model, QStringLiteral("K7Q2-9XW3-PL4M"));
    settle();
    // The code has made the toolbar wider, so its end has moved and must be reached again before
    // the code is taken away.
    for (int i = 0; i < 100; ++i)
        wheel(window, over, QPoint(0, -120));
    settle();
    SessionTestSeam::setSecurityVerificationCode(*model, QString());
    settle();
    // The content shrank while the view stood at its end; an offset left unchanged would now lie
    // beyond the new limit.
    EXPECT_LE(scroller->property("contentX").toDouble(),
        scroller->property("contentWidth").toDouble() - scroller->width())
        << "no blank space after the last button";

    // Wider: less to scroll, then room for all of it.
    const struct {
        // From narrow to wide and back to 800. Wherever the toolbar fits, the largest offset is 0,
        // and the two checks together force contentX to be 0 as well.
        int width;
    } widths[] = { { 1100 }, { 3000 }, { 800 } };
    for (const auto& w : widths) {
        window.resize(w.width, 560);
        root->setWidth(w.width);
        settle();
        const double maxOffset
            = std::max(0.0, scroller->property("contentWidth").toDouble() - scroller->width());
        EXPECT_LE(scroller->property("contentX").toDouble(), maxOffset) << "at " << w.width;
        EXPECT_GE(scroller->property("contentX").toDouble(), 0) << "at " << w.width;
    }
}

} // namespace
