// The sign-in card, the home screen and the alerts from the keyboard alone, in an offscreen
// window.
#include "ContentViewHost.h"
#include "OpenedAddresses.h"
#include "QuickEvents.h"

#include "core/ViewerVersion.h"
#include "model/ModelTestSupport.h"
#include "model/OneShot.h"
#include "model/StoredViewerCredentials.h"

#include <QQuickItem>
#include <QQuickWindow>

#include <gtest/gtest.h>

#include <memory>

using namespace parlor;
using namespace parlor::test;

namespace
{

// Drives the sign-in card, the home screen and the alerts with key events sent to an offscreen
// window, then checks which item has focus and what the model did. The usual path is to show the
// view, put the model in a known state, settle, press a key and read the focus or a model flag.
// Many checks read the state straight after a key press, so they depend on press() settling before
// it returns; effects that may take longer are awaited with waitUntil().
class LoginKeyboardTest : public TestClockContentView
{
protected:
    // The key carries neither text nor scan code, which is enough for navigation and activation
    // keys. Tests that type a character send their own keyDown() and keyUp() with its text.
    void press(int key, Qt::KeyboardModifiers modifiers = Qt::NoModifier)
    {
        keyDown(window, Key { key, 0, {}, modifiers });
        keyUp(window, Key { key, 0, {}, modifiers });
        settle();
    }
    QString focusedName() const
    {
        // No focus at all gives a name that matches no item, so a failed comparison prints it
        // instead of dereferencing null.
        QQuickItem* item = window.activeFocusItem();
        // A text field's focus sits on the field itself; a button's on the button.
        return item ? item->objectName() : QStringLiteral("<nothing>");
    }
    // The focus ring drawn on `item`: one of its children that shows itself only now.
    static bool showsFocusMark(QQuickItem* item)
    {
        // Looks at direct children only. The isValid() test skips children without a "shown"
        // property, and isVisible() rejects a mark that is switched on but hidden.
        for (QQuickItem* child : item->childItems()) {
            if (child->property("shown").isValid() && child->isVisible() && child->property("shown").toBool())
                return true;
        }
        return false;
    }
};

TEST_F(LoginKeyboardTest, TheIdFieldOrThePasswordFieldTakesFocusAtStart)
{
    show();
    EXPECT_EQ(focusedName(), QStringLiteral("idField"));
    // Only the view goes; the model lives on, so the next show() starts with the ID already filled
    // in and focus has to go to the password.
    root.reset();
    model->signIn()->setViewerID(QStringLiteral("remembered@example.com"));
    show();
    EXPECT_EQ(focusedName(), QStringLiteral("passwordField"));
}

// The keyring answers once the window shows (the program waits for its first frame): the card is
// up with the ID field focused by then.
class LateCredentialStore final : public CredentialStore
{
public:
    QCoro::Task<std::optional<StoredViewerCredentials>> load() override
    {
        // Suspends until the test delivers. The delivered value is not used, only the moment it
        // arrives.
        co_await answer;
        co_return StoredViewerCredentials { QStringLiteral("remembered@example.com"), QStringLiteral("pw") };
    }
    QCoro::Task<void> save(QString, QString) override { co_return; }
    QCoro::Task<void> remove() override { co_return; }

    OneShot<bool> answer;
};

TEST_F(LoginKeyboardTest, RememberedCredentialsThatArriveLaterLeaveThePasswordToType)
{
    // The test keeps its own pointer, because the services are moved into the model and the answer
    // has to be delivered afterwards.
    auto store = std::make_shared<LateCredentialStore>();
    ViewerModelServices services = world.services(&clock);
    services.credentials = store;
    // Replaces the fixture's model before show(), so that the view is built over the one with the
    // late store.
    model = std::make_unique<ViewerModel>(std::move(services));
    show();
    // Has to be checked before the answer is delivered: it proves that focus started on the ID and
    // moved later.
    ASSERT_EQ(focusedName(), QStringLiteral("idField"));
    store->answer.deliver(true);
    ASSERT_TRUE(waitUntil([&] { return !model->signIn()->viewerID().isEmpty(); })) << "nothing was filled in";
    settle();
    EXPECT_EQ(focusedName(), QStringLiteral("passwordField"));
    keyDown(window, Key { Qt::Key_X, 0, QStringLiteral("x") });
    keyUp(window, Key { Qt::Key_X, 0, QStringLiteral("x") });
    settle();
    EXPECT_EQ(model->signIn()->viewerID(), QStringLiteral("remembered@example.com"));
    // Checks only the last character, so it holds whatever the password field contained before the
    // key. The ID check above catches an x typed into the wrong field.
    EXPECT_TRUE(model->signIn()->password().endsWith(u'x')) << "the typed key went elsewhere";
}

TEST_F(LoginKeyboardTest, TabRunsThroughTheCardInOrderAndEveryStopShowsItsMark)
{
    show();
    // The ID field stands at both ends, so the nine Tabs also prove that the focus wraps round.
    const QStringList order { QStringLiteral("idField"), QStringLiteral("passwordField"),
        QStringLiteral("rememberLoginRow"), QStringLiteral("signInButton"), QStringLiteral("passwordLink"),
        QStringLiteral("registrationLink"), QStringLiteral("showPasswordToggle"),
        QStringLiteral("languageMenu"), QStringLiteral("websiteLink"), QStringLiteral("idField") };
    model->signIn()->setViewerID(QStringLiteral("a@example.com"));
    model->signIn()->setPassword(QStringLiteral("pw")); // the sign-in button is enabled, so it takes focus
    settle();
    ASSERT_EQ(focusedName(), order.first());
    for (qsizetype i = 1; i < order.size(); ++i) {
        press(Qt::Key_Tab);
        ASSERT_EQ(focusedName(), order.at(i)) << "Tab after " << order.at(i - 1).toStdString();
        QQuickItem* item = window.activeFocusItem();
        const bool isField = order.at(i).endsWith(QStringLiteral("Field"));
        // A field's mark is its frame's outline; the frame is the field's nearest frame ancestor.
        QQuickItem* marked = item;
        if (isField) {
            // The walk starts at the field itself and ends in null if no ancestor has the
            // property, hence the assertion before it is read.
            while (marked && !marked->property("focused").isValid())
                marked = marked->parentItem();
            ASSERT_TRUE(marked);
            EXPECT_TRUE(marked->property("focused").toBool()) << order.at(i).toStdString();
        } else {
            EXPECT_TRUE(showsFocusMark(item)) << order.at(i).toStdString() << " shows no focus mark";
        }
    }
    // Focus is on the last entry by now, so the way back starts one before it: with ten entries, i
    // runs from 8 down to 0.
    for (qsizetype i = order.size() - 2; i >= 0; --i) {
        // Qt reports Shift+Tab as Key_Backtab with Shift still held, not as Key_Tab.
        press(Qt::Key_Backtab, Qt::ShiftModifier);
        ASSERT_EQ(focusedName(), order.at(i)) << "Shift+Tab back to " << order.at(i).toStdString();
    }
}

TEST_F(LoginKeyboardTest, ReturnSignsInOnlyWhenTheButtonIsEnabled)
{
    show();
    press(Qt::Key_Tab);
    press(Qt::Key_Tab); // remember me
    ASSERT_EQ(focusedName(), QStringLiteral("rememberLoginRow"));
    press(Qt::Key_Return);
    EXPECT_FALSE(model->isBusy()) << "nothing to sign in with";
    model->signIn()->setViewerID(QStringLiteral("a@example.com"));
    model->signIn()->setPassword(QStringLiteral("pw"));
    settle();
    press(Qt::Key_Return);
    EXPECT_TRUE(waitUntil([&] { return model->isBusy(); })) << "Return did not start the sign-in";
}

TEST_F(LoginKeyboardTest, ReturnOnTheLanguageButtonOpensItsMenuInsteadOfSigningIn)
{
    show();
    model->signIn()->setViewerID(QStringLiteral("a@example.com"));
    model->signIn()->setPassword(QStringLiteral("pw"));
    // Looked up afresh at each call, since it is null until the first opening.
    settle();
    // The menu is made when first opened.
    const auto menu = [&] { return root->findChild<QObject*>(QStringLiteral("languageChoices")); };
    // Qt has separate codes for the main Return key and the keypad's Enter, so a handler for one
    // does not cover the other.
    for (const int key : { Qt::Key_Return, Qt::Key_Enter }) {
        root->findChild<QQuickItem*>(QStringLiteral("languageMenu"))->forceActiveFocus(Qt::TabFocusReason);
        ASSERT_EQ(focusedName(), QStringLiteral("languageMenu"));
        press(key);
        EXPECT_TRUE(waitUntil([&] { return menu() && menu()->property("opened").toBool(); }))
            << "key " << key << " did not open the language menu";
        QObject* choices = menu();
        ASSERT_TRUE(choices);
        EXPECT_FALSE(model->isBusy()) << "key " << key << " signed in from the language button";
        QMetaObject::invokeMethod(choices, "close");
        // Waits until the menu is gone, so that the next key finds it closed and has to open it
        // again.
        ASSERT_TRUE(waitUntil([&] { return !choices->property("visible").toBool(); }))
            << "the language menu did not close";
    }
}

// The menu marks the language shown and starts the keys there: one arrow towards the other row and
// Return switch languages (the first Down used to land on the first row, whichever was current).
TEST_F(LoginKeyboardTest, TheLanguageMenuMarksTheCurrentLanguageAndStartsTheKeysThere)
{
    show();
    const auto menu = [&] { return root->findChild<QObject*>(QStringLiteral("languageChoices")); };
    // One case for each direction. From "ko" the keys start on the Korean row, so Down and Return
    // give "en"; from "en" they start on the English row, so Up and Return give "ko".
    const struct {
        const char* from;
        const char* marked;
        int arrow;
        const char* to;
    } cases[]
        = { { "ko", "languageKorean", Qt::Key_Down, "en" }, { "en", "languageEnglish", Qt::Key_Up, "ko" } };
    for (const auto& c : cases) {
        // A function written in QML takes its untyped arguments as QVariant, so the string is
        // wrapped in one.
        QMetaObject::invokeMethod(root.get(), "setLanguage", Q_ARG(QVariant, QString::fromLatin1(c.from)));
        settle();
        root->findChild<QQuickItem*>(QStringLiteral("languageMenu"))->forceActiveFocus(Qt::TabFocusReason);
        press(Qt::Key_Space);
        ASSERT_TRUE(waitUntil([&] { return menu() && menu()->property("opened").toBool(); })) << c.from;
        for (const char* row : { "languageKorean", "languageEnglish" }) {
            auto* item = root->findChild<QObject*>(QString::fromLatin1(row));
            ASSERT_TRUE(item) << row;
            // The string_view makes this a comparison of text; two plain char pointers would
            // compare addresses.
            EXPECT_EQ(item->property("checked").toBool(), std::string_view(row) == c.marked)
                << c.from << ": " << row;
        }
        press(c.arrow);
        press(Qt::Key_Return);
        EXPECT_EQ(root->property("language").toString(), QString::fromLatin1(c.to)) << "from " << c.from;
        ASSERT_TRUE(waitUntil([&] { return !menu()->property("visible").toBool(); })) << c.from;
    }
}

TEST_F(LoginKeyboardTest, ReturnAndEscapeCloseAnAlert)
{
    show();
    auto* errorAlert = root->findChild<QObject*>(QStringLiteral("errorAlert"));
    ASSERT_TRUE(errorAlert);
    for (const int key : { Qt::Key_Return, Qt::Key_Escape }) {
        // Raised again in each pass, because the key before it is expected to have cleared the
        // flag.
        model->alerts()->setProperty("showsError", true);
        settle();
        ASSERT_TRUE(errorAlert->property("visible").toBool());
        press(key);
        EXPECT_FALSE(errorAlert->property("visible").toBool()) << "key " << key;
        // The flag has to fall along with the alert; closing only the view would leave the model
        // still reporting an error.
        EXPECT_FALSE(model->alerts()->property("showsError").toBool()) << "key " << key;
    }
    auto* questions = root->findChild<QObject*>(QStringLiteral("modelAlerts"));
    ASSERT_TRUE(questions);
    const OneShot<ModelAlertAnswer> answer
        = model->alerts()->present(ModelAlert { QStringLiteral("warning"), QStringLiteral("Leave or end?"),
            QString(), { QStringLiteral("Leave"), QStringLiteral("Cancel") }, false, QString() });
    settle();
    ASSERT_TRUE(questions->property("visible").toBool());
    press(Qt::Key_Return);
    // Checks that an answer came, not which of the two buttons gave it.
    ASSERT_TRUE(answer.isDelivered()) << "Return did not answer the question";
    EXPECT_FALSE(questions->property("visible").toBool());
}

// Return on a link with the ring signed in (or asked for the missing fields) instead of following
// it: in both languages, Return and Enter on each link of the card do what a click does, and the
// form is not sent.
TEST_F(LoginKeyboardTest, ReturnOnALinkFollowsItInsteadOfSigningIn)
{
    // Stands in for the browser for https addresses until the test ends, so the website link opens
    // nothing on the desktop.
    OpenedAddresses addresses;
    show();
    model->signIn()->setViewerID(QStringLiteral("a@example.com"));
    model->signIn()->setPassword(QStringLiteral("pw")); // Return elsewhere would sign in
    settle();
    for (const char* language : { "en", "ko" }) {
        QMetaObject::invokeMethod(root.get(), "setLanguage", Q_ARG(QVariant, QString::fromLatin1(language)));
        settle();
        for (const int key : { Qt::Key_Return, Qt::Key_Enter }) {
            for (const char* link : { "passwordLink", "registrationLink", "websiteLink" }) {
                const std::string what = std::string(language) + ", " + link + ", key " + std::to_string(key);
                // Emptied in each of the twelve passes, so a size of 1 means that this key press
                // opened exactly one address.
                addresses.opened.clear();
                QQuickItem* item = find(link);
                ASSERT_TRUE(item) << what;
                item->forceActiveFocus(Qt::TabFocusReason);
                ASSERT_EQ(focusedName(), QString::fromLatin1(link)) << what;
                press(key);
                EXPECT_FALSE(model->isBusy()) << what << ": the form was sent";
                const std::string_view name(link);
                if (name == "passwordLink")
                    EXPECT_TRUE(model->signIn()->showsPasswordReset()) << what;
                else if (name == "registrationLink")
                    EXPECT_TRUE(model->signIn()->showsAccountRegistration()) << what;
                else
                    EXPECT_EQ(addresses.opened.size(), 1) << what;
                // Both flags are lowered again, so that a true value in a later pass can only come
                // from that pass's own key.
                model->signIn()->setShowsPasswordReset(false);
                model->signIn()->setShowsAccountRegistration(false);
                settle();
            }
        }
    }
}

// Signed in, Tab reaches the session button and the listen setting, each with its ring, and Space
// works them.
TEST_F(LoginKeyboardTest, TheHomeScreensControlsShowTheirFocusAndAnswerSpace)
{
    // Sets the signed-in state directly, so the home screen appears without a sign-in.
    SignInTestSeam::setIsAuthenticated(*model, true);
    show();
    // Taken before any key, so the later check is for a change and does not depend on the default.
    const bool listening = model->systemAudio()->listenSystemAudioByDefault();
    QStringList reached;
    // Other stops may lie between the two controls and are skipped. The limit of eight Tabs ends
    // the loop when one of them cannot be reached.
    for (int i = 0; i < 8 && reached.size() < 2; ++i) {
        press(Qt::Key_Tab);
        QQuickItem* item = window.activeFocusItem();
        ASSERT_TRUE(item) << "Tab found nothing";
        const QString name = item->objectName();
        if (name != QStringLiteral("sessionButton") && name != QStringLiteral("listenCheckbox"))
            continue;
        // Meeting a control twice means that Tab has gone round without finding the other; the
        // count below then fails and lists what was reached.
        if (reached.contains(name))
            break;
        reached.append(name);
        EXPECT_TRUE(showsFocusMark(item)) << name.toStdString() << " shows no focus mark";
        if (name == QStringLiteral("listenCheckbox")) {
            keyDown(window, Key { Qt::Key_Space, 0, QStringLiteral(" ") });
            keyUp(window, Key { Qt::Key_Space, 0, QStringLiteral(" ") });
            settle();
            EXPECT_NE(model->systemAudio()->listenSystemAudioByDefault(), listening)
                << "Space did not flip the setting";
        }
    }
    EXPECT_EQ(reached.size(), 2) << "Tab reached only: " << reached.join(u',').toStdString();
}

// The card shows the version the build defines (CMake's project version and build number).
TEST_F(LoginKeyboardTest, TheCardShowsTheBuildsVersion)
{
    show();
    auto* version = find("versionText");
    ASSERT_TRUE(version);
    EXPECT_EQ(version->property("text").toString(), QString::fromLatin1(viewerVersionText));
    // Pins the constant itself, so raising the version or build number means changing this text as
    // well.
    EXPECT_EQ(QString::fromLatin1(viewerVersionText), QStringLiteral("v0.1.0 b1"));
}

} // namespace
