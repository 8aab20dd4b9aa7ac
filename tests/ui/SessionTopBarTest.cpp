// The session screen's rows: the end/leave button's title in both languages, the status row.
#include "ContentViewHost.h"
#include "QuickEvents.h"

#include "model/ControllerTestSeams.h"
#include "model/ModelTestSupport.h"
#include "model/RecordingController.h"
#include "video/FrameMailbox.h"

#include <QQuickItem>

#include <gtest/gtest.h>

#include <memory>

using namespace parlor;
using namespace parlor::test;

namespace
{

class SessionTopBarTest : public SupportScreenTest
{
protected:
    static QRectF sceneRect(QQuickItem* item)
    {
        return item->mapRectToScene(QRectF(0, 0, item->width(), item->height()));
    }

    void setLanguage(const char* language)
    {
        QMetaObject::invokeMethod(root.get(), "setLanguage", Q_ARG(QVariant, QString::fromLatin1(language)));
        settle();
    }

    void setWidth(int width)
    {
        window.resize(width, 560);
        root->setSize(QSizeF(width, 560));
        settle();
        (void)window.grabWindow(); // layouts place their items when the window polishes
    }

    // Whether all of `item` lies inside the toolbar's view.
    bool wholeInView(QQuickItem* item) const
    {
        auto* scroller = find("toolbarScroller");
        return item && scroller && sceneRect(scroller).adjusted(-0.5, 0, 0.5, 0).contains(sceneRect(item));
    }

    static inline const QStringList toolbarButtons { QStringLiteral("newConnectionButton"),
        QStringLiteral("inputMenuButton"), QStringLiteral("powerMenuButton"),
        QStringLiteral("displayMenuButton"), QStringLiteral("drawingMenuButton"),
        QStringLiteral("systemInfoButton"), QStringLiteral("callButton"), QStringLiteral("recordButton"),
        QStringLiteral("audioMenuButton"), QStringLiteral("chatButton"), QStringLiteral("errorReportButton"),
        QStringLiteral("participantsMenuButton") };
};

// The Korean title sat left of centre and the English one shrank: each is centred, whole, at one
// size, whether it says "end" or "leave" (a second technician).
TEST_F(SessionTopBarTest, TheEndButtonsTitleIsCentredAndOneSizeInBothLanguages)
{
    qreal firstWidth = -1;
    for (const char* language : { "ko", "en" }) {
        QMetaObject::invokeMethod(root.get(), "setLanguage", Q_ARG(QVariant, QString::fromLatin1(language)));
        for (const int participants : { 1, 2 }) {
            SessionTestSeam::setParticipantCount(*model, participants);
            settle();
            (void)window.grabWindow(); // layouts place their items when the window polishes
            const std::string what = std::string(language) + (participants == 1 ? ", end" : ", leave");
            auto* button = find("endSessionButton");
            ASSERT_TRUE(button) << what;
            auto* title = button->findChild<QQuickItem*>(QStringLiteral("title"));
            ASSERT_TRUE(title) << what;
            EXPECT_EQ(title->property("text").toString(), model->session()->sessionExitLabel()) << what;
            EXPECT_EQ(title->property("font").value<QFont>().pixelSize(), 11) << what;
            const QRectF frame = sceneRect(button);
            const QRectF text = sceneRect(title);
            EXPECT_GE(frame.width(), 74) << what;
            EXPECT_NEAR(text.center().x(), frame.center().x(), 1.0) << what << ": title off centre";
            EXPECT_NEAR(text.center().y(), frame.center().y(), 1.0) << what;
            const qreal painted = title->property("contentWidth").toReal();
            EXPECT_DOUBLE_EQ(painted, title->implicitWidth()) << what << ": title shrunk or cut";
            EXPECT_LE(painted, frame.width() - 8) << what << ": title touches the button's edges";
            // One language's two titles share a width, so the bar does not jump when one
            // technician joins.
            if (participants == 1)
                firstWidth = frame.width();
            else
                EXPECT_DOUBLE_EQ(frame.width(), firstWidth) << what;
        }
    }
}

// A paused agent sends no frames and the last one stays up: two seconds on, the status row
// says the picture waits, and the next frame takes that back.
TEST_F(SessionTopBarTest, TheStatusRowSaysWhenThePictureWaits)
{
    const QString showing = model->localized(QStringLiteral("legacy.08d7318ab10d1ae1"));
    const QString waiting = model->localized(QStringLiteral("legacy.ff79f1ba5e8a2006"));
    QImage image(64, 36, QImage::Format_RGB32);
    image.fill(Qt::darkCyan);
    model->frameMailbox()->post(image);
    settle();
    auto* status = find("sessionStatus");
    ASSERT_TRUE(status);
    ASSERT_TRUE(status->isVisible());
    EXPECT_EQ(status->property("text").toString(), showing);
    clock.advance(2.1);
    settle();
    EXPECT_EQ(status->property("text").toString(), waiting);
    auto* route = find("transportLabel");
    ASSERT_TRUE(route);
    EXPECT_EQ(route->property("text").toString(), model->localized(QStringLiteral("legacy.ed59d7f0ba839a13")))
        << "the route stays beside the status";
    (void)window.grabWindow();
    EXPECT_LE(sceneRect(route).right(), sceneRect(status).left()) << "the two texts overlap";
    model->frameMailbox()->post(image);
    settle();
    EXPECT_EQ(status->property("text").toString(), showing);
}

// While no session socket is open (a reconnect, a server out of reach) there is no route to name:
// the row shows the status alone, and the route is back once a socket is open again.
TEST_F(SessionTopBarTest, TheRouteIsNamedOnlyWhileASessionSocketIsOpen)
{
    auto* route = find("transportLabel");
    auto* status = find("sessionStatus");
    ASSERT_TRUE(route && status);
    EXPECT_TRUE(route->isVisible());
    SessionTestSeam::setIsSessionConnected(*model, false);
    settle();
    EXPECT_FALSE(route->isVisible()) << "a route is named while nothing is connected";
    EXPECT_TRUE(status->isVisible());
    SessionTestSeam::setIsSessionConnected(*model, true);
    settle();
    EXPECT_TRUE(route->isVisible());
    EXPECT_EQ(
        route->property("text").toString(), model->localized(QStringLiteral("legacy.ed59d7f0ba839a13")));
}

// The narrow toolbar hid most of its buttons with no sign that there were more, and a wide one
// cut its last button by a few pixels (the recording timer's title widens it): at every width
// from 760 to 1400, in both languages, recording or not, each button is either whole in view or
// brought whole into view by clicks on the right arrow, which shows, with a faded edge, exactly
// while there is more to the right; the left arrow takes the row back to its start.
TEST_F(SessionTopBarTest, EveryToolbarButtonIsInViewOrReachedByTheScrollArrows)
{
    auto* scroller = find("toolbarScroller");
    ASSERT_TRUE(scroller);
    for (const char* language : { "en", "ko" }) {
        setLanguage(language);
        for (const bool recording : { false, true }) {
            RecordingTestSeam::setIsRecording(*model->recording(), recording);
            RecordingTestSeam::setRecordingElapsedSeconds(*model->recording(), recording ? 10 * 3600 : 0);
            for (int width = 760; width <= 1400; width += 20) {
                setWidth(width);
                const std::string what = std::string(language) + (recording ? ", recording" : "") + ", "
                    + std::to_string(width) + " px";
                ASSERT_DOUBLE_EQ(scroller->property("contentX").toDouble(), 0) << what;
                auto* left = find("toolbarScrollLeft");
                auto* right = find("toolbarScrollRight");
                ASSERT_TRUE(left && right) << what << ": no scroll arrows";
                ASSERT_LE(sceneRect(find("toolbarStrip")).right(), width)
                    << what << ": the bar runs off the window";
                bool allInView = true;
                for (const QString& name : toolbarButtons)
                    allInView &= wholeInView(find(name.toUtf8().constData()));
                EXPECT_EQ(right->isVisible(), !allInView) << what;
                EXPECT_EQ(left->isVisible(), !allInView) << what;
                EXPECT_EQ(find("toolbarFadeRight")->isVisible(), !allInView) << what;
                EXPECT_FALSE(find("toolbarFadeLeft")->isVisible()) << what;
                if (allInView)
                    continue;
                EXPECT_FALSE(left->isEnabled()) << what << ": the row is at its start";
                EXPECT_LE(sceneRect(right).right(), width) << what;
                // Each button, left to right, comes whole into view by clicking the right arrow.
                int clicks = 0;
                for (const QString& name : toolbarButtons) {
                    auto* button = find(name.toUtf8().constData());
                    while (!wholeInView(button) && clicks < 20) {
                        ASSERT_TRUE(clickAtCentre(right)) << what << ", before " << name.toStdString();
                        settle();
                        ++clicks;
                    }
                    EXPECT_TRUE(wholeInView(button))
                        << what << ": the arrows never show " << name.toStdString();
                }
                EXPECT_FALSE(right->isEnabled()) << what << ": the row is at its end";
                EXPECT_FALSE(find("toolbarFadeRight")->isVisible()) << what;
                EXPECT_TRUE(find("toolbarFadeLeft")->isVisible()) << what;
                for (int back = 0; left->isEnabled() && back < 20; ++back) {
                    ASSERT_TRUE(clickAtCentre(left)) << what;
                    settle();
                }
                EXPECT_DOUBLE_EQ(scroller->property("contentX").toDouble(), 0) << what;
            }
        }
    }
    // A button brought into view by the arrow answers a real click at its centre.
    setLanguage("en");
    setWidth(760);
    auto* participants = find("participantsMenuButton");
    while (!wholeInView(participants) && find("toolbarScrollRight")->isEnabled()) {
        ASSERT_TRUE(clickAtCentre(find("toolbarScrollRight")));
        settle();
    }
    ASSERT_TRUE(clickAtCentre(participants));
    settle();
    EXPECT_TRUE(root->property("showsParticipantsMenu").toBool());
}

// From the keyboard alone: Tab walks the end button and every toolbar button in order, each
// shows its focus ring, and one scrolled out of the narrow toolbar comes into view; Space opens a
// menu.
TEST_F(SessionTopBarTest, TabWalksTheTopBarShowingEachButtonAndItsRing)
{
    const QStringList order { QStringLiteral("endSessionButton"), QStringLiteral("newConnectionButton"),
        QStringLiteral("inputMenuButton"), QStringLiteral("powerMenuButton"),
        QStringLiteral("displayMenuButton"), QStringLiteral("drawingMenuButton"),
        QStringLiteral("systemInfoButton"), QStringLiteral("callButton"), QStringLiteral("recordButton"),
        QStringLiteral("audioMenuButton"), QStringLiteral("chatButton"), QStringLiteral("errorReportButton"),
        QStringLiteral("participantsMenuButton") };
    auto* scroller = find("toolbarScroller");
    ASSERT_TRUE(scroller);
    ASSERT_GT(scroller->property("contentWidth").toDouble(), scroller->width()) << "the test needs it narrow";
    const auto pressKey = [&](int key, const QString& text = QString()) {
        keyDown(window, Key { key, 0, text });
        keyUp(window, Key { key, 0, text });
        settle();
    };
    for (const QString& name : order) {
        pressKey(Qt::Key_Tab);
        (void)window.grabWindow(); // the scroller moves its content when the window polishes
        QQuickItem* item = window.activeFocusItem();
        ASSERT_TRUE(item) << "Tab found nothing before " << name.toStdString();
        ASSERT_EQ(item->objectName(), name);
        bool ringShown = false;
        for (QQuickItem* child : item->childItems())
            ringShown |= child->property("shown").toBool() && child->isVisible();
        EXPECT_TRUE(ringShown) << name.toStdString() << " shows no focus ring";
        if (name != order.first()) {
            const QRectF seen = sceneRect(scroller);
            const QRectF button = sceneRect(item).adjusted(-3, -3, 3, 3); // with its ring
            EXPECT_TRUE(seen.contains(button))
                << name.toStdString() << " at " << button.x() << "+" << button.width()
                << " outside the toolbar's view " << seen.x() << "+" << seen.width();
        }
    }
    // Back to a menu button and open its menu from the keyboard.
    for (int i = 0; i < 10; ++i)
        keyDown(window, Key { Qt::Key_Backtab, 0, {}, Qt::ShiftModifier });
    settle();
    ASSERT_EQ(window.activeFocusItem()->objectName(), QStringLiteral("inputMenuButton"));
    pressKey(Qt::Key_Space, QStringLiteral(" "));
    EXPECT_TRUE(root->property("showsInputMenu").toBool()) << "Space did not open the menu";
}

} // namespace
