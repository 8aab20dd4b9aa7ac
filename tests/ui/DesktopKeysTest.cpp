// Real key events and focus changes on an X display with a window manager (run by
// run-with-window-manager.sh): keys typed with xdotool into the signed-in main window, window
// switching on Alt+Tab and from the window manager, a desktop binding on Super+R. What
// the agent receives is read from the test peer.
#include "PeerContentView.h"

#include "connection/PeerFixture.h"
#include "model/ModelTestSupport.h"
#include "ui/ContentViewBridge.h"

#include <QJsonArray>
#include <QProcess>
#include <QQuickItem>
#include <QQuickWindow>

#include <limits>

#include <gtest/gtest.h>

using namespace parlor;
using namespace parlor::test;

namespace
{

struct KeyEvent {
    QString type;
    int code = 0;
    bool operator==(const KeyEvent&) const = default;
};

std::ostream& operator<<(std::ostream& out, const KeyEvent& key)
{
    return out << key.type.toStdString() << ' ' << key.code;
}

class DesktopKeysTest : public PeerContentViewTest
{
protected:
    void SetUp() override
    {
        ASSERT_NO_FATAL_FAILURE(PeerContentViewTest::SetUp());
        ASSERT_EQ(QGuiApplication::platformName(), QStringLiteral("xcb"))
            << "these tests drive a real X display; run them through run-with-window-manager.sh";
        // The program's title, by which the window layouts find the main window whichever window
        // has the focus.
        window.setTitle(QStringLiteral("Parlorvine Viewer"));
        // Another program's window to switch to.
        other.start(
            QStringLiteral("xlogo"), { QStringLiteral("-geometry"), QStringLiteral("180x180+1090+610") });
        ASSERT_TRUE(other.waitForStarted(10'000)) << "xlogo did not start";
        otherWindow
            = xdotool({ "search", "--sync", "--onlyvisible", "--class", "xlogo" }).split('\n').value(0);
        ASSERT_FALSE(otherWindow.isEmpty()) << "xlogo's window did not show";
        ASSERT_NO_FATAL_FAILURE(reachTheRemoteScreen());
    }

    void TearDown() override
    {
        // A test that stopped half-way must not leave keys down for the next one.
        xdotool({ "keyup", "a", "keyup", "shift", "keyup", "alt", "keyup", "super" });
        other.kill();
        other.waitForFinished(10'000);
        PeerContentViewTest::TearDown();
    }

    // Runs xdotool with the event loop turning, so that the window can answer the window
    // manager meanwhile; its standard output, trimmed.
    QString xdotool(const QStringList& args)
    {
        QProcess process;
        process.start(QStringLiteral("xdotool"), args);
        const bool done = waitUntil([&] { return process.state() == QProcess::NotRunning; }, 20'000);
        EXPECT_TRUE(done) << "xdotool " << args.join(' ').toStdString() << " did not finish";
        EXPECT_EQ(process.exitCode(), 0) << "xdotool " << args.join(' ').toStdString() << ": "
                                         << process.readAllStandardError().toStdString();
        return QString::fromLocal8Bit(process.readAllStandardOutput()).trimmed();
    }

    QString ourWindow() const { return QString::number(window.winId()); }

    void reachTheRemoteScreen()
    {
        surface = signInToTheRemoteScreen();
        ASSERT_TRUE(surface);
        // The session's window layout grows the window from the home screen's size; a click
        // before that would miss it.
        ASSERT_TRUE(waitUntil([&] { return window.width() >= 760 && window.height() >= 520; }))
            << "the window kept " << window.width() << " x " << window.height();
        ASSERT_NO_FATAL_FAILURE(focusTheRemoteScreen());
    }

    // Brings the main window forward and clicks into the remote image, which takes the keys;
    // returns once the agent has the click, so that nothing from before lies ahead in its log.
    void focusTheRemoteScreen()
    {
        xdotool({ "windowactivate", "--sync", ourWindow() });
        ASSERT_TRUE(waitUntil([&] { return window.isActive(); })) << "the main window did not become active";
        const QPointF centre = surface->mapToScene(QPointF(surface->width() / 2, surface->height() / 2));
        const qint64 since = peer().lastSeq();
        xdotool({ "mousemove", "--window", ourWindow(), QString::number(int(centre.x())),
            QString::number(int(centre.y())), "click", "1" });
        ASSERT_FALSE(
            peer()
                .waitEvent(QStringLiteral("viewer_message"),
                    { { "type", "input_event" },
                        { "message",
                            QJsonObject { { "input", QJsonObject { { "eventType", "mouse_up" } } } } } },
                    since)
                .isEmpty())
            << "the click on the remote screen did not reach the agent; window at " << window.x() << ","
            << window.y() << " active " << window.isActive() << ", surface focus "
            << surface->hasActiveFocus() << ", clicked at " << centre.x() << "," << centre.y()
            << ", error shown " << model->alerts()->showsError() << " "
            << model->alerts()->errorMessage().toStdString();
        ASSERT_TRUE(surface->hasActiveFocus());
    }

    // The key events the agent received since `since` (and before `until`), after the sentinel.
    QList<KeyEvent> keysSince(qint64 since, qint64 until = std::numeric_limits<qint64>::max())
    {
        EXPECT_TRUE(peer().sync());
        QList<KeyEvent> keys;
        for (const QJsonValue& event :
            peer().events(QStringLiteral("viewer_message"), { { "type", "input_event" } }, since)) {
            if (event.toObject().value("seq").toInteger() >= until)
                break;
            const QJsonObject input = event.toObject().value("message").toObject().value("input").toObject();
            const QString type = input.value("eventType").toString();
            if (type.startsWith(QLatin1StringView("key_")))
                keys.append({ type, input.value("keyCode").toInt() });
        }
        return keys;
    }

    // The codes the agent was left holding down.
    static QList<int> heldAfter(const QList<KeyEvent>& keys)
    {
        QList<int> held;
        for (const KeyEvent& key : keys) {
            held.removeAll(key.code);
            if (key.type == QLatin1StringView("key_down"))
                held.append(key.code);
        }
        return held;
    }

    static bool mentions(const QList<KeyEvent>& keys, int code)
    {
        return std::any_of(
            keys.cbegin(), keys.cend(), [code](const KeyEvent& key) { return key.code == code; });
    }

    QProcess other;
    QString otherWindow;
    QQuickItem* surface = nullptr;
};

// Alt+Tab belongs to the window manager: the agent hears neither the switch nor a lone Alt (which
// would open the menu bar of the remote program), and nothing stays down there.
TEST_F(DesktopKeysTest, AltTabToAnotherWindowLeavesTheRemoteWithoutAlt)
{
    const qint64 since = peer().lastSeq();
    xdotool({ "keydown", "alt", "key", "Tab" });
    // The window manager holds the keyboard while Alt is down; Qt gives the window up meanwhile.
    ASSERT_TRUE(waitUntil([&] { return !window.isActive(); })) << "Alt+Tab did not take the keyboard";
    xdotool({ "keyup", "alt" });
    EXPECT_TRUE(waitUntil([&] { return xdotool({ "getactivewindow" }) == otherWindow; }))
        << "Alt+Tab did not switch to the other window";
    ASSERT_NO_FATAL_FAILURE(focusTheRemoteScreen());
    const QList<KeyEvent> keys = keysSince(since);
    EXPECT_FALSE(mentions(keys, 18)) << "the agent heard of Alt: " << testing::PrintToString(keys);
    EXPECT_FALSE(mentions(keys, 9)) << "the agent heard of Tab";
    EXPECT_TRUE(heldAfter(keys).isEmpty());
}

// Super+R opened the desktop's launcher: a lone Super would open the remote Start menu. A chord
// the desktop leaves alone still reaches the agent in order.
TEST_F(DesktopKeysTest, ADesktopBindingSendsNoLoneModifierAndChordsStillArrive)
{
    const qint64 since = peer().lastSeq();
    xdotool({ "key", "super+r" });
    xdotool({ "key", "ctrl+a" });
    const QList<KeyEvent> keys = keysSince(since);
    // (xdotool lets the keys of a chord go in the order it pressed them.)
    EXPECT_EQ(keys,
        (QList<KeyEvent> { { "key_down", 17 }, { "key_down", 0x41 }, { "key_up", 17 }, { "key_up", 0x41 } }));
    EXPECT_TRUE(window.isActive());
}

// A key held while the user switches to another program is released on the remote computer at
// once, not when the user comes back.
TEST_F(DesktopKeysTest, AKeyHeldWhenAnotherWindowTakesTheFocusIsReleased)
{
    const qint64 since = peer().lastSeq();
    xdotool({ "keydown", "a" });
    ASSERT_TRUE(waitUntil([&] { return mentions(keysSince(since), 0x41); })) << "A did not reach the agent";
    xdotool({ "windowactivate", "--sync", otherWindow }); // as a taskbar does
    ASSERT_TRUE(waitUntil([&] { return !window.isActive(); })) << "the other window did not take the focus";
    xdotool({ "keyup", "a" }); // into the other window
    EXPECT_EQ(keysSince(since), (QList<KeyEvent> { { "key_down", 0x41 }, { "key_up", 0x41 } }));
}

// The session ends while keys are down and the focus never moved (here the program is told to
// quit, as at log-out): the agent hears them go up before the viewer leaves.
TEST_F(DesktopKeysTest, KeysHeldWhenTheViewerLeavesAreReleasedFirst)
{
    const qint64 since = peer().lastSeq();
    xdotool({ "keydown", "shift", "keydown", "a" });
    ASSERT_TRUE(waitUntil([&] { return mentions(keysSince(since), 0x41); })) << "A did not reach the agent";
    model->leaveAndQuit();
    const QJsonObject leave
        = peer().waitEvent(QStringLiteral("viewer_message"), { { "type", "viewer_leave" } }, since);
    ASSERT_FALSE(leave.isEmpty()) << "the viewer did not leave";
    EXPECT_TRUE(window.isActive()) << "the focus moved: this is no longer the case under test";
    xdotool({ "keyup", "a", "keyup", "shift" });
    EXPECT_EQ(keysSince(since, leave.value("seq").toInteger()),
        (QList<KeyEvent> { { "key_down", 16 }, { "key_down", 0x41 }, { "key_up", 0x41 }, { "key_up", 16 } }));
}

} // namespace
