/*
 * Drives the real ContentView.qml over a real model in an offscreen window and checks which items
 * exist, what they show and what reaches the model. State goes in through the model's setters, the
 * test seams or handleSessionMessage(); settle() then lets bindings and loaders catch up, and
 * items are looked up by object name and read through their properties. User input goes the other
 * way, as synthesised keys, clicks and drags or as calls of the view's own QML functions. Checks
 * placed before a settle() are deliberate: they pin down what must happen synchronously and what
 * must wait for the event loop. An item pointer holds only as long as the screen that owns it, so
 * tests look items up again after a screen change.
 */
#include "ContentViewHost.h"
#include "QuickEvents.h"
#include "ReadQmlFiles.h"

#include "model/ControllerTestSeams.h"
#include "model/ModelTestSupport.h"
#include "protocol/ParlorMessage.h"
#include "ui/ContentViewBridge.h"
#include "ui/SymbolIcons.h"

#include <QElapsedTimer>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickStyle>
#include <QQuickWindow>
#include <QTcpServer>
#include <QTimer>
#include <QtQml/qqmlextensionplugin.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>

// A statically linked QML module is dropped by the linker unless something refers to its plugin;
// without this reference the view's types and its qrc files could be absent. It stands at global
// scope because the symbol it refers to is global.
Q_IMPORT_QML_PLUGIN(ParlorvineUiPlugin)

using namespace parlor;
using namespace parlor::test;

namespace
{

// The main view with a real model (no network: its service address is a closed local port) in
// an offscreen window.
class ContentViewTest : public LoginScreenTest
{
};

TEST_F(ContentViewTest, TheScreenFollowsSignInAndSupport)
{
    // The rows run in order on one view, so each also tests the change from the row above it: the
    // fifth leaves a session while staying signed in, and the sixth signs out from the home
    // screen.
    const struct {
        bool authenticated;
        bool supportActive;
        const char* screen;
    } cases[] = {
        { false, false, "loginScreen" },
        { false, true, "loginScreen" }, // signed out wins over a support flag not yet cleared
        { true, false, "homeScreen" },
        { true, true, "sessionScreen" },
        { true, false, "homeScreen" },
        { false, false, "loginScreen" },
    };
    for (const auto& c : cases) {
        SignInTestSeam::setIsAuthenticated(*model, c.authenticated);
        SessionTestSeam::setIsSupportActive(*model, c.supportActive);
        settle();
        // Existence is checked, not visibility, and for all three screens: a row fails if the
        // screen it left is merely hidden, or still waits to be deleted after settle().
        for (const char* name : { "loginScreen", "homeScreen", "sessionScreen" })
            EXPECT_EQ(find(name) != nullptr, std::string(name) == c.screen)
                << name << " with authenticated=" << c.authenticated << " support=" << c.supportActive;
    }
}

// The agent's key arrives right behind the support start, and the connection answers it only once
// the model has handled the start: the session screen, slower to make than the agent is to send
// its key, is made at the event loop's next turn, while the home screen stays until then. Leaving
// the session in between makes nothing.
TEST_F(ContentViewTest, TheSessionScreenIsMadeAfterTheSupportStartsHandling)
{
    SignInTestSeam::setIsAuthenticated(*model, true);
    settle();
    ASSERT_TRUE(find("homeScreen"));

    // No events run between this call and the next three checks, so they see the view as the
    // support start's own handler would: the `screen` property has already switched, while the
    // loader still holds the home screen.
    SessionTestSeam::setIsSupportActive(*model, true);
    EXPECT_EQ(screen(), QStringLiteral("session"));
    EXPECT_FALSE(find("sessionScreen")) << "made within the handling of the support start";
    EXPECT_TRUE(find("homeScreen")) << "the home screen went before the session screen came";
    settle();
    EXPECT_TRUE(find("sessionScreen"));
    EXPECT_FALSE(find("homeScreen"));

    // Only the way into a session is deferred. The home screen must be back before any event runs,
    // so the check comes without a settle().
    SessionTestSeam::setIsSupportActive(*model, false);
    ASSERT_TRUE(find("homeScreen")) << "the way back is not held";
    // Start and end fall within one turn of the event loop. The creation put off by the start
    // comes due in the settle() below, when the session is already over, and must then do nothing.
    SessionTestSeam::setIsSupportActive(*model, true);
    SessionTestSeam::setIsSupportActive(*model, false);
    settle();
    EXPECT_TRUE(find("homeScreen"));
    EXPECT_FALSE(find("sessionScreen")) << "a support start already over made its screen";
}

// The sign-in window makes none of the session's sheets nor the questions' content: they are
// made when first needed (signing in, a question) and then stay.
TEST_F(ContentViewTest, SheetsAndQuestionsAreMadeWhenFirstNeeded)
{
    const char* const sheets[]
        = { "remoteFileBrowser", "systemInfoSheet", "errorReportSheet", "chatSheet", "fileChooser" };
    // Searches for a plain QObject, since find() matches QQuickItem by default and a popup is not
    // one.
    const auto made
        = [&](const char* name) { return root->findChild<QObject*>(QString::fromLatin1(name)) != nullptr; };
    // The steps build on each other in one view: the sheets are made at sign-in and still expected
    // after sign-out, which shows that they are kept and not made again for each sign-in.
    const struct {
        const char* step;
        std::function<void()> act;
        bool sheetsMade;
        bool questionMade;
    } cases[] = {
        { "login", [] {}, false, false },
        { "signed in", [&] { SignInTestSeam::setIsAuthenticated(*model, true); }, true, false },
        { "signed out", [&] { SignInTestSeam::setIsAuthenticated(*model, false); }, true, false },
        { "asked",
            [&] {
                // The `true` asks for a text field, so alertField exists once the question's
                // content has been made.
                model->alerts()->present(ModelAlert { QStringLiteral("informational"), QStringLiteral("Join"),
                    QString(), { QStringLiteral("Join"), QStringLiteral("Cancel") }, true, QString() });
            },
            true, true },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.step);
        c.act();
        settle();
        // Two booleans that differ: the login screen exists exactly when nobody is signed in. This
        // makes sure the step took effect before its results are judged.
        ASSERT_NE(find("loginScreen") != nullptr, model->signIn()->isAuthenticated());
        for (const char* name : sheets)
            EXPECT_EQ(made(name), c.sheetsMade) << name;
        EXPECT_EQ(made("alertField"), c.questionMade);
    }
}

// Derives from the fixture without a SetUp that shows the view, so the test can start watching the
// engine before the first file is loaded.
class ContentViewStartTest : public TestClockContentView
{
};

// The sign-in window reads no file of what it does not show: the call panel's is read when a
// call is first presented, the sign-in spinner's when a sign-in runs, the language menu's (and
// the toolkit's menu) when it is first opened.
TEST_F(ContentViewStartTest, WhatTheSignInWindowDoesNotShowIsReadWhenFirstNeeded)
{
    // Has to exist before show(), which is what makes the engine read the view's files.
    const ReadQmlFiles read(engine);
    show();
    // Proves that reading is being recorded at all; without it the checks for unread files below
    // would pass on an empty list.
    ASSERT_TRUE(read.has("LoginScreen.qml")) << read.list();
    for (const char* file : { "CallPanel.qml", "LanguageChoices.qml", "Menu.qml", "MenuItem.qml",
             "SignInSpinner.qml", "BusyIndicator.qml" })
        EXPECT_FALSE(read.has(file)) << file << " read with " << read.list();

    // The spinner shows while a sign-in runs, and goes with it.
    model->setIsBusy(true);
    settle();
    auto* spinner = find("signInSpinner");
    ASSERT_TRUE(spinner) << "no spinner while signing in";
    EXPECT_TRUE(spinner->isVisible());
    EXPECT_TRUE(spinner->property("running").toBool());
    model->setIsBusy(false);
    settle();
    // Accepts a spinner that was destroyed as well as one that was only hidden.
    EXPECT_FALSE(find("signInSpinner") && find("signInSpinner")->isVisible());

    ASSERT_TRUE(clickAtCentre(find("languageMenu")));
    EXPECT_TRUE(read.has("LanguageChoices.qml"));
    // The file is read while the click is handled, so that check needs no wait. `opened` turns
    // true only after a popup's enter transition, so it is polled.
    auto* menu = root->findChild<QObject*>(QStringLiteral("languageChoices"));
    ASSERT_TRUE(menu);
    EXPECT_TRUE(waitUntil([&] { return menu->property("opened").toBool(); })) << "awaited the language menu";
}

// The sign-in window shows the language button, not its menu: the menu is made when first
// opened, and choosing from it by clicks switches every text of the card at once, both ways.
TEST_F(ContentViewTest, TheLanguageMenuIsMadeWhenFirstOpenedAndSwitchesEveryText)
{
    // Looks the menu up anew on each call, because it does not exist until the first click on the
    // button.
    const auto menu = [&] { return root->findChild<QObject*>(QStringLiteral("languageChoices")); };
    EXPECT_FALSE(menu()) << "the language menu was made with the sign-in window";
    auto* button = find("languageMenu");
    ASSERT_TRUE(button);
    // The third row goes back to English, which tests the switch in both directions and also
    // reopening a menu that was made earlier. The index is the item's place in the menu: Korean 0,
    // English 1.
    const struct {
        const char* item;
        int index;
        const char* language;
    } choices[] = { { "English", 1, "en" }, { "Korean", 0, "ko" }, { "English again", 1, "en" } };
    for (const auto& choice : choices) {
        SCOPED_TRACE(choice.item);
        ASSERT_TRUE(clickAtCentre(button));
        // `opened` is true only after the enter transition and `visible` goes false only after the
        // exit transition. Waiting for both keeps a click from landing on a menu that is still
        // moving, or on one that still covers the button in the next round.
        ASSERT_TRUE(waitUntil([&] { return menu() && menu()->property("opened").toBool(); }))
            << "awaited the language menu to open";
        QQuickItem* item = nullptr;
        // itemAt is called by name through the meta-object, so the test needs no private header
        // for the menu's C++ type.
        ASSERT_TRUE(QMetaObject::invokeMethod(
            menu(), "itemAt", Q_RETURN_ARG(QQuickItem*, item), Q_ARG(int, choice.index)));
        ASSERT_TRUE(clickAtCentre(item));
        ASSERT_TRUE(waitUntil([&] { return !menu()->property("visible").toBool(); }))
            << "awaited the language menu to close";
        const QString language = QString::fromLatin1(choice.language);
        EXPECT_EQ(model->currentViewerLanguage(), language);
        const struct {
            const char* name;
            const char* key;
        } texts[]
            = { { "loginTitle", "legacy.76136f3186326f41" }, { "loginSubtitle", "legacy.86e26be66d8f5407" },
                  { "passwordLink", "account.forgot_change_password" },
                  { "registrationLink", "legacy.cc5dea189cc41c70" } };
        for (const auto& text : texts) {
            const QString expected = ContentViewBridge::localizedIn(QString::fromLatin1(text.key), language);
            // Guards the comparison below: if both languages had the same words for this key, the
            // text would match without any switch having happened.
            ASSERT_NE(expected,
                ContentViewBridge::localizedIn(QString::fromLatin1(text.key),
                    language == u"en" ? QStringLiteral("ko") : QStringLiteral("en")));
            auto* shown = find(text.name);
            ASSERT_TRUE(shown) << text.name;
            EXPECT_EQ(shown->property("text").toString(), expected) << text.name;
        }
        auto* label = button->property("contentItem").value<QQuickItem*>();
        ASSERT_TRUE(label) << "the language button shows no label";
        // Compares only the beginning, so the label may carry more after the language's name.
        EXPECT_TRUE(label->property("text").toString().startsWith(
            ContentViewBridge::localizedIn(QStringLiteral("language.name"), language)));
    }
}

TEST_F(ContentViewTest, SignInFieldsKeepAsciiOnlyAndBindToTheModel)
{
    auto* idField = find("idField");
    ASSERT_TRUE(idField);
    idField->forceActiveFocus();
    // The key code is 0 in all three, so only the text decides: the field takes "a", refuses the
    // accented letter and takes "b", and the model holds the same "ab" without a settle().
    for (const QString& typed : { QStringLiteral("a"), QStringLiteral("\u00e9"), QStringLiteral("b") })
        keyDown(window, { 0, 0, typed });
    EXPECT_EQ(idField->property("text").toString(), QStringLiteral("ab"));
    EXPECT_EQ(model->signIn()->viewerID(), QStringLiteral("ab"));

    // A paste of text with an accented letter keeps the ASCII around it.
    QMetaObject::invokeMethod(
        idField, "insert", Q_ARG(int, 2), Q_ARG(QString, QStringLiteral("c@caf\u00e9.com")));
    EXPECT_EQ(idField->property("text").toString(), QStringLiteral("abc@caf.com"));

    // The model loading stored credentials shows up in the field.
    model->signIn()->setViewerID(QStringLiteral("stored@example.com"));
    // The field has been edited by hand above and still follows the model. An edit must not break
    // the binding from the model to the field, or stored credentials would stay invisible.
    EXPECT_EQ(idField->property("text").toString(), QStringLiteral("stored@example.com"));

    const int hints = idField->property("inputMethodHints").toInt();
    EXPECT_TRUE(hints & Qt::ImhLatinOnly);
    EXPECT_TRUE(hints & Qt::ImhNoPredictiveText);
}

TEST_F(ContentViewTest, ReturnInThePasswordFieldSignsInOnlyWhenItCan)
{
    auto* passwordField = find("passwordField");
    ASSERT_TRUE(passwordField);
    // The password is filled in, so the blank ID is the one thing that can hold the sign-in back.
    // It must do so on both ways in, the Return key and the button.
    model->signIn()->setViewerID(QStringLiteral("   "));
    model->signIn()->setPassword(QStringLiteral("pw"));
    passwordField->forceActiveFocus();
    keyDown(window, { Qt::Key_Return, 36, QStringLiteral("\r") });
    EXPECT_FALSE(model->isBusy()) << "an ID of blanks cannot sign in";
    EXPECT_FALSE(find("signInButton")->isEnabled());
    EXPECT_EQ(passwordField->property("echoMode").toInt(), 2 /* TextInput.Password */);

    // Forces a known starting state, so that the click below turns the toggle on whatever it was
    // before.
    find<QQuickItem>("showPasswordToggle")->setProperty("checked", false);
    ASSERT_TRUE(clickAtCentre(find<QQuickItem>("showPasswordToggle")));
    EXPECT_TRUE(model->signIn()->showsPassword());
    EXPECT_EQ(passwordField->property("echoMode").toInt(), 0 /* TextInput.Normal */);
    EXPECT_EQ(passwordField->property("text").toString(), QStringLiteral("pw")) << "the typed password stays";
}

TEST_F(ContentViewTest, TheLoginStatusLineHidesTheFirstStatusOnly)
{
    auto* status = find("loginStatus");
    ASSERT_TRUE(status);
    // This status is set in the model's current language, and the line stays empty for it, while
    // the plain sentence set below appears word for word.
    SessionTestSeam::setStatusText(*model, model->localized(QStringLiteral("legacy.e2caa6f33e1ad320")));
    EXPECT_EQ(status->property("text").toString(), QString());
    SessionTestSeam::setStatusText(*model, QStringLiteral("The password is wrong."));
    EXPECT_EQ(status->property("text").toString(), QStringLiteral("The password is wrong."));
}

// A sign-in the service refuses (its port closed) says why in an alert, and the form keeps saying
// why once the alert is closed, in either language.
TEST_F(ContentViewTest, AFailedSignInKeepsItsReasonUnderTheFormOnceItsAlertIsClosed)
{
    auto* errorAlert = root->findChild<QObject*>(QStringLiteral("errorAlert"));
    ASSERT_TRUE(errorAlert);
    // Both rounds use the same view and model, so the second also shows that a failed sign-in
    // leaves the form fit for another try.
    for (const char* language : { "en", "ko" }) {
        SCOPED_TRACE(language);
        QMetaObject::invokeMethod(root.get(), "setLanguage", Q_ARG(QVariant, QString::fromLatin1(language)));
        model->signIn()->setViewerID(QStringLiteral("a@example.com"));
        model->signIn()->setPassword(QStringLiteral("pw"));
        // The button's enabled state and the layout follow the new texts and credentials through
        // bindings; they have to be up to date before the click is aimed at its centre.
        settle();
        ASSERT_TRUE(clickAtCentre(find("signInButton")));
        // The sign-in really tries to connect to the closed port, so its failure arrives through
        // the event loop and has to be awaited.
        ASSERT_TRUE(waitUntil([&] { return model->alerts()->showsError(); })) << "the sign-in never failed";
        const QString reason = ContentViewBridge::localizedIn(
            QStringLiteral("network.connection_refused"), QString::fromLatin1(language));
        EXPECT_EQ(model->alerts()->errorMessage(), reason);
        // The model reports the error before the popup has finished opening. Escape is sent only
        // once the popup is open and can take the key.
        ASSERT_TRUE(waitUntil([&] { return errorAlert->property("opened").toBool(); })) << "no alert shown";
        keyDown(window, Key { Qt::Key_Escape });
        keyUp(window, Key { Qt::Key_Escape });
        settle();
        // Has to hold before the next round: an error still showing would satisfy that round's
        // wait for showsError() at once, before its own sign-in had failed.
        ASSERT_FALSE(model->alerts()->showsError()) << "the alert did not close";
        EXPECT_FALSE(model->isBusy());
        EXPECT_EQ(find("loginStatus")->property("text").toString(), reason);
    }
}

// The status line already shown follows a language change; a text of no table (a server's own
// words) stays as it is.
TEST_F(ContentViewTest, ChangingTheLanguageRetranslatesTheStatusLine)
{
    const QString key = QStringLiteral("status.support_started");
    QMetaObject::invokeMethod(root.get(), "setLanguage", Q_ARG(QVariant, QStringLiteral("ko")));
    // Only the finished Korean words are handed over, not the key. The later language changes
    // therefore have to find the matching entry from the text itself.
    SessionTestSeam::setStatusText(*model, model->localized(key));
    QMetaObject::invokeMethod(root.get(), "setLanguage", Q_ARG(QVariant, QStringLiteral("en")));
    EXPECT_EQ(model->session()->statusText(), ContentViewBridge::localizedIn(key, QStringLiteral("en")));
    QMetaObject::invokeMethod(root.get(), "setLanguage", Q_ARG(QVariant, QStringLiteral("ko")));
    EXPECT_EQ(model->session()->statusText(), ContentViewBridge::localizedIn(key, QStringLiteral("ko")));
    // Shows that the two languages differ for this key; otherwise the two checks above would pass
    // without any translation taking place.
    EXPECT_NE(model->session()->statusText(), ContentViewBridge::localizedIn(key, QStringLiteral("en")));

    SessionTestSeam::setStatusText(*model, QStringLiteral("Maintenance at noon."));
    QMetaObject::invokeMethod(root.get(), "setLanguage", Q_ARG(QVariant, QStringLiteral("en")));
    EXPECT_EQ(model->session()->statusText(), QStringLiteral("Maintenance at noon."));
    QMetaObject::invokeMethod(root.get(), "setLanguage", Q_ARG(QVariant, QStringLiteral("ko")));
}

TEST_F(ContentViewTest, HomeShowsTheCodeAndTheSessionButtonFollowsTheSocket)
{
    SignInTestSeam::setIsAuthenticated(*model, true);
    settle();
    auto* code = find("sessionCodeText");
    ASSERT_TRUE(code);
    // With no code set yet, the text stands at its placeholder. The five-digit code below must
    // leave it there, while six digits are shown in two groups of three, "482913" as "482 913".
    EXPECT_EQ(code->property("text").toString(), model->localized(QStringLiteral("legacy.8f3df99948f6c52c")));
    SessionTestSeam::setSessionCode(*model, QStringLiteral("12345"));
    EXPECT_EQ(code->property("text").toString(), model->localized(QStringLiteral("legacy.8f3df99948f6c52c")))
        << "a code that is not six characters is not shown";
    SessionTestSeam::setSessionCode(*model, QStringLiteral("482913"));
    EXPECT_EQ(code->property("text").toString(), QStringLiteral("482 913"));
    // The code is still set in the model here, so an ended session takes precedence over a valid
    // code.
    SessionTestSeam::setIsSessionEnded(*model, true);
    EXPECT_EQ(code->property("text").toString(), model->localized(QStringLiteral("legacy.cd96bc2c2923475c")));

    auto* button = find("sessionButton");
    ASSERT_TRUE(button);
    // The button draws its words in its content item, so the text is read from there to check what
    // is really displayed.
    auto* label = button->property("contentItem").value<QQuickItem*>();
    ASSERT_TRUE(label) << "the session button shows no label";
    EXPECT_EQ(
        label->property("text").toString(), model->localized(QStringLiteral("legacy.1f91f00eee24cfad")));
    SessionTestSeam::setIsSessionConnected(*model, true);
    EXPECT_EQ(label->property("text").toString(), model->localized(QStringLiteral("legacy.61a9de83590f666c")))
        << "connected wins over ended";
    model->setIsBusy(true);
    EXPECT_FALSE(button->isEnabled());
}

TEST_F(ContentViewTest, ToolbarTitlesFollowTheModel)
{
    enterSupport(*model);
    settle();
    auto title = [&](const char* name) {
        auto* button = find(name);
        // A missing button gives a text that matches no title, so the comparison fails with a
        // readable message instead of reading through a null pointer.
        return button ? button->property("text").toString() : QStringLiteral("<missing>");
    };
    EXPECT_FALSE(find("securityBadge")->isVisible());
    SessionTestSeam::setSecurityVerificationCode(*model, QStringLiteral("K7Q2"));
    EXPECT_TRUE(find("securityBadge")->isVisible());

    EXPECT_EQ(title("chatButton"), model->localized(QStringLiteral("legacy.bf67949267c1e874")));
    ChatTestSeam::setUnreadChatCount(*model->chat(), 3);
    EXPECT_EQ(title("chatButton"), model->localizedFormat(QStringLiteral("chat.unread_count"), { 3 }));
    SessionTestSeam::setParticipantCount(*model, 2);
    EXPECT_EQ(title("participantsMenuButton"),
        model->localizedFormat(QStringLiteral("session.agent_count"), { 2 }));

    EXPECT_EQ(title("displayMenuButton"), model->localized(QStringLiteral("legacy.f931b90abdcd2399")));
    // The title names a percentage only when automatic zoom is off. 149.9 is shown as 149, so the
    // value is cut off and not rounded.
    root->setProperty("usesAutomaticZoom", false);
    root->setProperty("zoomPercent", 149.9);
    EXPECT_EQ(
        title("displayMenuButton"), model->localizedFormat(QStringLiteral("display.zoom_percent"), { 149 }));

    // Pressing a popover's button twice opens and closes it.
    ASSERT_TRUE(clickAtCentre(find<QQuickItem>("inputMenuButton")));
    EXPECT_TRUE(root->property("showsInputMenu").toBool());
    // The second click has to work as a toggle. If its press closed the popover as a press outside
    // it and its release then opened it again, showsInputMenu would end up true.
    ASSERT_TRUE(clickAtCentre(find<QQuickItem>("inputMenuButton")));
    EXPECT_FALSE(root->property("showsInputMenu").toBool());
}

TEST_F(ContentViewTest, ThePlaceholderShowsUntilAFrameArrivesAndTheSurfaceFollowsDrawingMode)
{
    enterSupport(*model);
    settle();
    EXPECT_TRUE(find("remotePlaceholder")->isVisible());
    EXPECT_EQ(find("remoteInputSurface"), nullptr) << "no image, no input";

    QImage frame(320, 200, QImage::Format_RGB32);
    frame.fill(Qt::darkCyan);
    model->setRemoteFrame(frame);
    settle();
    EXPECT_FALSE(find("remotePlaceholder")->isVisible());
    EXPECT_EQ(bridge()->frameSize(), QSize(320, 200));
    auto* surface = find("remoteInputSurface");
    ASSERT_TRUE(surface);
    // The surface gets the image's own pixel size, not its size on screen, which it needs for
    // relating a pointer position to the remote picture.
    EXPECT_EQ(surface->property("imageSize").toSizeF(), QSizeF(320, 200));

    // Drawing and remote input exclude each other: the drawing surface takes the place of the
    // input surface, so a drag while drawing cannot also be sent as mouse input.
    DrawingTestSeam::setIsDrawingActive(*model->drawing(), true);
    settle();
    EXPECT_EQ(find("remoteInputSurface"), nullptr);
    EXPECT_TRUE(find("drawingSurface"));

    // A null image counts as no image, so the placeholder comes back although a frame was shown
    // before.
    model->setRemoteFrame(QImage());
    SessionTestSeam::setIsReconnecting(*model, true);
    settle();
    EXPECT_TRUE(find("reconnectingBanner")->isVisible());
    EXPECT_TRUE(find("remotePlaceholder")->isVisible()) << "no image while reconnecting: both show";
    SessionTestSeam::setIsReconnecting(*model, false);
    // A power action waiting for confirmation does not bring up the reconnecting banner; the
    // placeholder stays because there is still no image.
    root->setProperty("pendingPowerAction", QStringLiteral("restart"));
    settle();
    EXPECT_FALSE(find("reconnectingBanner")->isVisible());
    EXPECT_TRUE(find("remotePlaceholder")->isVisible());
}

TEST_F(ContentViewTest, TheChatButtonOpensThePanelAndMarksTheChatRead)
{
    enterSupport(*model);
    settle();
    ChatTestSeam::setUnreadChatCount(*model->chat(), 3);
    QObject* button = find("chatButton");
    ASSERT_TRUE(button);
    // Emits the button's signal directly, so this tests what the view does on activation apart
    // from where the pointer is. Opening the chat clears the count of 3, and the title drops back
    // to its form without a number.
    ASSERT_TRUE(QMetaObject::invokeMethod(button, "activated"));
    EXPECT_TRUE(model->chat()->showsSessionChat());
    EXPECT_EQ(model->chat()->unreadChatCount(), 0);
    EXPECT_EQ(
        button->property("text").toString(), model->localized(QStringLiteral("legacy.bf67949267c1e874")));
}

TEST_F(ContentViewTest, TheCursorRecordIsReadForTheOverlay)
{
    auto* b = bridge();
    ASSERT_TRUE(b);
    EXPECT_FALSE(b->cursorShown());
    model->setRemoteCursorPosition(
        CursorPositionPayload { true, 0, 0.25, 0.75, QStringLiteral("CLIENT"), QStringLiteral("  \n") });
    EXPECT_TRUE(b->cursorShown());
    EXPECT_TRUE(b->cursorFromClient()) << "origin compared without letter case";
    EXPECT_EQ(b->cursorName(), QString()) << "a name of blanks falls back to the generic name";
    EXPECT_EQ(b->cursorPoint(), QPointF(0.25, 0.75));
    // A record with a hidden cursor is still read in full: the origin and the name change, and the
    // blanks around "Kim" are trimmed, although nothing is to be drawn.
    model->setRemoteCursorPosition(
        CursorPositionPayload { false, 0, 0.25, 0.75, QStringLiteral("viewer"), QStringLiteral(" Kim ") });
    EXPECT_FALSE(b->cursorShown());
    EXPECT_FALSE(b->cursorFromClient());
    EXPECT_EQ(b->cursorName(), QStringLiteral("Kim"));
}

// A transfer that failed keeps its card: its name, and the reason in words where the progress bar
// and its figure were.
TEST_F(ContentViewTest, AFailedTransferKeepsItsCardWithTheReason)
{
    enterSupport(*model);
    QImage frame(320, 200, QImage::Format_RGB32);
    frame.fill(Qt::darkCyan);
    model->setRemoteFrame(frame);
    model->setRemoteCursorPosition(
        CursorPositionPayload { true, 0, 0.5, 0.5, QStringLiteral("viewer"), QStringLiteral("Kim") });
    const QString reason = model->localized(QStringLiteral("file.disk_full"));
    model->fileTransfer()->showFailureCard(QStringLiteral("report.pdf"), reason);
    settle();
    QQuickItem* caption = find("transferCaption");
    ASSERT_TRUE(caption && caption->isVisible()) << "no card";
    EXPECT_EQ(caption->property("text").toString(), reason);
    // The reason is shown as plain text, so words with angle brackets in them could not turn into
    // formatting.
    EXPECT_EQ(caption->property("textFormat").toInt(), int(Qt::PlainText));
    model->fileTransfer()->hidePresentation();
    settle();
    // The pointer found earlier is read again, so this relies on the card being hidden, not
    // destroyed, when the presentation ends.
    EXPECT_FALSE(caption->isVisible()) << "the card stayed";
}

// Words from the server or the agent are plain text: no tag is read, no image named in them fetched.
TEST_F(ContentViewTest, ServerAndRemoteWordsNeverBecomeMarkup)
{
    // Has to listen before the markup is built, because the markup contains the port the system
    // picked. It never accepts: a connection attempt would simply stay pending, and that is what
    // the check looks for.
    QTcpServer imageHost;
    ASSERT_TRUE(imageHost.listen(QHostAddress::LocalHost));
    const QString markup = QStringLiteral("<img src=\"http://127.0.0.1:%1/pixel.png\"> <b>bold</b>")
                               .arg(imageHost.serverPort());
    // An ASSERT inside the lambda leaves only the lambda, so a missing item is reported and the
    // test goes on to the next text.
    const auto expectPlain = [&](QQuickItem* text, const char* what) {
        ASSERT_TRUE(text) << what;
        EXPECT_EQ(text->property("text").toString(), markup) << what;
        EXPECT_EQ(text->property("textFormat").toInt(), int(Qt::PlainText)) << what;
        // Draw the window a few times over a while: a fetch of the image would connect meanwhile.
        QDeadlineTimer settleTime(300);
        // A fetch would start asynchronously, so its absence can only be shown by giving it time:
        // grabWindow() forces the text to be laid out and drawn, and the event loop lets a request
        // go out.
        while (!settleTime.hasExpired()) {
            window.grabWindow();
            QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
        }
        EXPECT_FALSE(imageHost.hasPendingConnections()) << what << ": the image was requested";
    };

    SessionTestSeam::setStatusText(*model, markup);
    settle();
    expectPlain(find("loginStatus"), "login status");
    SignInTestSeam::setIsAuthenticated(*model, true);
    settle();
    expectPlain(find("homeStatus"), "home status");

    enterSupport(*model);
    QImage frame(320, 200, QImage::Format_RGB32);
    frame.fill(Qt::darkCyan);
    model->setRemoteFrame(frame);
    model->setRemoteCursorPosition(
        CursorPositionPayload { true, 0, 0.5, 0.5, QStringLiteral("viewer"), markup });
    settle();
    expectPlain(find("cursorName"), "remote cursor's name");

    const OneShot<ModelAlertAnswer> answer = model->alerts()->present(ModelAlert {
        QStringLiteral("warning"), markup, QString(), { QStringLiteral("OK") }, false, QString() });
    settle();
    QQuickItem* alertText = nullptr;
    // The question's text has no object name, so it is found by its words. The remote cursor's
    // name shows the same markup at this point and is kept out by having an object name. If
    // nothing matches, the null pointer is reported by expectPlain.
    for (QQuickItem* text : root->findChildren<QQuickItem*>())
        if (text->inherits("QQuickText") && text->property("text").toString() == markup && text->isVisible()
            && text->objectName().isEmpty())
            alertText = text;
    expectPlain(alertText, "question");
}

TEST_F(ContentViewTest, AStrokeStartsOnlyOnAMonitor)
{
    enterSupport(*model);
    DrawingTestSeam::setIsDrawingActive(*model->drawing(), true);
    // The remote screen is 200 wide but its monitor covers only 0 to 100. A stroke at 0.75 falls
    // at 150, on no monitor, while 0.25 falls at 50, inside it.
    MonitorsTestSeam::setDrawingScreenInfo(*model->monitors(),
        ScreenInfoPayload { 200, 100, std::nullopt, { MonitorInfoPayload { 0, true, 0, 0, 100, 100 } } });
    // A recognisable value tells an untouched stroke ID from one that was cleared or replaced. The
    // accepted stroke below replaces it with a new ID of 32 characters.
    DrawingTestSeam::setActiveDrawingStrokeId(*model->drawing(), QStringLiteral("before"));
    bridge()->beginDrawingStroke({ 0.75, 0.5 }); // right of the only monitor
    EXPECT_EQ(model->drawing()->activeDrawingStrokeId(), QStringLiteral("before"));
    bridge()->beginDrawingStroke({ 0.25, 0.5 });
    EXPECT_EQ(model->drawing()->activeDrawingStrokeId().size(), 32);
}

// A stroke dragged from the first of two side-by-side monitors onto the second was drawn as a
// zig-zag: its points after the boundary were sent on the second monitor. It stays on the
// monitor it began on, its points held at that monitor's edge, in both directions.
TEST_F(ContentViewTest, AStrokeDraggedAcrossAMonitorBoundaryStaysOnItsMonitor)
{
    enterSupport(*model);
    MonitorsTestSeam::setDrawingScreenInfo(*model->monitors(),
        ScreenInfoPayload { 3840, 1080, std::nullopt,
            { MonitorInfoPayload { 0, true, 0, 0, 1920, 1080 },
                MonitorInfoPayload { 1, false, 1920, 0, 1920, 1080 } } });
    // The frame has the shape of the whole remote screen, one tenth of its size each way, so the
    // boundary between the monitors lies at half its width.
    QImage frame(384, 108, QImage::Format_RGB32);
    frame.fill(Qt::darkCyan);
    model->setRemoteFrame(frame);
    DrawingTestSeam::setIsDrawingActive(*model->drawing(), true);
    settle();
    auto* surface = find("drawingSurface");
    ASSERT_TRUE(surface);
    (void)window.grabWindow();
    // Start and end are fractions of the whole screen, the edge a fraction of the monitor. In the
    // first row 0.3 is pixel 1152 on monitor 0 and 0.9 is 3456 on monitor 1, so the stroke must
    // stop at 1.0 of monitor 0. In the second, 3072 on monitor 1 goes to 384 on monitor 0 and must
    // stop at 0.0 of monitor 1.
    const struct {
        double from, to;
        qint64 monitor;
        double edge;
    } drags[] = { { 0.3, 0.9, 0, 1.0 }, { 0.8, 0.1, 1, 0.0 } };
    for (const auto& drag : drags) {
        const std::string what = "from " + std::to_string(drag.from) + " to " + std::to_string(drag.to);
        const auto at = [&](double x) {
            return surface->mapToScene(QPointF(x * surface->width(), surface->height() / 2));
        };
        const qsizetype before = model->drawing()->drawingStrokes().size();
        press(window, at(drag.from));
        // Small moves take the pointer over the boundary as a hand would, with points on both
        // sides of it: in the first row each step is 0.05, and the fourth reaches the boundary at
        // 0.5.
        for (int step = 1; step <= 12; ++step)
            move(window, at(drag.from + (drag.to - drag.from) * step / 12), Qt::LeftButton);
        release(window, at(drag.to));
        settle();
        // Exactly one stroke is added: crossing the boundary must neither split the stroke nor
        // drop it.
        ASSERT_EQ(model->drawing()->drawingStrokes().size(), before + 1) << what;
        const DrawingStroke stroke = model->drawing()->drawingStrokes().last();
        EXPECT_EQ(stroke.monitorIndex, drag.monitor) << what;
        ASSERT_GE(stroke.points.size(), 3) << what;
        for (qsizetype i = 1; i < stroke.points.size(); ++i) {
            // Multiplying by the drag's direction makes one check serve both rows: a step to the
            // left in a leftward drag also gives a positive product. Zero is allowed, since points
            // held at the edge repeat, and the tiny tolerance absorbs rounding.
            const double step = stroke.points[i].x() - stroke.points[i - 1].x();
            EXPECT_GE(step * (drag.to - drag.from), -1e-9)
                << what << ": the stroke turns back at point " << i;
            EXPECT_NEAR(stroke.points[i].y(), 0.5, 0.02) << what;
        }
        // Compared as exact as doubles allow, because the last point is held at the edge value and
        // not computed from the pointer's position.
        EXPECT_DOUBLE_EQ(stroke.points.last().x(), drag.edge)
            << what << ": the stroke stops at its monitor's edge";
        EXPECT_TRUE(model->drawing()->activeDrawingStrokeId().isEmpty())
            << what << ": the stroke stayed open";
    }
}

// Wayland compositors ignore "stay on top": the call panel stays above the main window only as a
// window of its own transient for it.
TEST_F(ContentViewTest, TheCallPanelIsTransientForTheMainWindow)
{
    enterSupport(*model);
    settle();
    ParlorMessage call;
    call.type = QStringLiteral("voice_call");
    call.viewerName = QStringLiteral("Remote user");
    call.voiceCall = VoiceCallPayload { QStringLiteral("0123456789abcdef"), QStringLiteral("request"),
        std::nullopt, std::nullopt };
    // The call comes in the way a message from the far side does, so the panel is brought up by
    // the model's state and not by the test.
    model->handleSessionMessage(call);
    QWindow* panel = awaitCallPanel();
    ASSERT_TRUE(panel);
    // The window compared with is the one the view was placed in, so this fails both for a panel
    // without a transient parent and for one tied to another window.
    EXPECT_EQ(panel->transientParent(), &window);
}

TEST_F(ContentViewTest, ThePowerConfirmationSendsOnlyWhenConfirmed)
{
    auto* dialog = root->findChild<QObject*>(QStringLiteral("powerConfirmation"));
    ASSERT_TRUE(dialog);
    // An action the dialog has no message for: it still opens, with an empty message and its
    // accept text in place.
    root->setProperty("pendingPowerAction", QStringLiteral("fly"));
    EXPECT_TRUE(dialog->property("visible").toBool());
    EXPECT_EQ(dialog->property("message").toString(), QString());
    EXPECT_EQ(dialog->property("acceptText").toString(),
        model->localized(QStringLiteral("legacy.6cf6e3c2b499b90f")));
    QMetaObject::invokeMethod(dialog, "close"); // Escape
    // Closing the dialog has to clear the pending action as well. An undefined QML property reads
    // as an invalid QVariant, which is what is checked here.
    EXPECT_FALSE(root->property("pendingPowerAction").isValid());
}

TEST_F(ContentViewTest, TheModelsQuestionsAreShownAndAnswered)
{
    auto* view = root->findChild<QObject*>(QStringLiteral("modelAlerts"));
    ASSERT_TRUE(view);
    // Both questions are presented before either is shown, so the second has to wait its turn.
    // They differ in their text field, which shows whether the view really changes from one to the
    // other.
    const OneShot<ModelAlertAnswer> first = model->alerts()->present(
        ModelAlert { QStringLiteral("informational"), QStringLiteral("Join a session"), QString(),
            { QStringLiteral("Join"), QStringLiteral("Cancel") }, true, QStringLiteral("000 000") });
    const OneShot<ModelAlertAnswer> second = model->alerts()->present(
        ModelAlert { QStringLiteral("warning"), QStringLiteral("Leave or end?"), QString(),
            { QStringLiteral("Leave"), QStringLiteral("End"), QStringLiteral("Cancel") }, false, QString() });
    settle();
    EXPECT_TRUE(view->property("visible").toBool());
    auto* field = root->findChild<QQuickItem*>(QStringLiteral("alertField"));
    ASSERT_TRUE(field);
    EXPECT_TRUE(field->isVisible());
    field->setProperty("text", QStringLiteral("123456"));
    // The answer is the index of the button, here 0 for "Join". It is passed as a QVariant because
    // a QML function takes untyped arguments.
    QMetaObject::invokeMethod(view, "answer", Q_ARG(QVariant, 0));
    ASSERT_TRUE(first.isDelivered());
    settle();
    EXPECT_TRUE(view->property("visible").toBool()) << "the next question follows";
    // The same field item is used for both questions: it stays in existence and is hidden for the
    // one that asks for no text.
    EXPECT_FALSE(field->isVisible());
    EXPECT_FALSE(second.isDelivered());
    // Closing without choosing a button also delivers an answer, so whoever asked is not left
    // waiting, and the queue ends empty.
    QMetaObject::invokeMethod(view, "close"); // Escape
    settle();
    ASSERT_TRUE(second.isDelivered());
    EXPECT_FALSE(model->alerts()->isShowing());
    EXPECT_FALSE(view->property("visible").toBool());
}

// A far side that sends new strokes as fast as they are handed over, each of another author (a
// name tag each): the overlay takes them in batches, and the frames it asks for take a bounded
// share of the main thread. Asked for at each change, frames took nearly all of it and the
// messages waited behind them four times as long.
TEST_F(ContentViewTest, AFloodOfStrokesLeavesTheMainThreadMostOfItsTime)
{
    // Must not be less than DrawingController::maximumStrokes, since the test ends by expecting
    // the stroke list to be full at that limit.
    constexpr int strokes = 1500;
    enterSupport(*model);
    QImage frame(1920, 1080, QImage::Format_RGB32);
    frame.fill(Qt::darkCyan);
    model->setRemoteFrame(frame);
    settle();
    (void)window.grabWindow();

    // The software renderer draws on the main thread: each frame's time, from its
    // synchronisation to the end of its drawing, on the clock (as the overlay spaces them).
    QElapsedTimer clock;
    clock.start();
    qint64 frameStarted = 0;
    qint64 framesNs = 0;
    qint64 longestFrameNs = 0;
    // The connections are kept so that they can be undone: their lambdas write to local variables
    // by reference, and the window outlives this function. Direct connections run at the moment
    // the signal is emitted, which the timing depends on.
    const QList<QMetaObject::Connection> timing {
        QObject::connect(
            &window, &QQuickWindow::beforeSynchronizing, &window,
            [&] { frameStarted = clock.nsecsElapsed(); }, Qt::DirectConnection),
        QObject::connect(
            &window, &QQuickWindow::afterRendering, &window,
            [&] {
                const qint64 cost = clock.nsecsElapsed() - frameStarted;
                framesNs += cost;
                longestFrameNs = std::max(longestFrameNs, cost);
            },
            Qt::DirectConnection),
    };
    int sent = 0;
    QTimer feed;
    feed.setInterval(1);
    // The timer fires about every millisecond until it is stopped, so the handler does nothing
    // once all strokes are out. Each firing sends one stroke, which leaves the event loop free to
    // draw in between.
    QObject::connect(&feed, &QTimer::timeout, [&] {
        if (sent == strokes)
            return;
        DrawingPayload stroke;
        stroke.messageId = ViewerModel::newRequestId();
        stroke.strokeId = ViewerModel::newRequestId();
        // Strokes are begun and never ended, each with an ID of its own, so every message adds a
        // stroke instead of extending an earlier one.
        stroke.action = QStringLiteral("begin");
        stroke.tool = QStringLiteral("pen");
        stroke.authorId = QStringLiteral("client:PC%1").arg(sent);
        stroke.authorDisplayName = QStringLiteral("Remote user %1").arg(sent);
        // 97 and 89 share no factor, so a position repeats only after 8633 strokes and all 1500
        // start at different points. Both values stay below 1: stroke 100 lands at 3/97 and 11/89,
        // about 0.03 and 0.12.
        stroke.x = (sent % 97) / 97.0;
        stroke.y = (sent % 89) / 89.0;
        stroke.thickness = 6;
        ParlorMessage message;
        message.type = QStringLiteral("drawing");
        message.drawing = stroke;
        model->handleSessionMessage(message);
        ++sent;
    });
    // No events have run since the timing was connected, so no frame from before the flood is
    // counted in the total.
    const qint64 started = clock.nsecsElapsed();
    feed.start();
    const bool done = waitUntil([&] { return sent == strokes; }, 300'000);
    // Worked out as soon as the wait ends, so that the frame time and the elapsed time cover the
    // same span.
    const double share = double(framesNs) / double(clock.nsecsElapsed() - started);
    feed.stop();
    // Undone before the ASSERT below, which may leave the function early.
    for (const QMetaObject::Connection& connection : timing)
        QObject::disconnect(connection);
    ASSERT_TRUE(done) << sent << " strokes were handed over";
    EXPECT_EQ(model->drawing()->drawingStrokes().size(), DrawingController::maximumStrokes);
    // Stored with the test's results, so the measured figures can be read even when the check
    // passes.
    RecordProperty("frameShare", std::to_string(share));
    RecordProperty("longestFrameSeconds", std::to_string(longestFrameNs / 1e9));
    // The overlay leaves three times a frame's time after each (a quarter of the time drawing);
    // a loaded machine stretches frames unevenly. Asked for at each change, frames took 0.96.
    EXPECT_LT(share, 0.75) << "the share of the flood's time spent drawing frames";
}

} // namespace
