// The call panel offscreen, on a controller with a fake audio engine.
#include "FakeCallAudio.h"
#include "audio/VoiceCallController.h"
#include "connection/AsyncTestSupport.h"
#include "core/ManualClock.h"
#include "model/ModelTestSupport.h"
#include "ui/QuickEvents.h"
#include "ui/SymbolIcons.h"

#include <QGuiApplication>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickStyle>
#include <QQuickWindow>
#include <QTest>
#include <QtQml/qqmlextensionplugin.h>

#include <gtest/gtest.h>

// Runs the call window on a real controller with a fake audio engine, and checks that each side
// follows the other. The fixture's tests bring the controller to a state, open the window on it,
// then act through the controller, the mouse, the keyboard or the close request and read back
// button titles, status text and the actions sent. The last test loads the main view on a whole
// model instead and counts top-level windows to see the panel come and go with the call. Queued
// events have to run between an action and its check, which the helpers do.
Q_IMPORT_QML_PLUGIN(ParlorvineUiPlugin)

namespace parlor::test
{
namespace
{

// A request and the ready that follows it carry this one id, so that they belong to the same call.
const QString callId = QStringLiteral("0123456789abcdef0123456789abcdef");

class CallPanelTest : public ::testing::Test
{
protected:
    // Qt Quick Controls takes its style when the first QML using it loads, so the style is set
    // before any test opens a panel.
    static void SetUpTestSuite() { QQuickStyle::setStyle(QStringLiteral("Basic")); }
    void SetUp() override
    {
        VoiceCallController::Callbacks callbacks;
        // Handing the key back untranslated lets the tests expect "Call_Accept" and the like,
        // whatever the language.
        callbacks.text = [](const QString& key) { return key; };
        callbacks.send = [this](const VoiceCallPayload& p) { sent.append(p.action); };
        call = std::make_unique<VoiceCallController>(callbacks, clock, fakes::fakeCallAudioFactory(audio));
    }
    void TearDown() override
    {
        // The panel goes while its engine and controller are still alive.
        panel.reset();
        // processEvents() leaves deferred deletions alone, so they are delivered by hand here and
        // do not reach into the next test.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }

    void openPanel()
    {
        QQmlComponent component(
            &engine, QUrl(QStringLiteral("qrc:/qt-project.org/imports/ParlorvineUi/CallPanel.qml")));
        ASSERT_TRUE(component.isReady()) << component.errorString().toStdString();
        // The controller goes in as an initial property, so the bindings have it from their first
        // evaluation. A root object that is not a window casts to null and is caught by the
        // assertion below.
        panel.reset(qobject_cast<QQuickWindow*>(component.createWithInitialProperties(
            { { QStringLiteral("call"), QVariant::fromValue<QObject*>(call.get()) } })));
        ASSERT_TRUE(panel);
        ASSERT_TRUE(waitUntil([&] { return panel->isExposed(); }, 5000)) << "the panel was not shown";
    }
    void incoming()
    {
        call->handleVoiceCallPayload(
            VoiceCallPayload { callId, QStringLiteral("request"), {}, {} }, QStringLiteral("Remote"), true);
    }
    // The titles of the visible buttons, left to right.
    QStringList buttons()
    {
        // Changes still queued from the last action reach the items before their visibility is
        // read.
        QCoreApplication::processEvents();
        QStringList titles;
        // The order of the titles comes from this list, not from item positions. A button that is
        // absent counts the same as a hidden one.
        for (const char* name : { "acceptButton", "muteButton", "endButton" }) {
            auto* button = panel->findChild<QQuickItem*>(QString::fromLatin1(name));
            if (button && button->isVisible())
                titles.append(button->property("text").toString());
        }
        return titles;
    }
    // Needs an open panel. It does not process events itself, so the tests call buttons() first.
    QString status() const
    {
        return panel->findChild<QQuickItem*>(QStringLiteral("callStatus"))->property("text").toString();
    }

    // Members are destroyed in reverse order: panel, engine, controller, and only then the list
    // that the controller's send callback writes to.
    ManualClock clock;
    std::shared_ptr<fakes::FakeCallAudioLog> audio = std::make_shared<fakes::FakeCallAudioLog>();
    QStringList sent;
    std::unique_ptr<VoiceCallController> call;
    QQmlEngine engine;
    std::unique_ptr<QQuickWindow> panel;
};

TEST_F(CallPanelTest, TheButtonsAndTheStatusFollowTheCall)
{
    incoming();
    openPanel();
    EXPECT_EQ(panel->title(), QStringLiteral("Call_Title"));
    EXPECT_EQ(panel->size(), QSize(430, 185));
    EXPECT_TRUE(panel->flags().testFlag(Qt::WindowStaysOnTopHint));
    // Window types share bits, so the whole masked value is compared: testFlag(Qt::Tool), 0xb,
    // would also pass for a splash screen, 0xf.
    EXPECT_EQ(panel->flags() & Qt::WindowType_Mask, Qt::Tool);
    EXPECT_EQ(buttons(), (QStringList { QStringLiteral("Call_Accept"), QStringLiteral("Call_Decline") }));
    EXPECT_EQ(status(), QStringLiteral("Call_Incoming"));

    // Accepting does not make the call active yet: it stays at Call_Starting, with only Cancel on
    // offer, until the remote side's "ready" arrives.
    call->acceptCall();
    drainEvents();
    EXPECT_EQ(buttons(), QStringList { QStringLiteral("Call_Cancel") });
    EXPECT_EQ(status(), QStringLiteral("Call_Starting"));

    call->handleVoiceCallPayload(
        VoiceCallPayload { callId, QStringLiteral("ready"), {}, {} }, std::nullopt, true);
    EXPECT_EQ(buttons(), (QStringList { QStringLiteral("Call_Mute"), QStringLiteral("Call_End") }));
    EXPECT_EQ(status(), QStringLiteral("Call_Active"));
    auto* mute = panel->findChild<QQuickItem*>(QStringLiteral("muteButton"));
    // A real click goes through the button's own handler, so this covers the path from the window
    // to the controller as well as the way back.
    ASSERT_TRUE(clickAtCentre(mute));
    EXPECT_TRUE(call->isMuted());
    EXPECT_EQ(buttons(), (QStringList { QStringLiteral("Call_Unmute"), QStringLiteral("Call_End") }));
    EXPECT_EQ(status(), QStringLiteral("Call_Muted"));
}

TEST_F(CallPanelTest, WaitingShowsOnlyCancel)
{
    call->startCall();
    openPanel();
    EXPECT_EQ(buttons(), QStringList { QStringLiteral("Call_Cancel") });
    EXPECT_EQ(status(), QStringLiteral("Call_Waiting"));
}

TEST_F(CallPanelTest, EscapeDeclinesAnIncomingCall)
{
    incoming();
    openPanel();
    // Key presses reach the focused item only in an active window, so the test waits for
    // activation before it sends Escape.
    panel->requestActivate();
    ASSERT_TRUE(waitUntil([&] { return panel->isActive(); }, 5000)) << "the panel did not take the keyboard";
    QTest::keyClick(panel.get(), Qt::Key_Escape);
    EXPECT_EQ(call->state(), QStringLiteral("idle"));
    // Comparing the whole list also proves that Escape sent nothing besides the one "decline".
    EXPECT_EQ(sent, QStringList { QStringLiteral("decline") });
}

TEST_F(CallPanelTest, TheCloseBoxEndsTheCallOnceAndLeavesClosingToTheOwner)
{
    call->startCall();
    openPanel();
    // Forgets what starting the call sent, so that the list below holds only what closing the
    // window causes.
    sent.clear();
    int stateChanges = 0;
    QObject::connect(call.get(), &VoiceCallController::stateChanged, [&] { ++stateChanges; });
    panel->close();
    QCoreApplication::processEvents();
    EXPECT_TRUE(panel->isVisible()); // refused: the call's end takes the panel away
    EXPECT_EQ(call->state(), QStringLiteral("idle"));
    EXPECT_EQ(sent, QStringList { QStringLiteral("end") });
    // One change means that the close request ended the call a single time, straight from waiting
    // to idle.
    EXPECT_EQ(stateChanges, 1);
}

TEST_F(CallPanelTest, TheEndConfirmationEndsOnlyWhenChosen)
{
    incoming();
    call->acceptCall();
    drainEvents();
    call->handleVoiceCallPayload(
        VoiceCallPayload { callId, QStringLiteral("ready"), {}, {} }, std::nullopt, true);
    openPanel();
    auto* dialog = panel->findChild<QObject*>(QStringLiteral("endConfirmation"));
    ASSERT_NE(dialog, nullptr);
    call->confirmEndCall();
    // A popup reports "opened" only after its enter transition, when its buttons have stopped
    // moving and can be clicked.
    ASSERT_TRUE(waitUntil([&] { return dialog->property("opened").toBool(); }, 5000)) << "no confirmation";
    auto* stay = panel->findChild<QQuickItem*>(QStringLiteral("continueButton"));
    ASSERT_TRUE(clickAtCentre(stay));
    // Choosing to stay withdraws the question and leaves the call active, so the same question can
    // be put again below.
    EXPECT_EQ(call->state(), QStringLiteral("active"));
    EXPECT_FALSE(call->isConfirmingEnd());
    call->confirmEndCall();
    ASSERT_TRUE(waitUntil([&] { return dialog->property("visible").toBool(); }, 5000));
    auto* end = panel->findChild<QQuickItem*>(QStringLiteral("confirmEndButton"));
    ASSERT_TRUE(clickAtCentre(end));
    EXPECT_EQ(call->state(), QStringLiteral("idle"));
    // Only the last action is compared, as the list also holds anything sent earlier in the call.
    EXPECT_EQ(sent.last(), QStringLiteral("end"));
}

// The main view makes the panel while a call is presented and takes it away when it ends.
TEST(CallPanelInContentViewTest, ThePanelLivesWhileTheCallIsPresented)
{
    // The order of these locals matters at the end of the test: the view is destroyed first, then
    // its engine, then the model it shows.
    ModelWorld world;
    ManualClock clock;
    std::unique_ptr<ViewerModel> model = world.makeModel(&clock);
    QQmlEngine engine;
    installSymbolIcons(engine);
    QQmlComponent component(
        &engine, QUrl(QStringLiteral("qrc:/qt-project.org/imports/ParlorvineUi/ContentView.qml")));
    ASSERT_TRUE(component.isReady()) << component.errorString().toStdString();
    std::unique_ptr<QObject> root(component.createWithInitialProperties(
        { { QStringLiteral("viewerModel"), QVariant::fromValue<QObject*>(model.get()) } }));
    ASSERT_TRUE(root);
    // Runs queued events and then deferred deletions, so that a panel already given up is no
    // longer counted. Panels are told from other top-level windows by their localized title.
    auto panels = [&] {
        QCoreApplication::processEvents();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        int count = 0;
        for (QWindow* window : QGuiApplication::topLevelWindows())
            count += window->title() == model->localized(QStringLiteral("Call_Title")) ? 1 : 0;
        return count;
    };
    EXPECT_EQ(panels(), 0);
    enterSupport(*model);
    ParlorMessage request;
    request.type = QStringLiteral("voice_call");
    request.viewerName = QStringLiteral("Remote");
    request.voiceCall = VoiceCallPayload { callId, QStringLiteral("request"), {}, {} };
    model->handleSessionMessage(request);
    EXPECT_EQ(panels(), 1);
    model->currentVoiceCall()->endCall(true, QStringLiteral("Call_Ended"));
    EXPECT_EQ(panels(), 0);

    // The toolbar's call button starts a call, and with the call active asks before ending it.
    QMetaObject::invokeMethod(root.get(), "toggleVoiceCall");
    EXPECT_EQ(model->currentVoiceCall()->state(), QStringLiteral("waiting"));
    EXPECT_EQ(panels(), 1);
    // This call was started here, so its id is not the constant above: the acceptance must carry
    // the id the controller holds.
    const QString id = model->currentVoiceCall()->callId();
    model->handleSessionMessage([&] {
        ParlorMessage accept;
        accept.type = QStringLiteral("voice_call");
        accept.voiceCall = VoiceCallPayload { id, QStringLiteral("accept"), {}, {} };
        return accept;
    }());
    drainEvents();
    ASSERT_EQ(model->currentVoiceCall()->state(), QStringLiteral("active"));
    QMetaObject::invokeMethod(root.get(), "toggleVoiceCall");
    EXPECT_TRUE(model->currentVoiceCall()->isConfirmingEnd());
    // Answering yes ends the call without the dialog being clicked, and the panel goes with it.
    model->currentVoiceCall()->answerEndConfirmation(true);
    EXPECT_EQ(panels(), 0);
}

} // namespace
} // namespace parlor::test
