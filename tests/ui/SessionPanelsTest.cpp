// The session's panels against the test peer: a stroke the remote side draws shows over the
// remote screen and a click on it still reaches the agent; chat lines go both ways with their
// read marks.
#include "PeerContentView.h"
#include "QuickEvents.h"

#include "connection/PeerFixture.h"
#include "model/ChatController.h"
#include "model/DrawingController.h"
#include "model/ModelTestSupport.h"
#include "model/SessionController.h"
#include "ui/ContentViewBridge.h"
#include "ui/DrawingOverlay.h"

#include <QJsonArray>
#include <QQuickItem>
#include <QQuickWindow>

#include <gtest/gtest.h>

#include <memory>

using namespace parlor;
using namespace parlor::test;

namespace
{

class SessionPanelsTest : public PeerContentViewTest
{
protected:
    // Signs in (the sign-in screen is another test's) and waits for a decoded frame on screen.
    QQuickItem* reachTheRemoteScreen()
    {
        QQuickItem* surface = signInToTheRemoteScreen();
        if (!surface)
            return nullptr;
        if (!waitUntil([&] {
                QQuickItem* placeholder = find("remotePlaceholder");
                return placeholder && !placeholder->isVisible();
            })) {
            ADD_FAILURE() << "the placeholder stayed over the remote screen";
            return nullptr;
        }
        drainEvents();
        return surface;
    }

    void click(QPointF point)
    {
        move(window, point);
        press(window, point);
        release(window, point);
        drainEvents();
    }

    QPointF imagePoint(const QQuickItem& surface, QPointF normalised) const
    {
        return surface.mapToScene(
            ContentViewBridge::imagePointInArea(normalised, surface.size(), model->mainRemoteFrame().size()));
    }

    void sendFromAgent(const QJsonObject& message)
    {
        peer().expectOk(QStringLiteral("send"), { { "message", message } });
    }
};

TEST_F(SessionPanelsTest, ARemoteStrokeShowsOverTheScreenAndClicksPassThroughIt)
{
    QQuickItem* surface = reachTheRemoteScreen();
    ASSERT_TRUE(surface);
    QQuickItem* overlay = find("drawingOverlay");
    ASSERT_TRUE(overlay);
    EXPECT_EQ(overlay->acceptedMouseButtons(), Qt::NoButton);
    EXPECT_FALSE(overlay->acceptHoverEvents());
    // Nothing drawn yet: no layer over the pictures.
    EXPECT_FALSE(overlay->isVisible());

    // A thick horizontal line through the middle of the screen, drawn by the remote user.
    const QString author = QStringLiteral("client:DEMO-PC");
    int n = 0;
    for (const auto& [action, x] :
        { std::pair { "begin", 0.1 }, std::pair { "append", 0.5 }, std::pair { "end", 0.9 } }) {
        sendFromAgent({ { "type", "drawing" },
            { "drawing",
                QJsonObject { { "messageId", QStringLiteral("m%1").arg(++n) }, { "strokeId", "s1" },
                    { "action", action }, { "tool", "pen" }, { "authorId", author },
                    { "authorDisplayName", "Demo user" }, { "monitorIndex", 0 }, { "x", x }, { "y", 0.5 },
                    { "thickness", 12 } } } });
    }
    ASSERT_TRUE(waitUntil([&] {
        const auto& strokes = model->drawing()->drawingStrokes();
        return strokes.size() == 1 && strokes.first().points.size() == 3;
    })) << "the stroke did not arrive";
    // The overlay hears of the strokes with their batch.
    ASSERT_TRUE(waitUntil([&] { return overlay->isVisible(); })) << "the overlay was not shown";

    // On screen in the author's colour, over the remote image.
    const QImage shown = window.grabWindow();
    const QPoint onLine = imagePoint(*surface, { 0.3, 0.5 }).toPoint();
    const QColor drawn = shown.pixelColor(onLine);
    const QColor expected = drawingAuthorColor(author);
    EXPECT_NEAR(drawn.red(), expected.red(), 8);
    EXPECT_NEAR(drawn.green(), expected.green(), 8);
    EXPECT_NEAR(drawn.blue(), expected.blue(), 8);

    // A click on the line reaches the agent at that point.
    const qint64 since = peer().lastSeq();
    click(imagePoint(*surface, { 0.3, 0.5 }));
    const QJsonObject down = peer().waitEvent(QStringLiteral("viewer_message"),
        { { "type", "input_event" },
            { "message", QJsonObject { { "input", QJsonObject { { "eventType", "mouse_down" } } } } } },
        since);
    ASSERT_FALSE(down.isEmpty()) << "the click did not pass through the overlay";
    const QJsonObject input = down.value("message").toObject().value("input").toObject();
    EXPECT_NEAR(input.value("x").toDouble(), 0.3, 0.01);
    EXPECT_NEAR(input.value("y").toDouble(), 0.5, 0.01);
}

TEST_F(SessionPanelsTest, ChatLinesGoBothWaysWithTheirReadMarks)
{
    ASSERT_TRUE(reachTheRemoteScreen());
    QObject* chatButton = find<QObject>("chatButton");
    ASSERT_TRUE(chatButton);
    ASSERT_TRUE(QMetaObject::invokeMethod(chatButton, "activated"));
    QObject* sheet = root->findChild<QObject*>(QStringLiteral("chatSheet"));
    ASSERT_TRUE(sheet);
    ASSERT_TRUE(waitUntil([&] { return sheet->property("opened").toBool(); }, 5000))
        << "the chat did not open";
    drainEvents();

    // Typed and sent with Return: the agent gets the line, sealed.
    qint64 since = peer().lastSeq();
    for (const QChar ch : QStringLiteral("Hello there")) {
        keyDown(window, { 0, 0, QString(ch) });
        keyUp(window, { 0, 0, QString(ch) });
    }
    keyDown(window, { Qt::Key_Return, 0, QStringLiteral("\r") });
    keyUp(window, { Qt::Key_Return, 0, QStringLiteral("\r") });
    drainEvents();
    // The agent's answer may already be in (it answers at once): the own line is the first.
    ASSERT_FALSE(model->chat()->chatMessages().isEmpty()) << "the line was not sent";
    ASSERT_TRUE(model->chat()->chatMessages().first().local);
    EXPECT_TRUE(root->property("chatDraft").toString().isEmpty());
    const QString ownId = model->chat()->chatMessages().first().id;
    const QJsonObject sent = peer().waitEvent(QStringLiteral("viewer_message"),
        { { "type", "clipboard" },
            { "message",
                QJsonObject { { "clipboard",
                    QJsonObject { { "action", "session_chat" }, { "changeId", ownId } } } } } },
        since);
    ASSERT_FALSE(sent.isEmpty()) << "the line did not reach the agent";
    EXPECT_TRUE(sent.value("sealed").toBool());
    EXPECT_EQ(sent.value("message").toObject().value("clipboard").toObject().value("text").toString(),
        QStringLiteral("Hello there"));

    // The remote user answers; with the panel open the viewer sends the read receipt at once.
    ASSERT_TRUE(waitUntil([&] { return model->chat()->chatMessages().size() == 2; })) << "no answer arrived";
    const SessionChatMessage answer = model->chat()->chatMessages().last();
    EXPECT_FALSE(answer.local);
    EXPECT_EQ(answer.text, QStringLiteral("Got your message: Hello there"));
    EXPECT_FALSE(peer()
                     .waitEvent(QStringLiteral("viewer_message"),
                         { { "type", "clipboard" },
                             { "message",
                                 QJsonObject { { "clipboard",
                                     QJsonObject { { "action", "session_chat_read" },
                                         { "changeId", answer.id } } } } } },
                         since)
                     .isEmpty())
        << "no read receipt for the answer";

    // The remote user's receipt marks the viewer's line as read.
    sendFromAgent({ { "type", "clipboard" },
        { "clipboard",
            QJsonObject { { "action", "session_chat_read" }, { "kind", "client" }, { "changeId", ownId },
                { "batchId", "" }, { "displayName", "Demo user" }, { "itemCount", 0 },
                { "containsDirectory", false } } } });
    ASSERT_TRUE(waitUntil([&] { return model->chat()->chatMessages().first().isRead; }))
        << "the receipt was not taken";
    drainEvents();
    auto* list = root->findChild<QQuickItem*>(QStringLiteral("chatMessageList"));
    ASSERT_TRUE(list);
    EXPECT_EQ(list->property("count").toInt(), 2);
    EXPECT_TRUE(list->property("atYEnd").toBool()) << "the newest line is in view";
}

// The service collects a report by itself and acknowledges it: nothing the user did, so no alert
// stops the work on the remote screen; the status line says it.
TEST_F(SessionPanelsTest, AReportTheServiceCollectedLeavesTheRemoteScreenUsable)
{
    QQuickItem* surface = reachTheRemoteScreen();
    ASSERT_TRUE(surface);
    // A route change may follow the acceptance's status at any moment (the direct path comes up
    // late on a loaded machine), so every text shown is kept.
    QStringList statuses;
    const QObject listening; // ends the connection with the test, before the teardown's statuses
    QObject::connect(model->session(), &SessionController::statusTextChanged, &listening,
        [&] { statuses.append(model->session()->statusText()); });
    const qint64 since = peer().lastSeq();
    peer().expectOk(QStringLiteral("error_report_collect"), { { "reportId", "R-9" } });
    ASSERT_FALSE(peer().waitEvent(QStringLiteral("error_report"), {}, since).isEmpty())
        << "no report went out";
    const QJsonObject report { { "reportId", "R-9" }, { "requestedBy", "support-desk" },
        { "component", "Server" }, { "machineName", "service" }, { "version", "1" } };
    peer().expectOk(QStringLiteral("send"),
        { { "message", QJsonObject { { "type", "error_report_accepted" }, { "errorReport", report } } },
            { "sealed", false } });
    const QString accepted = model->localized(QStringLiteral("legacy.1fe28e8a937b2915"));
    ASSERT_TRUE(waitUntil([&] { return statuses.contains(accepted); }))
        << "the acceptance did not arrive; shown: " << statuses.join(u'|').toStdString();
    settle();
    const qint64 beforeClick = peer().lastSeq();
    click(imagePoint(*surface, { 0.5, 0.5 }));
    EXPECT_FALSE(
        peer()
            .waitEvent(QStringLiteral("viewer_message"),
                { { "type", "input_event" },
                    { "message",
                        QJsonObject { { "input", QJsonObject { { "eventType", "mouse_down" } } } } } },
                beforeClick)
            .isEmpty())
        << "a click on the remote screen did not reach the agent";
    EXPECT_FALSE(model->showsReportAccepted());
}

} // namespace
