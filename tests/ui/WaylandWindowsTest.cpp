// The viewer's windows under a real Wayland compositor (sway on two outputs, run by
// run-with-sway.sh): the session signed in to the test peer and driven by clicks through sway's
// seat and keys through the virtual keyboard, what sway makes of the windows (read from its
// tree), and a detached monitor window put on the output the main window leaves free.
#include "DetachedMonitorWindowController.h"
#include "PeerContentView.h"

#include "model/ControllerTestSeams.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QProcess>
#include <QQuickItem>
#include <QQuickWindow>
#include <QScreen>
#include <QTemporaryDir>
#include <QtQml/qqmlextensionplugin.h>

#include <optional>

#include <gtest/gtest.h>

Q_IMPORT_QML_PLUGIN(ParlorvineUiPlugin)

using namespace parlor;
using namespace parlor::test;

namespace
{

// Runs a tool with the event loop turning, so that the windows can answer the compositor
// meanwhile; its standard output.
QByteArray runTool(const QString& program, const QStringList& args)
{
    QProcess process;
    process.start(program, args);
    const std::string command = (program + u' ' + args.join(u' ')).toStdString();
    const bool done = waitUntil([&] { return process.state() == QProcess::NotRunning; }, 20'000);
    EXPECT_TRUE(done) << command << " did not finish within 20 s";
    EXPECT_EQ(process.exitCode(), 0) << command << ": " << process.readAllStandardError().toStdString();
    return process.readAllStandardOutput();
}

QByteArray swaymsg(const QStringList& args)
{
    return runTool(QStringLiteral("swaymsg"), args);
}

// A window as sway holds it: its node of the tree, and the output and workspace it is on.
struct SwayWindow {
    QJsonObject node;
    QString output;
    QString workspace;
    bool floating = false;

    // Where the window's content starts, in the layout's coordinates.
    QPoint contentOrigin() const
    {
        const QJsonObject rect = node.value("rect").toObject();
        const QJsonObject inner = node.value("window_rect").toObject();
        return { rect.value("x").toInt() + inner.value("x").toInt(),
            rect.value("y").toInt() + inner.value("y").toInt() };
    }
};

void collectWindows(const QJsonObject& node, SwayWindow where, QList<SwayWindow>& found)
{
    const QString type = node.value("type").toString();
    if (type == QLatin1StringView("output"))
        where.output = node.value("name").toString();
    else if (type == QLatin1StringView("workspace"))
        where.workspace = node.value("name").toString();
    if (node.contains("pid")) {
        where.node = node;
        found.append(where);
    }
    for (const char* children : { "nodes", "floating_nodes" }) {
        where.floating = children == std::string_view("floating_nodes");
        for (const QJsonValue& child : node.value(QLatin1StringView(children)).toArray())
            collectWindows(child.toObject(), where, found);
    }
}

// Every window sway shows (the scratchpad's hidden output aside).
QList<SwayWindow> swayWindows()
{
    QList<SwayWindow> found;
    collectWindows(QJsonDocument::fromJson(swaymsg({ "-r", "-t", "get_tree" })).object(), {}, found);
    found.removeIf([](const SwayWindow& window) { return window.output == QLatin1StringView("__i3"); });
    return found;
}

std::optional<SwayWindow> swayWindow(const std::function<bool(const QJsonObject&)>& which)
{
    for (const SwayWindow& window : swayWindows()) {
        if (which(window.node))
            return window;
    }
    return std::nullopt;
}

std::optional<SwayWindow> swayWindowTitled(const QString& title)
{
    return swayWindow([&](const QJsonObject& node) { return node.value("name").toString() == title; });
}

// Waits for sway to show the window titled so; the window as it stands then.
std::optional<SwayWindow> awaitSwayWindow(const QString& title)
{
    std::optional<SwayWindow> window;
    waitUntil([&] { return (window = swayWindowTitled(title)).has_value(); }, 20'000);
    return window;
}

std::string describe(const QList<SwayWindow>& windows)
{
    std::string text;
    for (const SwayWindow& window : windows) {
        text += '"' + window.node.value("name").toString().toStdString() + "\" on "
            + window.output.toStdString() + (window.floating ? " floating" : " tiled") + "; ";
    }
    return text;
}

// A click of the first button at a point of the layout, through sway's seat.
void clickAt(QPoint point)
{
    swaymsg({ "seat", "seat0", "cursor", "set", QString::number(point.x()), QString::number(point.y()) });
    swaymsg({ "seat", "seat0", "cursor", "press", "button1" });
    swaymsg({ "seat", "seat0", "cursor", "release", "button1" });
}

const QString mainTitle = QStringLiteral("Parlorvine Viewer");

class WaylandSessionTest : public PeerContentViewTest
{
protected:
    void SetUp() override
    {
        ASSERT_NO_FATAL_FAILURE(PeerContentViewTest::SetUp());
        ASSERT_EQ(QGuiApplication::platformName(), QStringLiteral("wayland"))
            << "these tests drive a Wayland compositor; run them through run-with-sway.sh";
        window.setTitle(mainTitle);
        surface = signInToTheRemoteScreen();
        ASSERT_TRUE(surface);
        const std::optional<SwayWindow> shown = awaitSwayWindow(mainTitle);
        ASSERT_TRUE(shown) << "sway shows no main window: " << describe(swayWindows());
    }

    // Clicks the centre of the remote image where sway shows it; returns once the agent has the
    // click, so that nothing from before lies ahead in its log.
    void clickTheRemoteScreen()
    {
        // The window takes the size sway gives it with the events that follow its showing.
        ASSERT_TRUE(waitUntil([&] { return surface->width() > 0 && surface->height() > 0; }));
        const std::optional<SwayWindow> shown = swayWindowTitled(mainTitle);
        ASSERT_TRUE(shown);
        const QPoint centre = shown->contentOrigin()
            + surface->mapToScene(QPointF(surface->width() / 2, surface->height() / 2)).toPoint();
        const qint64 since = peer().lastSeq();
        clickAt(centre);
        ASSERT_FALSE(
            peer()
                .waitEvent(QStringLiteral("viewer_message"),
                    { { "type", "input_event" },
                        { "message",
                            QJsonObject { { "input", QJsonObject { { "eventType", "mouse_up" } } } } } },
                    since)
                .isEmpty())
            << "the click at " << centre.x() << "," << centre.y()
            << " did not reach the agent; windows: " << describe(swayWindows());
    }

    QQuickItem* surface = nullptr;
};

// The remote picture shows in the window sway maps; a click into it reaches the agent and gives
// the remote screen the keys, and a key typed through the compositor reaches the agent.
TEST_F(WaylandSessionTest, TheSessionShowsThePictureAndTakesAClickAndAKey)
{
    // The agent's desktop has a dark title strip across the top of each monitor, where its
    // centre column shows nothing else: the picture is drawn if the middle column of the remote
    // image passes through it.
    ASSERT_NO_FATAL_FAILURE(clickTheRemoteScreen());
    const auto shows = [&] {
        const QImage shot = window.grabWindow();
        const QRectF area = surface->mapRectToScene(QRectF(0, 0, surface->width(), surface->height()));
        const int x = int(area.center().x());
        for (int y = int(area.top()); y < int(area.bottom()) && y < shot.height(); ++y) {
            const QColor colour = shot.pixelColor(x, y);
            if (std::abs(colour.red() - 25) <= 6 && std::abs(colour.green() - 30) <= 6
                && std::abs(colour.blue() - 45) <= 6)
                return true;
        }
        return false;
    };
    EXPECT_TRUE(waitUntil(shows)) << "the remote picture is not drawn";
    EXPECT_TRUE(surface->hasActiveFocus());
    EXPECT_TRUE(window.isActive());

    const qint64 since = peer().lastSeq();
    runTool(QStringLiteral("wtype"), { QStringLiteral("k") });
    const QJsonObject typed = peer().waitEvent(QStringLiteral("viewer_message"),
        { { "type", "input_event" },
            { "message", QJsonObject { { "input", QJsonObject { { "eventType", "key_up" } } } } } },
        since);
    ASSERT_FALSE(typed.isEmpty()) << "the key typed through the compositor did not reach the agent; it heard "
                                  << QJsonDocument(peer().events(QStringLiteral("viewer_message"), {}, since))
                                         .toJson(QJsonDocument::Compact)
                                         .toStdString()
                                  << "; window active " << window.isActive() << ", surface focus "
                                  << surface->hasActiveFocus();
    EXPECT_EQ(typed.value("message").toObject().value("input").toObject().value("keyCode").toInt(), 0x4B);
}

// During support the main window asks to be maximised: sway, which tiles it, answers with its
// tile, shorter than the output by sway's title bar, and the window takes that size, its bottom
// row in view; at scale 1 and at scale 2 (on an output of twice the pixels).
TEST_F(WaylandSessionTest, TheSessionWindowTakesTheSizeOfItsTile)
{
    const struct {
        const char* mode;
        int scale;
    } cases[] = { { "1280x800", 1 }, { "2560x1600", 2 } };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string("scale ") + std::to_string(c.scale));
        const std::optional<SwayWindow> before = swayWindowTitled(mainTitle);
        ASSERT_TRUE(before);
        swaymsg({ QStringLiteral("output"), before->output, QStringLiteral("mode"),
            QString::fromLatin1(c.mode), QStringLiteral("scale"), QString::number(c.scale) });
        ASSERT_TRUE(waitUntil([&] {
            return window.screen() && window.screen()->devicePixelRatio() == c.scale;
        })) << "the window's screen did not take scale "
            << c.scale;
        model->windowLayout()->applySupportWindowLayout();
        // A size the window gave itself comes back as an event: delivered before the look.
        drainEvents();
        QSize tile;
        const auto fitsTile = [&] {
            const std::optional<SwayWindow> shown = swayWindowTitled(mainTitle);
            if (!shown)
                return false;
            const QJsonObject inner = shown->node.value("window_rect").toObject();
            tile = QSize(inner.value("width").toInt(), inner.value("height").toInt());
            return window.size() == tile;
        };
        EXPECT_TRUE(waitUntil(fitsTile)) << "the window is " << window.width() << "x" << window.height()
                                         << ", its tile " << tile.width() << "x" << tile.height();
        // The case at hand: sway's title bar leaves the tile shorter than the screen's area.
        EXPECT_LT(tile.height(), window.screen()->availableGeometry().height());
    }
}

// The call panel is a window of its own, transient for the main window: sway floats it over the
// main window's workspace, and a click on the main window leaves it there, above and shown.
TEST_F(WaylandSessionTest, TheCallPanelFloatsAboveTheMainWindowAfterAClickOnIt)
{
    peer().expectOk(QStringLiteral("call_start"));
    QWindow* panel = awaitCallPanel();
    ASSERT_TRUE(panel);
    const std::optional<SwayWindow> shown = awaitSwayWindow(panel->title());
    ASSERT_TRUE(shown) << "sway shows no call panel: " << describe(swayWindows());

    ASSERT_NO_FATAL_FAILURE(clickTheRemoteScreen());
    const std::optional<SwayWindow> main = swayWindowTitled(mainTitle);
    const std::optional<SwayWindow> after = swayWindowTitled(panel->title());
    ASSERT_TRUE(main && after) << describe(swayWindows());
    EXPECT_TRUE(main->node.value("focused").toBool()) << "the click did not focus the main window";
    EXPECT_FALSE(main->floating);
    // Sway draws a workspace's floating windows over its tiled ones.
    EXPECT_TRUE(after->floating) << describe(swayWindows());
    EXPECT_EQ(after->workspace.toStdString(), main->workspace.toStdString());
    EXPECT_TRUE(after->node.value("visible").toBool());
}

// The program itself, at its sign-in screen: its window is a native Wayland one (sway runs without
// XWayland) that the desktop matches to the desktop entry by its application id.
TEST(WaylandProgramTest, TheWindowIsANativeWaylandWindowWithTheDesktopEntrysId)
{
    QTemporaryDir home;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("ASAN_OPTIONS"),
        environment.value(QStringLiteral("ASAN_OPTIONS")) + QStringLiteral(":detect_leaks=0"));
    environment.insert(QStringLiteral("HOME"), home.path());
    // Whatever the sign-in screen reaches for stays on this machine.
    environment.insert(
        QStringLiteral("PARLORVINE_SERVICE_URL"), QStringLiteral("wss://127.0.0.1:9/parlorvine/ws"));
    for (const char* folder : { "XDG_CACHE_HOME", "XDG_CONFIG_HOME", "XDG_DATA_HOME" })
        environment.insert(QString::fromLatin1(folder), home.filePath(QString::fromLatin1(folder)));
    QProcess program;
    program.setProcessEnvironment(environment);
    program.setProcessChannelMode(QProcess::MergedChannels);
    program.start(QStringLiteral(PARLORVINE_VIEWER_PROGRAM), {});
    ASSERT_TRUE(program.waitForStarted(10'000)) << "the viewer did not start";
    std::optional<SwayWindow> shown;
    const bool mapped = waitUntil(
        [&] {
            shown = swayWindow([&](const QJsonObject& node) {
                return node.value("pid").toInteger() == program.processId();
            });
            return shown || program.state() == QProcess::NotRunning;
        },
        60'000);
    EXPECT_TRUE(mapped && shown) << "sway shows no window of the viewer: " << describe(swayWindows())
                                 << program.readAll().toStdString();
    if (shown) {
        EXPECT_EQ(shown->node.value("app_id").toString().toStdString(), "app.parlorvine.viewer");
        EXPECT_EQ(shown->node.value("shell").toString().toStdString(), "xdg_shell");
    }
    program.terminate(); // SIGTERM
    EXPECT_TRUE(waitUntil([&] { return program.state() == QProcess::NotRunning; }, 60'000))
        << "the viewer did not quit";
}

MonitorInfoPayload monitorAt(qint64 index, qint64 x, bool primary)
{
    MonitorInfoPayload monitor;
    monitor.index = index;
    monitor.primary = primary;
    monitor.streamX = x;
    monitor.streamWidth = 1280;
    monitor.streamHeight = 800;
    return monitor;
}

// Sway puts a new window on the output the user works on, wherever the window asks to be: the
// detached monitor lands on the output the main window leaves free, whichever output the main
// window is on, and whether it was to fill that screen or keep its own size there.
TEST(WaylandDetachedMonitorTest, ADetachedWindowOpensOnTheOutputTheMainWindowLeavesFree)
{
    ASSERT_EQ(QGuiApplication::platformName(), QStringLiteral("wayland"));
    ModelWorld world;
    ManualClock clock;
    std::unique_ptr<ViewerModel> model = world.makeModel(&clock);
    MonitorsTestSeam::setDrawingScreenInfo(*model->monitors(),
        ScreenInfoPayload { 2560, 800, std::nullopt, { monitorAt(0, 0, true), monitorAt(1, 1280, false) } });
    QQmlEngine engine;
    prepareScreenEngine(engine);
    QQuickWindow main;
    main.setTitle(mainTitle);
    main.resize(800, 560);
    main.show();
    const struct {
        const char* mainOutput;
        const char* detachedOutput;
        bool maximize;
    } cases[] = { { "HEADLESS-1", "HEADLESS-2", true }, { "HEADLESS-2", "HEADLESS-1", true },
        { "HEADLESS-1", "HEADLESS-2", false } };
    for (const auto& c : cases) {
        SCOPED_TRACE(
            std::string("main window on ") + c.mainOutput + (c.maximize ? ", filling" : ", own size"));
        ASSERT_TRUE(awaitSwayWindow(mainTitle)) << "sway shows no main window";
        const QString criteria = QStringLiteral("[title=\"^%1$\"]").arg(mainTitle);
        swaymsg({ criteria, QStringLiteral("move container to output ") + c.mainOutput });
        swaymsg({ criteria, QStringLiteral("focus") });
        ASSERT_TRUE(waitUntil([&] {
            const std::optional<SwayWindow> shown = swayWindowTitled(mainTitle);
            return shown && shown->output == QLatin1StringView(c.mainOutput)
                && shown->node.value("focused").toBool() && main.screen()
                && main.screen()->name() == QLatin1StringView(c.mainOutput);
        })) << "the main window did not move to "
            << c.mainOutput << ": " << describe(swayWindows());

        const std::unique_ptr<DetachedMonitorWindowController> detached
            = DetachedMonitorWindowController::forModel(
                engine, *model, monitorAt(1, 1280, false), c.maximize);
        ASSERT_TRUE(detached->window());
        detached->showWindow();
        const std::optional<SwayWindow> shown = awaitSwayWindow(detached->window()->title());
        ASSERT_TRUE(shown) << "sway shows no detached window: " << describe(swayWindows());
        EXPECT_EQ(shown->output.toStdString(), c.detachedOutput) << describe(swayWindows());
        const std::optional<SwayWindow> mainAfter = swayWindowTitled(mainTitle);
        ASSERT_TRUE(mainAfter);
        EXPECT_EQ(mainAfter->output.toStdString(), c.mainOutput) << "the main window was moved";
        detached->close();
        ASSERT_TRUE(waitUntil([&] { return !swayWindowTitled(detached->window()->title()); }))
            << "the detached window stayed: " << describe(swayWindows());
    }
}

} // namespace
