/*
 * Checks how the viewer's main window is sized, centred, limited and maximised, first on a
 * WindowLayout with its own window, then through the model. A layout call resizes the window
 * around its old centre, or centres it on the screen if it would stick out, and sets a minimum
 * size. A full-screen window leaves full screen at once and is laid out 0.35 s later. The support
 * layout fills the available area and runs again after 0.25 s if support is still active. Delayed
 * steps run when a test advances the manual clock.
 */
#include "model/WindowLayout.h"

#include "model/ModelTestSupport.h"

#include "connection/LogCapture.h"
#include "core/ManualClock.h"

#include <gtest/gtest.h>

#include <QGuiApplication>
#include <QScreen>
#include <QWindow>

namespace parlor::test
{
namespace
{

class WindowLayoutTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        window.setTitle(QStringLiteral("Parlorvine Viewer"));
        window.setGeometry(visible().center().x() - 300, visible().center().y() - 200, 600, 400);
        window.show();
    }

    QRect visible() const { return QGuiApplication::primaryScreen()->availableGeometry(); }

    // The layout refers to the clock and its callbacks reach the other members, so it is declared
    // last: it is built after them and destroyed before them.
    ManualClock clock;
    QWindow window;
    bool supportActive = true;
    QList<bool> fullScreenAllowed;
    WindowLayout layout { clock,
        { [this]() -> QWindow* { return &window; }, [this] { return supportActive; },
            [this](bool allowed) { fullScreenAllowed.append(allowed); } } };
};

TEST_F(WindowLayoutTest, LayoutKeepsTheCentreAndSetsTheMinimum)
{
    const QPoint centre = window.frameGeometry().center();
    layout.layoutMainWindow(false, 540, 220, 520, 210);
    EXPECT_EQ(window.size(), QSize(540, 220));
    // Halving odd sizes can move the centre by a pixel, so the test allows one pixel in total
    // instead of asking for equality.
    EXPECT_LE((window.frameGeometry().center() - centre).manhattanLength(), 1);
    EXPECT_EQ(window.minimumSize(), QSize(520, 210));
    EXPECT_EQ(fullScreenAllowed, QList<bool> { false });
}

TEST_F(WindowLayoutTest, WindowThatWouldStickOutIsCentredOnTheScreen)
{
    // Kept on this centre, a frame 490 wide would start at left + 10 + (100 - 490) / 2, which is
    // 185 pixels left of the visible area. That forces the fallback to the screen's centre.
    window.setGeometry(visible().left() + 10, visible().top() + 10, 100, 100);
    layout.layoutMainWindow(false, 490, 485, 470, 465);
    EXPECT_EQ(window.size(), QSize(490, 485));
    EXPECT_TRUE(visible().contains(window.frameGeometry()));
    EXPECT_LE((window.frameGeometry().center() - visible().center()).manhattanLength(), 2);
}

TEST_F(WindowLayoutTest, FullScreenIsLeftFirstAndTheLayoutFollowsLater)
{
    window.showFullScreen();
    ASSERT_EQ(window.visibility(), QWindow::FullScreen);
    layout.layoutMainWindow(false, 490, 485, 470, 465);
    EXPECT_NE(window.visibility(), QWindow::FullScreen);
    EXPECT_TRUE(fullScreenAllowed.isEmpty()) << "nothing is laid out before the window left full screen";
    // The minimum size serves as the sign that the layout has run: still unset at 0.34 s, set at
    // 0.35 s.
    clock.advance(0.34);
    EXPECT_NE(window.minimumSize(), QSize(470, 465));
    clock.advance(0.01);
    EXPECT_EQ(window.size(), QSize(490, 485));
    EXPECT_EQ(window.minimumSize(), QSize(470, 465));
}

TEST(WindowFill, AFrameFillsTheVisibleAreaByItsBottomEdgeNotItsTop)
{
    // The visible area ends at y = 30 + 770 = 800. Left edge, width, height and bottom may each be
    // off by one pixel but not by two. A frame at y = 32 with height 769 ends at 801 and passes,
    // although its top is off by two; one at y = 29 with height 769 ends at 798 and fails on the
    // bottom alone.
    const QRect v(0, 30, 1280, 770);
    const struct {
        const char* name;
        QRect frame;
        bool fills;
    } cases[] = {
        { "the visible area", v, true },
        { "one pixel lower and shorter", v.adjusted(0, 1, 0, 0), true },
        { "top two lower, bottom one lower", QRect(0, 32, 1280, 769), true },
        { "top in place, bottom two higher", QRect(0, 30, 1280, 768), false },
        { "top one higher, bottom two higher", QRect(0, 29, 1280, 769), false },
        { "top two higher, bottom in place", QRect(0, 28, 1280, 772), false }, // height off by 2
        { "one pixel right and narrower", QRect(1, 30, 1279, 770), true },
        { "two pixels right", v.translated(2, 0), false },
    };
    for (const auto& c : cases)
        EXPECT_EQ(fillsVisibleFrame(c.frame, v), c.fills) << c.name;
}

TEST_F(WindowLayoutTest, SupportMaximisesTwiceWhileSupportLasts)
{
    {
        LogCapture log;
        layout.applySupportWindowLayout();
        EXPECT_EQ(window.frameGeometry(), visible());
        EXPECT_EQ(window.minimumSize(), QSize(760, 520));
        EXPECT_TRUE(layout.isMainWindowMaximized());
        // Moving the window away between the two runs shows that the second one really maximises
        // again, since its log line reports the full screen size once more.
        window.setGeometry(10, 10, 300, 300);
        EXPECT_FALSE(layout.isMainWindowMaximized());
        clock.advance(0.25);
        const QString line = QStringLiteral("connected_maximized frame=%1x%2 screen=%1x%2")
                                 .arg(visible().width())
                                 .arg(visible().height());
        EXPECT_EQ(log.messages(QStringLiteral("WINDOW")), (QStringList { line, line }));
        EXPECT_EQ(fullScreenAllowed, (QList<bool> { true, true }));
    }
    {
        LogCapture log;
        layout.applySupportWindowLayout();
        // The first run has already logged its line. Support is looked at again when the delay
        // ends, so the second run is dropped.
        supportActive = false;
        clock.advance(0.25);
        EXPECT_EQ(log.messages(QStringLiteral("WINDOW")).size(), 1) << "support ended before the second run";
    }
}

TEST_F(WindowLayoutTest, MainWindowIsTheVisibleOneWithTheTitle)
{
    QWindow other;
    other.setTitle(QStringLiteral("Monitor 2"));
    other.show();
    // The other window is visible and asks for activation, yet the title decides which window is
    // found.
    other.requestActivate();
    EXPECT_EQ(findMainViewerWindow(), &window);
    window.hide();
    EXPECT_NE(findMainViewerWindow(), &window);
}

// --- the controller: which layout each screen gets ---------------------------------------------

class MainWindowLayoutTest : public ModelTest
{
protected:
    void SetUp() override
    {
        ModelTest::SetUp();
        // The fixture does not hand this window to the model, so it needs the title that
        // findMainViewerWindow looks for.
        window.setTitle(QStringLiteral("Parlorvine Viewer"));
        window.resize(490, 485);
        window.show();
    }

    QWindow window;
};

TEST_F(MainWindowLayoutTest, EachLayoutGivesItsSizeAndMinimum)
{
    model->windowLayout()->applyMainWindowLayout();
    EXPECT_EQ(window.size(), QSize(540, 220));
    EXPECT_EQ(window.minimumSize(), QSize(520, 210));
    EXPECT_FALSE(model->windowLayout()->windowAllowsFullScreen());

    model->windowLayout()->applyLoginWindowLayout();
    EXPECT_EQ(window.size(), QSize(490, 485));
    EXPECT_EQ(window.minimumSize(), QSize(470, 465));

    model->windowLayout()->applySupportWindowLayout(); // support fills the screen's visible area
    const QRect visible = window.screen()->availableGeometry();
    EXPECT_EQ(window.frameGeometry(), visible);
    EXPECT_EQ(window.minimumSize(), QSize(760, 520));
    EXPECT_TRUE(model->windowLayout()->windowAllowsFullScreen());

    // The order matters here: the window still has the support frame, so an unchanged frame proves
    // that the login layout was skipped.
    SignInTestSeam::setIsAuthenticated(*model, true);
    model->windowLayout()->applyLoginWindowLayout(); // signed in: the login layout does nothing
    EXPECT_EQ(window.frameGeometry(), visible);
}

TEST_F(MainWindowLayoutTest, AFullScreenWindowLeavesFullScreenFirstAndIsSizedLater)
{
    window.showFullScreen();
    ASSERT_EQ(window.visibility(), QWindow::FullScreen);
    model->windowLayout()->applyMainWindowLayout();
    EXPECT_NE(window.visibility(), QWindow::FullScreen);
    EXPECT_NE(window.minimumSize(), QSize(520, 210));
    clock.advance(0.34);
    EXPECT_NE(window.minimumSize(), QSize(520, 210));
    clock.advance(0.01);
    EXPECT_EQ(window.size(), QSize(540, 220));
    EXPECT_EQ(window.minimumSize(), QSize(520, 210));
}

} // namespace
} // namespace parlor::test
