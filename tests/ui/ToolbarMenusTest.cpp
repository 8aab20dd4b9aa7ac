#include "ContentViewHost.h"
#include "QuickEvents.h"

#include "model/ControllerTestSeams.h"
#include "model/DrawingController.h"
#include "model/ModelTestSupport.h"
#include "ui/ToolbarMenuActions.h"

#include <QQmlComponent>
#include <QQuickItem>

#include <algorithm>

#include <gtest/gtest.h>

using namespace parlor;
using namespace parlor::test;

namespace
{

// The toolbar's popovers over a model in a support session without a network, clicked with
// real mouse events in the offscreen window.
class ToolbarMenusTest : public testing::Test, protected ContentViewHost
{
protected:
    void SetUp() override
    {
        model = world.makeModel(&clock);
        showContentView(*model);
        enterSupport(*model);
        settle();
    }
    void TearDown() override
    {
        root.reset();
        QCoreApplication::processEvents();
    }

    bool flag(const char* name) const { return root->property(name).toBool(); }

    // Opens a menu through its toolbar button; the popover then.
    QObject* open(const char* button, const char* menu)
    {
        scrollTo(find(button));
        clickOn(find(button));
        settle();
        auto* popover = root->findChild<QObject*>(QString::fromLatin1(menu));
        EXPECT_TRUE(popover && popover->property("opened").toBool()) << menu << " did not open";
        return popover;
    }

    // The toolbar does not fit 800 px: its far buttons are scrolled into view as a user would.
    void scrollTo(QQuickItem* button)
    {
        auto* scroller = find("toolbarScroller");
        const double maxOffset = scroller->property("contentWidth").toDouble() - scroller->width();
        scroller->setProperty("contentX", std::clamp(button->x() - 10, 0.0, std::max(0.0, maxOffset)));
        settle();
    }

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
        auto* column = frame->childItems().value(0);
        QStringList rows;
        for (QQuickItem* item : column->childItems()) {
            if (!item->isVisible())
                continue;
            rows << (item->objectName().isEmpty() ? QStringLiteral("-") : item->objectName());
        }
        return rows;
    }

    QString rowText(const char* name) const { return find(name)->property("text").toString(); }
    bool isCurrent(const char* name) const { return find(name)->property("current").toBool(); }
    QString L(const char* key) const { return model->localized(QString::fromLatin1(key)); }

    ModelWorld world;
    ManualClock clock;
    std::unique_ptr<ViewerModel> model;
};

TEST_F(ToolbarMenusTest, AMenuFrameIsAtLeast190WideAndHugsOneRow)
{
    QQmlComponent component(&engine);
    component.setData("import ParlorvineUi\nMenuFrame { MenuRow { text: \"Short\" } }", QUrl());
    std::unique_ptr<QQuickItem> frame(qobject_cast<QQuickItem*>(component.create()));
    ASSERT_TRUE(frame) << component.errorString().toStdString();
    EXPECT_EQ(frame->implicitWidth(), 190);
    EXPECT_EQ(frame->implicitHeight(), 28 + 16) << "one row and 8 px around it";

    component.setData(
        "import ParlorvineUi\nMenuFrame { MenuRow { current: true; text: \"" + QByteArray(60, 'W') + "\" } }",
        QUrl());
    std::unique_ptr<QQuickItem> wide(qobject_cast<QQuickItem*>(component.create()));
    ASSERT_TRUE(wide);
    EXPECT_GT(wide->implicitWidth(), 190);
    auto* label
        = wide->childItems().value(0)->childItems().value(0)->property("contentItem").value<QQuickItem*>();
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
    EXPECT_EQ(root->property("zoomPercent").toDouble(), 100);
    EXPECT_FALSE(root->property("pendingPowerAction").isValid());
}

} // namespace
