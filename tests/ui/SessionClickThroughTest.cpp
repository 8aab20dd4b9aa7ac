// The main window driven as a user drives it, against the test peer: sign in through the fields
// and the button, reach the session screen with the remote screen drawn, click on it and see the
// click arrive at the agent.
#include "PeerContentView.h"
#include "QuickEvents.h"

#include "connection/PeerFixture.h"
#include "model/ModelTestSupport.h"
#include "ui/ContentViewBridge.h"
#include "ui/SymbolIcons.h"
#include "video/FrameMailbox.h"

#include <QClipboard>
#include <QFile>
#include <QGuiApplication>
#include <QJsonArray>
#include <QMimeData>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickStyle>
#include <QQuickWindow>
#include <QTemporaryDir>
#include <QtQml/qqmlextensionplugin.h>

#include <gtest/gtest.h>

#include <memory>

Q_IMPORT_QML_PLUGIN(ParlorvineUiPlugin)

using namespace parlor;
using namespace parlor::test;

namespace
{

class SessionClickThroughTest : public PeerContentViewTest
{
protected:
    static QPointF centreOf(const QQuickItem& item)
    {
        return item.mapToScene(QPointF(item.width() / 2, item.height() / 2));
    }

    void click(QPointF point)
    {
        move(window, point);
        press(window, point);
        release(window, point);
    }

    void typeInto(const char* fieldName, const QString& text)
    {
        QQuickItem* field = find(fieldName);
        ASSERT_TRUE(field) << fieldName;
        click(centreOf(*field));
        ASSERT_TRUE(field->hasActiveFocus()) << fieldName << " took no focus from the click";
        for (const QChar ch : text) {
            keyDown(window, { 0, 0, QString(ch) });
            keyUp(window, { 0, 0, QString(ch) });
        }
    }

    // Signs in with the test account through the fields and the button and waits until the
    // session screen shows a decoded frame; the remote input surface then.
    QQuickItem* signInToTheRemoteScreen()
    {
        const QJsonObject account = peer().demoAccount();
        typeInto("idField", account.value("id").toString());
        typeInto("passwordField", account.value("password").toString());
        EXPECT_EQ(model->signIn()->viewerID(), account.value("id").toString());
        QQuickItem* signIn = find("signInButton");
        if (!signIn || !signIn->isEnabled()) {
            ADD_FAILURE() << "no enabled sign-in button";
            return nullptr;
        }
        click(centreOf(*signIn));
        const bool shown = waitUntil([&] {
            QQuickItem* placeholder = find("remotePlaceholder");
            return root->property("screen").toString() == QLatin1StringView("session")
                && find("sessionScreen") && find("remoteInputSurface") && !model->mainRemoteFrame().isNull()
                && placeholder && !placeholder->isVisible();
        });
        if (!shown) {
            ADD_FAILURE() << "no remote screen; screen " << root->property("screen").toString().toStdString()
                          << ", status " << model->session()->statusText().toStdString();
            return nullptr;
        }
        drainEvents();
        return find("remoteInputSurface");
    }

    // The window point of a normalised point of the image the surface shows.
    QPointF imagePoint(const QQuickItem& surface, QPointF normalised) const
    {
        return surface.mapToScene(
            ContentViewBridge::imagePointInArea(normalised, surface.size(), model->mainRemoteFrame().size()));
    }

    QJsonObject waitInput(const char* eventType, qint64 since)
    {
        return peer().waitEvent(QStringLiteral("viewer_message"),
            { { "type", "input_event" },
                { "message", QJsonObject { { "input", QJsonObject { { "eventType", eventType } } } } } },
            since);
    }
};

TEST_F(SessionClickThroughTest, SignInReachesTheRemoteScreenAndAClickReachesTheAgent)
{
    QQuickItem* surface = signInToTheRemoteScreen();
    ASSERT_TRUE(surface);

    // The image's fitted rectangle in the window shows the remote desktop, not the area's black.
    const QPointF topLeft = imagePoint(*surface, { 0, 0 });
    const QPointF bottomRight = imagePoint(*surface, { 1, 1 });
    const QImage shown = window.grabWindow();
    const QColor areaColour = shown.pixelColor(surface->mapToScene({ 1, 1 }).toPoint());
    int drawn = 0;
    int sampled = 0;
    for (int y = int(topLeft.y()) + 2; y < int(bottomRight.y()) - 2; y += 7) {
        for (int x = int(topLeft.x()) + 2; x < int(bottomRight.x()) - 2; x += 7) {
            ++sampled;
            drawn += shown.pixelColor(x, y) != areaColour ? 1 : 0;
        }
    }
    ASSERT_GT(sampled, 100);
    EXPECT_GT(drawn, sampled / 2) << drawn << " of " << sampled << " sampled pixels show the desktop";

    // One click at a known point of the image reaches the agent as sealed button events there.
    const qint64 since = peer().lastSeq();
    click(imagePoint(*surface, { 0.25, 0.75 }));
    const QJsonObject down = waitInput("mouse_down", since);
    ASSERT_FALSE(down.isEmpty()) << "no mouse_down reached the agent";
    EXPECT_TRUE(down.value("sealed").toBool());
    const QJsonObject input = down.value("message").toObject().value("input").toObject();
    EXPECT_EQ(input.value("button").toString(), QStringLiteral("left"));
    EXPECT_NEAR(input.value("x").toDouble(), 0.25, 0.01);
    EXPECT_NEAR(input.value("y").toDouble(), 0.75, 0.01);
    EXPECT_FALSE(waitInput("mouse_up", down.value("seq").toInteger()).isEmpty())
        << "no mouse_up reached the agent";
}

// At a manual zoom of 50 % the screen shows the 320 x 180 picture at 160 x 90: the decoder
// converts it at that size, while the picture keeps its own size for layout and a click still
// lands on the remote point under it.
TEST_F(SessionClickThroughTest, APictureShownSmallerIsConvertedSmallerAndClicksStillLandOnTheRemotePoint)
{
    ASSERT_TRUE(signInToTheRemoteScreen());
    root->setProperty("usesAutomaticZoom", false);
    root->setProperty("zoomPercent", 50);
    const bool converted = waitUntil([&] {
        window.grabWindow(); // draws: the screen tells the mailbox its scale
        return model->frameMailbox()->peek().image.size() == QSize(160, 90);
    });
    ASSERT_TRUE(converted) << "the picture was not converted at the size shown; it is "
                           << model->frameMailbox()->peek().image.width() << " wide";
    EXPECT_EQ(model->frameMailbox()->peek().size, QSize(320, 180));
    EXPECT_EQ(model->mainRemoteFrame().size(), QSize(320, 180));
    // The zoomed screen's own surface (the fitted one may not be gone yet).
    QQuickItem* surface = nullptr;
    for (QQuickItem* candidate : root->findChildren<QQuickItem*>(QStringLiteral("remoteInputSurface"))) {
        if (candidate->isVisible() && candidate->size() == QSizeF(160, 90))
            surface = candidate;
    }
    ASSERT_TRUE(surface) << "no surface at the zoomed size";

    const qint64 since = peer().lastSeq();
    click(imagePoint(*surface, { 0.25, 0.75 }));
    const QJsonObject down = waitInput("mouse_down", since);
    ASSERT_FALSE(down.isEmpty()) << "no mouse_down reached the agent";
    const QJsonObject input = down.value("message").toObject().value("input").toObject();
    EXPECT_NEAR(input.value("x").toDouble(), 0.25, 0.01);
    EXPECT_NEAR(input.value("y").toDouble(), 0.75, 0.01);
}

// A file dropped on the remote screen is clicked into place at the drop point and announced as
// a batch; one pasted with Ctrl+V is announced without a click, and the key press never reaches
// the remote (its release does, as any key's). The transfer after the announcement is the
// transfer engine's.
TEST_F(SessionClickThroughTest, DroppedAndPastedFilesAreAnnouncedToTheAgent)
{
    QQuickItem* surface = signInToTheRemoteScreen();
    ASSERT_TRUE(surface);
    QTemporaryDir dir;
    const auto writeFile = [&](const QString& name) {
        QFile file(dir.filePath(name));
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("content");
        return QUrl::fromLocalFile(file.fileName());
    };
    const auto waitAnnouncement = [&](const QString& name, qint64 since) {
        return peer().waitEvent(QStringLiteral("viewer_message"),
            { { "type", "clipboard" },
                { "message",
                    QJsonObject { { "clipboard",
                        QJsonObject { { "action", "ownership" }, { "kind", "files" }, { "displayName", name },
                            { "itemCount", 1 } } } } } },
            since);
    };

    qint64 since = peer().lastSeq();
    QMimeData dropped;
    dropped.setUrls({ writeFile(QStringLiteral("dropped.txt")) });
    ASSERT_TRUE(dragAndDrop(window, imagePoint(*surface, { 0.6, 0.4 }), dropped));
    const QJsonObject dropClick = waitInput("mouse_down", since);
    ASSERT_FALSE(dropClick.isEmpty()) << "the drop clicked nowhere";
    const QJsonObject input = dropClick.value("message").toObject().value("input").toObject();
    EXPECT_NEAR(input.value("x").toDouble(), 0.6, 0.01);
    EXPECT_NEAR(input.value("y").toDouble(), 0.4, 0.01);
    const QJsonObject dropAnnounced = waitAnnouncement(QStringLiteral("dropped.txt"), since);
    ASSERT_FALSE(dropAnnounced.isEmpty()) << "the dropped file was not announced";
    EXPECT_TRUE(dropAnnounced.value("sealed").toBool());

    auto* pasted = new QMimeData;
    pasted->setUrls({ writeFile(QStringLiteral("pasted.txt")) });
    QGuiApplication::clipboard()->setMimeData(pasted);
    since = peer().lastSeq();
    click(imagePoint(*surface, { 0.5, 0.5 }));
    const qint64 afterClick = waitInput("mouse_up", since).value("seq").toInteger();
    ASSERT_GT(afterClick, 0);
    keyDown(window, { Qt::Key_V, 0x37, QStringLiteral("\x16"), Qt::ControlModifier });
    keyUp(window, { Qt::Key_V, 0x37, QStringLiteral("\x16"), Qt::ControlModifier });
    ASSERT_FALSE(waitAnnouncement(QStringLiteral("pasted.txt"), afterClick).isEmpty())
        << "the pasted file was not announced";
    EXPECT_TRUE(peer()
                    .events(QStringLiteral("viewer_message"),
                        { { "type", "input_event" },
                            { "message",
                                QJsonObject { { "input",
                                    QJsonObject { { "eventType", "key_down" }, { "keyCode", 0x56 } } } } } },
                        afterClick)
                    .isEmpty())
        << "the paste key reached the remote";
    EXPECT_TRUE(
        peer()
            .events(QStringLiteral("viewer_message"),
                { { "type", "input_event" },
                    { "message",
                        QJsonObject { { "input", QJsonObject { { "eventType", "mouse_down" } } } } } },
                afterClick)
            .isEmpty())
        << "the paste clicked on the remote";
}

// The keyboard menu's shortcuts reach the agent as bare key codes in press order, and
// Ctrl+Alt+Del as one power command without a confirmation.
TEST_F(SessionClickThroughTest, TheKeyboardMenuShortcutsReachTheAgentInOrder)
{
    ASSERT_TRUE(signInToTheRemoteScreen());
    const auto choose = [&](const char* row) {
        click(centreOf(*find("inputMenuButton")));
        drainEvents();
        QQuickItem* item = find(row);
        ASSERT_TRUE(item && item->isVisible()) << row << " is not shown";
        click(centreOf(*item));
        drainEvents();
        EXPECT_FALSE(root->property("showsInputMenu").toBool()) << row << " leaves the menu open";
    };
    const auto keysSince = [&](qint64 since) {
        EXPECT_TRUE(peer().sync());
        QStringList keys;
        for (const auto& event :
            peer().events(QStringLiteral("viewer_message"), { { "type", "input_event" } }, since)) {
            const QJsonObject input = event.toObject().value("message").toObject().value("input").toObject();
            if (!input.value("eventType").toString().startsWith(QLatin1StringView("key_")))
                continue;
            keys << input.value("eventType").toString() + QLatin1Char(' ')
                    + QString::number(input.value("keyCode").toInteger());
            EXPECT_FALSE(input.value("alt").toBool() || input.value("control").toBool()
                || input.value("shift").toBool());
        }
        return keys;
    };

    qint64 since = peer().lastSeq();
    choose("inputMenuWindowsRun");
    EXPECT_EQ(keysSince(since), QStringList({ "key_down 91", "key_down 82", "key_up 82", "key_up 91" }));
    since = peer().lastSeq();
    choose("inputMenuWindowsKey");
    EXPECT_EQ(keysSince(since), QStringList({ "key_down 91", "key_up 91" }));

    since = peer().lastSeq();
    choose("inputMenuSecureAttention");
    EXPECT_FALSE(root->property("pendingPowerAction").isValid()) << "no confirmation";
    EXPECT_FALSE(
        peer().waitEvent(QStringLiteral("viewer_message"), { { "type", "power_command" } }, since).isEmpty())
        << "no power command reached the agent";
    EXPECT_TRUE(keysSince(since).isEmpty()) << "Ctrl+Alt+Del is no key events";
}

// A power row asks first; the confirmation's action button sends the command, which reaches the
// agent with that action, and the status says what the remote computer is doing. Its cancel
// button sends nothing.
TEST_F(SessionClickThroughTest, ThePowerConfirmationsButtonSendsTheCommandToTheAgent)
{
    ASSERT_TRUE(signInToTheRemoteScreen());
    auto* confirmation = root->findChild<QObject*>(QStringLiteral("powerConfirmation"));
    ASSERT_TRUE(confirmation);
    // The shown alert's button that reads `text`.
    const auto alertButton = [&](const QString& text) -> QQuickItem* {
        auto* content = confirmation->property("contentItem").value<QQuickItem*>();
        if (!content)
            return nullptr;
        for (QQuickItem* button : content->findChildren<QQuickItem*>(QStringLiteral("dialogButton")))
            if (button->isVisible() && button->property("text").toString() == text)
                return button;
        return nullptr;
    };
    const auto askFor = [&](const char* row) {
        ASSERT_TRUE(clickAtCentre(find("powerMenuButton")));
        drainEvents();
        ASSERT_TRUE(clickAtCentre(find(row)));
        ASSERT_TRUE(waitUntil([&] { return confirmation->property("opened").toBool(); }))
            << "awaited the confirmation of " << row;
        (void)window.grabWindow(); // the alert's buttons are placed when the window draws
    };

    // Cancelled: nothing leaves, as the agent's log shows once everything sent before it is read.
    qint64 since = peer().lastSeq();
    ASSERT_NO_FATAL_FAILURE(askFor("powerMenuShutdown"));
    ASSERT_TRUE(clickAtCentre(alertButton(model->localized(QStringLiteral("legacy.61a9de83590f666c")))));
    ASSERT_TRUE(waitUntil([&] { return !root->property("pendingPowerAction").isValid(); }));
    ASSERT_TRUE(peer().sync());
    EXPECT_TRUE(
        peer().events(QStringLiteral("viewer_message"), { { "type", "power_command" } }, since).isEmpty())
        << "a cancelled confirmation sent a power command";

    const struct {
        const char* row;
        const char* action;
        const char* status;
    } cases[] = { { "powerMenuRestart", "restart", "status.power_restarting" },
        { "powerMenuShutdown", "shutdown", "status.power_shutting_down" } };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.action);
        since = peer().lastSeq();
        ASSERT_NO_FATAL_FAILURE(askFor(c.row));
        const QString accept = confirmation->property("acceptText").toString();
        ASSERT_FALSE(accept.isEmpty());
        ASSERT_TRUE(clickAtCentre(alertButton(accept)));
        const QJsonObject sent = peer().waitEvent(QStringLiteral("viewer_message"),
            { { "type", "power_command" }, { "message", QJsonObject { { "powerAction", c.action } } } },
            since);
        ASSERT_FALSE(sent.isEmpty()) << "no power command reached the agent";
        EXPECT_TRUE(sent.value("sealed").toBool());
        EXPECT_EQ(
            peer().events(QStringLiteral("viewer_message"), { { "type", "power_command" } }, since).size(),
            1);
        EXPECT_TRUE(waitUntil([&] {
            return model->session()->statusText() == model->localized(QString::fromLatin1(c.status));
        })) << "status "
            << model->session()->statusText().toStdString();
        EXPECT_FALSE(confirmation->property("visible").toBool());
        EXPECT_FALSE(model->alerts()->showsError()) << model->alerts()->errorMessage().toStdString();
    }
}

} // namespace
