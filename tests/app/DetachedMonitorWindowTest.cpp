/*
 * Checks where detached monitor windows are placed, which part of the streamed frame each one
 * shows, and how zoom, drops and closing behave. The plain tests at the top call the two geometry
 * functions directly with fixed numbers. The fixture then builds real controllers over a frame
 * mailbox and a screen layout that it owns, so a test posts a frame or edits the layout and reads
 * the result from the view, from QML items found by object name, or from a grabbed pixel. Frames
 * and window events arrive through the event loop, so tests wait or drain events before they look.
 */
#include "DetachedMonitorWindowController.h"
#include "connection/AsyncTestSupport.h"
#include "model/Localization.h"
#include "model/ScreenLayout.h"
#include "model/ViewerModel.h"
#include "ui/QuickEvents.h"
#include "ui/SymbolIcons.h"
#include "ui/ViewerLanguage.h"

#include <QGuiApplication>
#include <QScreen>

#include <gtest/gtest.h>

#include <QPainter>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickStyle>
#include <QtQml/qqmlextensionplugin.h>

#include <cmath>
#include <limits>

// The macro refers to the statically linked QML plugin by name, which makes the linker keep it and
// registers it at start; without it the engine could not find the module's types.
Q_IMPORT_QML_PLUGIN(ParlorvineUiPlugin)

using namespace parlor;
using namespace parlor::test;

namespace
{

// The index comes first and then the rectangle, all as 64-bit integers, so a swapped argument
// compiles without a warning. Fields not set here keep the payload's defaults.
MonitorInfoPayload monitorAt(
    qint64 index, qint64 x, qint64 y, qint64 width, qint64 height, bool primary = false)
{
    MonitorInfoPayload monitor;
    monitor.index = index;
    monitor.primary = primary;
    monitor.streamX = x;
    monitor.streamY = y;
    monitor.streamWidth = width;
    monitor.streamHeight = height;
    return monitor;
}

// The rectangle is cut at the right and bottom edges only. A monitor at x 2880 that is 1920 wide
// keeps 3840 - 2880 = 960 columns, while one with a negative origin is refused, not cut.
TEST(MonitorImageRect, ClipsAtTheFrameAndRefusesWhatLiesOutside)
{
    // At these values a plain x + width or a negation would overflow, which is undefined for
    // signed integers, so the function has to compare before it calculates.
    constexpr qint64 min64 = std::numeric_limits<qint64>::min();
    constexpr qint64 max64 = std::numeric_limits<qint64>::max();
    const QSize frame(3840, 1080);
    // No value means the monitor is refused, which is a different answer from an empty rectangle.
    struct Case {
        const char* name;
        MonitorInfoPayload monitor;
        std::optional<QRect> rect;
    };
    // The limit itself is still accepted: a monitor of that width at x 1920 is cut to the 1920
    // columns left in the frame, while a width one larger is refused outright.
    const Case cases[] = {
        { "inside", monitorAt(1, 1920, 0, 1920, 1080), QRect(1920, 0, 1920, 1080) },
        { "past the right edge", monitorAt(1, 2880, 0, 1920, 1080), QRect(2880, 0, 960, 1080) },
        { "past the bottom edge", monitorAt(1, 0, 540, 1920, 1080), QRect(0, 540, 1920, 540) },
        { "no width", monitorAt(1, 0, 0, 0, 1080), std::nullopt },
        { "no height", monitorAt(1, 0, 0, 1920, 0), std::nullopt },
        { "starting right of the frame", monitorAt(1, 3840, 0, 1920, 1080), std::nullopt },
        { "starting below the frame", monitorAt(1, 0, 1080, 1920, 1080), std::nullopt },
        { "negative origin", monitorAt(1, -10, 0, 1920, 1080), std::nullopt },
        // Layouts no screen has: refused without arithmetic that overflows.
        { "x at the 64-bit minimum", monitorAt(1, min64, 0, 1920, 1080), std::nullopt },
        { "y at the 64-bit minimum", monitorAt(1, 0, min64, 1920, 1080), std::nullopt },
        { "width at the 64-bit maximum", monitorAt(1, 0, 0, max64, 1080), std::nullopt },
        { "negative width", monitorAt(1, 0, 0, -1920, 1080), std::nullopt },
        { "negative height", monitorAt(1, 0, 0, 1920, min64), std::nullopt },
        { "one past the bound", monitorAt(1, 0, 0, screenCoordinateLimit + 1, 1080), std::nullopt },
        { "at the bound", monitorAt(1, 1920, 0, screenCoordinateLimit, 1080), QRect(1920, 0, 1920, 1080) },
    };
    for (const Case& c : cases)
        EXPECT_EQ(monitorImageRect(frame, c.monitor), c.rect) << c.name;
    // A default QSize is -1 by -1, so a view that has no frame yet must get no rectangle either.
    EXPECT_EQ(monitorImageRect(QSize(), monitorAt(1, 0, 0, 10, 10)), std::nullopt);
}

// Three monitors side by side in one streamed frame, each painted a colour of its own.
const QColor monitorColours[] = { Qt::red, Qt::green, Qt::blue };

QImage threeMonitorFrame()
{
    // The constructor leaves the pixels uninitialised. The three fills below cover all 5760
    // columns, so no undefined pixel can reach a colour check.
    QImage frame(1920 * 3, 1080, QImage::Format_ARGB32_Premultiplied);
    QPainter painter(&frame);
    for (int i = 0; i < 3; ++i)
        painter.fillRect(QRect(1920 * i, 0, 1920, 1080), monitorColours[i]);
    return frame;
}

// The layout matches threeMonitorFrame: index 1 at x 1920 lies on green and index 2 at x 3840 on
// blue, so a drawn colour tells which part of the frame is on show.
ScreenInfoPayload threeMonitors()
{
    ScreenInfoPayload screen;
    screen.width = 1920 * 3;
    screen.height = 1080;
    screen.monitors = { monitorAt(0, 0, 0, 1920, 1080, true), monitorAt(1, 1920, 0, 1920, 1080),
        monitorAt(2, 3840, 0, 1920, 1080) };
    return screen;
}

// Detached windows opened maximised at one spot, over each other and the main window: each has a
// part of the desktop of its own, a screen the main window is not on first, then a cell of the
// main window's screen; filled when maximised, else at the window's size centred there.
TEST(DetachedMonitorWindowFrame, EachWindowHasAPartOfTheDesktopOfItsOwn)
{
    const QSize size(960, 640);
    // The screens touch at x 1920 without sharing a pixel and differ in size, so a window laid out
    // with the wrong screen's measures gets visibly wrong numbers.
    const QRect left(0, 0, 1920, 1040);
    const QRect right(1920, 0, 2560, 1400);
    const QRect mainOnLeft(0, 0, 1920, 1040);
    // Centring on the left screen gives x (1920 - 960) / 2 = 480 and y (1040 - 640) / 2 = 200; on
    // the right one it gives 1920 + (2560 - 960) / 2 = 2720 and (1400 - 640) / 2 = 380. Three
    // windows on one screen take three cells of a two by two grid, 960 by 520 each, and the fourth
    // cell stays empty.
    const struct {
        const char* name;
        QList<QRect> screens;
        QRect mainWindow;
        int count;
        bool maximize;
        QList<QRect> expected;
    } cases[] = {
        { "one screen, one window", { left }, mainOnLeft, 1, false, { QRect(480, 200, 960, 640) } },
        { "one screen, one maximised", { left }, mainOnLeft, 1, true, { left } },
        { "one screen, two maximised", { left }, mainOnLeft, 2, true,
            { QRect(0, 0, 960, 1040), QRect(960, 0, 960, 1040) } },
        { "one screen, two", { left }, mainOnLeft, 2, false,
            { QRect(0, 200, 960, 640), QRect(960, 200, 960, 640) } },
        { "one screen, three maximised", { left }, mainOnLeft, 3, true,
            { QRect(0, 0, 960, 520), QRect(960, 0, 960, 520), QRect(0, 520, 960, 520) } },
        { "a free screen first", { left, right }, mainOnLeft, 1, true, { right } },
        { "a free screen, then the main one's", { left, right }, mainOnLeft, 2, false,
            { QRect(2720, 380, 960, 640), QRect(480, 200, 960, 640) } },
        { "main window on the second screen", { left, right }, QRect(2000, 100, 800, 600), 1, true,
            { left } },
        { "no main window", { left, right }, QRect(), 2, true, { right, left } },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        QList<QRect> frames;
        // Each call places one window knowing only its ordinal, the count and the main window, so
        // the frames can keep apart only if every call divides the desktop in the same way.
        for (int i = 0; i < c.count; ++i)
            frames.append(
                detachedMonitorWindowFrame(c.screens, { i, c.count, c.mainWindow }, c.maximize, size));
        EXPECT_EQ(frames, c.expected);
        // Each pair is compared once. Cells that merely touch pass, since a QRect at x 0 with
        // width 960 ends at column 959.
        for (int i = 0; i < frames.size(); ++i) {
            for (int j = i + 1; j < frames.size(); ++j)
                EXPECT_FALSE(frames[i].intersects(frames[j])) << i << " and " << j << " overlap";
        }
    }
    // Without a screen there is nowhere to put a window, and the answer is a null rectangle even
    // when maximised.
    EXPECT_EQ(detachedMonitorWindowFrame({}, {}, true, size), QRect());
}

// The callbacks given to a controller point back into this fixture, so a controller must be gone
// before the fixture is; tests keep theirs in local variables.
class DetachedMonitorWindowTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // Qt Quick Controls takes its style when the controls are first loaded, so it is set
        // before any window exists. The static initialiser runs it once for the whole process.
        static const bool styled = [] {
            QQuickStyle::setStyle(QStringLiteral("Basic"));
            return true;
        }();
        Q_UNUSED(styled);
        installSymbolIcons(engine);
        mailbox.setOpen(true);
        screen = threeMonitors();
    }

    // The sources read the fixture at call time. A test that edits `screen` therefore changes what
    // the view gets the next time it asks, without a new controller.
    std::unique_ptr<DetachedMonitorWindowController> open(const MonitorInfoPayload& monitor)
    {
        MonitorViewSources sources;
        sources.mailbox = &mailbox;
        sources.screenInfo = [this] { return screen; };
        sources.sendDroppedFiles = [this](const QList<QUrl>&, QPointF point) { drops.append(point); };
        // Only the title has a readable text. Other keys come back in brackets, so a test can tell
        // which key an item shows without depending on a translation.
        sources.localize = [](const QString& key) {
            return key == "monitor.title" ? QStringLiteral("Monitor %ld") : QStringLiteral("[%1]").arg(key);
        };
        auto controller = std::make_unique<DetachedMonitorWindowController>(engine, sources, monitor, false);
        controller->onClose = [this](qint64 index) { closed.append(index); };
        return controller;
    }

    // The colour in the middle of the monitor's area, as drawn.
    QColor shownColour(QQuickWindow& window)
    {
        auto* area = window.findChild<QQuickItem*>("monitorArea");
        // The invalid colour returned here equals none of the painted ones, so a missing or
        // unsized area fails the caller's comparison.
        if (!area)
            return {};
        // The window takes its size with the events of its showing.
        if (!waitUntil([&] { return area->width() > 0 && area->height() > 0; }, 10000))
            return {};
        // The area's centre is converted to window coordinates because the grabbed image covers
        // the whole window. The point is used directly as a pixel, which holds at a device pixel
        // ratio of 1.
        const QPointF centre = area->mapToScene(QPointF(area->width() / 2, area->height() / 2));
        return window.grabWindow().pixelColor(centre.toPoint());
    }

    // Members are destroyed in reverse order, so the engine, declared first, outlives the others.
    QQmlEngine engine;
    FrameMailbox mailbox;
    std::optional<ScreenInfoPayload> screen;
    QList<QPointF> drops;
    QList<qint64> closed;
};

// One posted frame serves the whole test. Only the layout changes after it, so each new picture
// comes from refresh() reading the monitor's rectangle again.
TEST_F(DetachedMonitorWindowTest, ShowsItsMonitorsPartOfTheFrameAndFollowsItWhenItMoves)
{
    auto controller = open(monitorAt(1, 1920, 0, 1920, 1080));
    ASSERT_TRUE(controller->window());
    controller->showWindow();
    QQuickWindow& window = *controller->window();
    // The index counts from 0 and the title from 1, so monitor 1 reads "Monitor 2".
    EXPECT_EQ(window.title(), "Monitor 2");
    EXPECT_GE(window.minimumWidth(), 520);
    EXPECT_GE(window.minimumHeight(), 360);
    EXPECT_EQ(window.size(), QSize(960, 640));

    // Before a frame: the busy indicator on black.
    auto* busy = window.findChild<QQuickItem*>("monitorBusy");
    ASSERT_TRUE(busy);
    EXPECT_TRUE(busy->isVisible());

    mailbox.post(threeMonitorFrame());
    ASSERT_TRUE(waitUntil([&] { return controller->view().hasImage(); }, 10000))
        << "the monitor's image did not appear within 10 s of the first frame";
    EXPECT_FALSE(busy->isVisible());
    // The rectangle and the drawn pixel are checked separately, since a correct source rectangle
    // does not prove that the scene was painted from it.
    EXPECT_EQ(controller->view().sourceRect(), QRect(1920, 0, 1920, 1080));
    EXPECT_EQ(shownColour(window), QColor(Qt::green));

    // The agent's layout changes: the monitor now lies where the third one was.
    screen->monitors[1] = monitorAt(1, 3840, 0, 1920, 1080);
    controller->view().refresh();
    EXPECT_EQ(controller->view().sourceRect(), QRect(3840, 0, 1920, 1080));
    EXPECT_EQ(shownColour(window), QColor(Qt::blue));

    // A monitor of no size: the busy indicator again.
    screen->monitors[1] = monitorAt(1, 1920, 0, 0, 1080);
    // A width of 0 gives no image rectangle, so the view must drop the picture it had instead of
    // keeping the last good one.
    controller->view().refresh();
    EXPECT_FALSE(controller->view().hasImage());
    EXPECT_TRUE(busy->isVisible());
}

TEST_F(DetachedMonitorWindowTest, ZoomSwitchesBetweenFittedAndScaled)
{
    auto controller = open(monitorAt(1, 1920, 0, 1920, 1080));
    controller->showWindow();
    mailbox.post(threeMonitorFrame());
    ASSERT_TRUE(waitUntil([&] { return controller->view().hasImage(); }, 10000));
    QQuickWindow& window = *controller->window();
    auto* label = window.findChild<QQuickItem*>("zoomLabel");
    ASSERT_TRUE(label);
    EXPECT_EQ(label->property("text").toString(), "[legacy.0233abaf7c44b5d1]");

    // The percentage is set while the zoom is still automatic; it takes effect once the automatic
    // zoom is switched off on the next line.
    window.setProperty("zoomPercent", 10);
    window.setProperty("usesAutomaticZoom", false);
    drainEvents();
    EXPECT_EQ(label->property("text").toString(), "10%");
    auto* zoomed = window.findChild<QQuickItem*>("zoomedMonitorImage");
    ASSERT_TRUE(zoomed);
    // Ten percent of the monitor's own 1920 by 1080, not of the window or of the 5760 wide frame.
    EXPECT_DOUBLE_EQ(zoomed->width(), 192.0);
    EXPECT_DOUBLE_EQ(zoomed->height(), 108.0);

    auto* fit = window.findChild<QQuickItem*>("fitButton");
    ASSERT_TRUE(fit);
    ASSERT_TRUE(clickAtCentre(fit));
    drainEvents();
    EXPECT_TRUE(window.property("usesAutomaticZoom").toBool());
    EXPECT_EQ(label->property("text").toString(), "[legacy.0233abaf7c44b5d1]");
}

// While the monitor is fitted to its window the slider stood at 100 (or at the manual zoom chosen
// before): it stands at the zoom the fitted image is drawn at, in both languages, at the narrowest
// and at a wide window, and a key on it starts the manual zoom from there.
TEST_F(DetachedMonitorWindowTest, TheSliderStandsAtTheFittedZoomWhileFitting)
{
    // A QSettings made without arguments takes its location from these two names, so they are set
    // before the window and the language object exist.
    QCoreApplication::setOrganizationName(QString::fromLatin1(ViewerModel::settingsOrganization));
    QCoreApplication::setApplicationName(QString::fromLatin1(ViewerModel::settingsApplication));
    MonitorViewSources sources;
    sources.mailbox = &mailbox;
    sources.screenInfo = [this] { return screen; };
    // Real texts are used here instead of bracketed keys, because the labels are compared in two
    // languages.
    sources.localize = [](const QString& key) { return Localization::text(key); };
    DetachedMonitorWindowController controller(engine, sources, monitorAt(1, 1920, 0, 1920, 1080), false);
    ASSERT_TRUE(controller.window());
    // The window imported the module that holds the language.
    auto* language
        = engine.singletonInstance<ViewerLanguage*>(qmlTypeId("ParlorvineUi", 1, 0, "ViewerLanguage"));
    ASSERT_TRUE(language);
    // The code is kept so that the end of the test can put the language back.
    const QString languageBefore = language->code();
    language->setCode(QStringLiteral("en"));

    controller.showWindow();
    mailbox.post(threeMonitorFrame());
    ASSERT_TRUE(waitUntil([&] { return controller.view().hasImage(); }, 10000))
        << "the monitor's image did not appear within 10 s of the first frame";
    QQuickWindow& window = *controller.window();
    auto* area = window.findChild<QQuickItem*>("monitorArea");
    auto* slider = window.findChild<QQuickItem*>("zoomSlider");
    auto* label = window.findChild<QQuickItem*>("zoomLabel");
    auto* fit = window.findChild<QQuickItem*>("fitButton");
    ASSERT_TRUE(area && slider && label && fit);
    const auto text = [](QQuickItem* item) { return item->property("text").toString(); };

    for (const char* code : { "en", "ko" }) {
        language->setCode(QString::fromLatin1(code));
        const auto L = [code](const char* key) {
            return Localization::text(QString::fromLatin1(key), {}, QString::fromLatin1(code));
        };
        // The first size equals the smallest minimum the window may have, where the controls have
        // the least room.
        for (const QSize size : { QSize(520, 360), QSize(1600, 900) }) {
            const std::string what = std::string(code) + ", " + std::to_string(size.width()) + " px";
            window.resize(size);
            ASSERT_TRUE(waitUntil([&] { return area->width() == size.width() && area->height() > 0; }, 10000))
                << what << ": the window did not take its new size within 10 s";
            // The smaller ratio decides, so that the whole monitor fits. At 520 px the width gives
            // 100 * 520 / 1920 = 27.08, and it decides as long as the area is at least 292.5 px
            // high.
            const double fitted = 100 * std::min(area->width() / 1920, area->height() / 1080);
            ASSERT_GT(fitted, 10) << what;

            // A manual zoom first, by a click on the slider; then back to fitting.
            ASSERT_TRUE(clickAtCentre(slider)) << what;
            drainEvents();
            EXPECT_FALSE(window.property("usesAutomaticZoom").toBool()) << what;
            // The value is read back, not calculated, since it depends on where the click meets
            // the slider; the later check needs only that it survives fitting.
            const double manual = window.property("zoomPercent").toDouble();
            EXPECT_EQ(text(label), QString::number(int(manual)) + QStringLiteral("%")) << what;
            EXPECT_EQ(text(fit), L("legacy.f96c4cad26a700ae")) << what;
            ASSERT_TRUE(clickAtCentre(fit)) << what;
            drainEvents();
            EXPECT_TRUE(window.property("usesAutomaticZoom").toBool()) << what;
            EXPECT_EQ(text(fit), L("legacy.ff45286dd372a6f6")) << what;
            EXPECT_EQ(text(label), L("legacy.0233abaf7c44b5d1")) << what;
            EXPECT_NEAR(slider->property("value").toDouble(), fitted, 0.01) << what;
            // The slider's position and the stored manual zoom are separate values: moving the
            // slider to the fitted zoom must not write that zoom into the window.
            EXPECT_EQ(window.property("zoomPercent").toDouble(), manual) << what << ": kept for later";

            // One step up from the fitted zoom, on the grid of 10.
            slider->forceActiveFocus();
            keyDown(window, { Qt::Key_Right, 114 });
            keyUp(window, { Qt::Key_Right, 114 });
            drainEvents();
            // A fitted zoom of 27.08 gives 37.08 after the step, and round(3.708) * 10 = 40. The
            // result is the nearest multiple of ten to the raised value, not 37.08 itself.
            const double expected = std::round((fitted + 10) / 10) * 10;
            EXPECT_FALSE(window.property("usesAutomaticZoom").toBool()) << what;
            EXPECT_EQ(window.property("zoomPercent").toDouble(), expected) << what;
            EXPECT_EQ(text(label), QString::number(int(expected)) + QStringLiteral("%")) << what;
            // Going back to fitting gives the next size and language the same starting state.
            ASSERT_TRUE(clickAtCentre(fit)) << what;
            drainEvents();
        }
    }
    language->setCode(languageBefore);
}

// The view gets a point as a fraction of its own monitor and passes on a fraction of the whole
// desktop: x is (1920 + 0.5 * 1920) / 3840 = 0.75, and y stays 0.5 because the monitor has the
// desktop's full height.
TEST_F(DetachedMonitorWindowTest, ADropIsSentInTheWholeDesktopsCoordinates)
{
    // Two monitors replace the fixture's three on purpose: in the middle of three, the centre
    // would map to 2880 / 5760 = 0.5 and look the same as a point that was never converted.
    screen->width = 3840;
    screen->monitors = { monitorAt(0, 0, 0, 1920, 1080, true), monitorAt(1, 1920, 0, 1920, 1080) };
    auto controller = open(monitorAt(1, 1920, 0, 1920, 1080));
    controller->view().sendDroppedFiles({ QUrl::fromLocalFile("/tmp/a.txt") }, QPointF(0.5, 0.5));
    ASSERT_EQ(drops.size(), 1);
    EXPECT_DOUBLE_EQ(drops[0].x(), 0.75);
    EXPECT_DOUBLE_EQ(drops[0].y(), 0.5);
}

// The controller puts its window where the placement says, on the screens there are.
TEST_F(DetachedMonitorWindowTest, TheWindowOpensInItsOwnPartOfTheScreen)
{
    // The available geometry leaves out panels and docks, and the expected frame is calculated
    // from the same rectangles, so the test holds on whatever screens the platform reports.
    QList<QRect> screens;
    for (QScreen* each : QGuiApplication::screens())
        screens.append(each->availableGeometry());
    ASSERT_FALSE(screens.isEmpty());
    for (const bool maximize : { false, true }) {
        for (int ordinal = 0; ordinal < 2; ++ordinal) {
            // An empty main window rectangle stands for no main window, so no screen counts as
            // taken by it.
            const DetachedWindowPlacement placement { ordinal, 2, QRect() };
            MonitorViewSources sources;
            sources.mailbox = &mailbox;
            DetachedMonitorWindowController controller(engine, sources,
                monitorAt(ordinal + 1, 1920 * (ordinal + 1), 0, 1920, 1080), maximize, placement);
            ASSERT_TRUE(controller.window());
            // showWindow() is not called, so the geometry has to be set by the time the
            // constructor returns.
            EXPECT_EQ(controller.window()->geometry(),
                detachedMonitorWindowFrame(screens, placement, maximize, QSize(960, 640)))
                << "maximize " << maximize << ", window " << ordinal;
        }
    }
}

// The user's close and the model's close can both reach one window, in either order, and onClose
// must still run once for it. The inner blocks destroy each controller before the last check, so a
// report made by its destruction would be caught too.
TEST_F(DetachedMonitorWindowTest, ClosingIsReportedOnceWhoeverCloses)
{
    {
        auto controller = open(monitorAt(1, 1920, 0, 1920, 1080));
        controller->showWindow();
        controller->window()->close(); // the user
        drainEvents();
        controller->close(); // then the model
        EXPECT_EQ(closed, QList<qint64> { 1 });
    }
    // The list is emptied so that a late report of monitor 1 would show up beside the expected 2.
    closed.clear();
    {
        auto controller = open(monitorAt(2, 3840, 0, 1920, 1080));
        controller->showWindow();
        controller->close(); // the model
        drainEvents();
        EXPECT_FALSE(controller->window()->isVisible());
        controller->window()->close();
        drainEvents();
        EXPECT_EQ(closed, QList<qint64> { 2 });
    }
    // Draining again delivers whatever the destroyed controller left queued before the final
    // comparison.
    drainEvents();
    EXPECT_EQ(closed, QList<qint64> { 2 });
}

} // namespace
