#include "model/WindowLayout.h"

#include "connection/LogCapture.h"
#include "core/ManualClock.h"
#include "model/MainWindowLayout.h"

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
    EXPECT_LE((window.frameGeometry().center() - centre).manhattanLength(), 1);
    EXPECT_EQ(window.minimumSize(), QSize(520, 210));
    EXPECT_EQ(fullScreenAllowed, QList<bool> { false });
}

TEST_F(WindowLayoutTest, WindowThatWouldStickOutIsCentredOnTheScreen)
{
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
    clock.advance(0.34);
    EXPECT_NE(window.minimumSize(), QSize(470, 465));
    clock.advance(0.01);
    EXPECT_EQ(window.size(), QSize(490, 485));
    EXPECT_EQ(window.minimumSize(), QSize(470, 465));
}

TEST_F(WindowLayoutTest, SupportMaximisesTwiceWhileSupportLasts)
{
    {
        LogCapture log;
        layout.applySupportWindowLayout();
        EXPECT_EQ(window.frameGeometry(), visible());
        EXPECT_EQ(window.minimumSize(), QSize(760, 520));
        EXPECT_TRUE(layout.isMainWindowMaximized());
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
    other.requestActivate();
    EXPECT_EQ(findMainViewerWindow(), &window);
    window.hide();
    EXPECT_NE(findMainViewerWindow(), &window);
}

} // namespace
} // namespace parlor::test
