// The session screen's top bar in both languages: the end/leave button's title.
#include "ContentViewHost.h"

#include "model/ModelTestSupport.h"

#include <QQuickItem>

#include <gtest/gtest.h>

#include <memory>

using namespace parlor;
using namespace parlor::test;

namespace
{

class SessionTopBarTest : public testing::Test, protected ContentViewHost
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

    static QRectF sceneRect(QQuickItem* item)
    {
        return item->mapRectToScene(QRectF(0, 0, item->width(), item->height()));
    }

    ModelWorld world;
    ManualClock clock;
    std::unique_ptr<ViewerModel> model;
};

// The Korean title sat left of centre and the English one shrank: each is centred, whole, at one
// size, whether it says "end" or "leave" (a second technician).
TEST_F(SessionTopBarTest, TheEndButtonsTitleIsCentredAndOneSizeInBothLanguages)
{
    qreal firstWidth = -1;
    for (const char* language : { "ko", "en" }) {
        QMetaObject::invokeMethod(root.get(), "setLanguage", Q_ARG(QVariant, QString::fromLatin1(language)));
        for (const int participants : { 1, 2 }) {
            model->setParticipantCount(participants);
            settle();
            (void)window.grabWindow(); // layouts place their items when the window polishes
            const std::string what = std::string(language) + (participants == 1 ? ", end" : ", leave");
            auto* button = find("endSessionButton");
            ASSERT_TRUE(button) << what;
            auto* title = button->findChild<QQuickItem*>(QStringLiteral("title"));
            ASSERT_TRUE(title) << what;
            EXPECT_EQ(title->property("text").toString(), model->sessionExitLabel()) << what;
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

} // namespace
