// The disabled sign-in button says why: the rule, and the hint on the card by pointer and keys.
#include "ContentViewHost.h"
#include "QuickEvents.h"

#include "model/ModelTestSupport.h"
#include "ui/ScreenRules.h"

#include <QQuickItem>

#include <gtest/gtest.h>

#include <memory>

using namespace parlor;
using namespace parlor::test;

namespace
{

class SignInHintTest : public TestClockContentView
{
protected:
    void setLanguage(const char* code)
    {
        QMetaObject::invokeMethod(root.get(), "setLanguage", Q_ARG(QVariant, QString::fromLatin1(code)));
        settle();
    }
    QObject* hint() const { return root->findChild<QObject*>(QStringLiteral("signInHint")); }
    bool hintShown() const { return hint()->property("visible").toBool(); }
    QPointF signInCentre() const
    {
        QQuickItem* button = find("signInButton");
        return button->mapToScene(QPointF(button->width() / 2, button->height() / 2));
    }
    void pressReturn()
    {
        keyDown(window, Key { Qt::Key_Return, 0, QStringLiteral("\r") });
        keyUp(window, Key { Qt::Key_Return, 0, QStringLiteral("\r") });
        settle();
    }
};

// The hint names what is missing, and there is one exactly when the model refuses to sign in
// (blank means spaces and tabs to both).
TEST_F(SignInHintTest, TheHintNamesWhatIsMissingExactlyWhenSignInIsDisabled)
{
    const struct {
        const char* id;
        const char* password;
        bool busy;
        const char* key;
    } cases[] = {
        { "", "", false, "login.enter_id_and_password" },
        { " \t ", "", false, "login.enter_id_and_password" },
        { "", "pw", false, "login.enter_id" },
        { "  ", "pw", false, "login.enter_id" },
        { "a@example.com", "", false, "login.enter_password" },
        { "a@example.com", " ", false, "" }, // a password of one space is a password
        { " a ", "pw", false, "" },
        { "a@example.com", "pw", true, "" }, // the button shows its spinner and busy caption
        { "", "", true, "" },
    };
    for (const auto& c : cases) {
        const QString id = QString::fromLatin1(c.id);
        const QString password = QString::fromLatin1(c.password);
        const QString key = signInHintKey(id, password, c.busy);
        EXPECT_EQ(key, QString::fromLatin1(c.key)) << "\"" << c.id << "\" / \"" << c.password << "\"";
        model->signIn()->setViewerID(id);
        model->signIn()->setPassword(password);
        model->setIsBusy(c.busy);
        if (!c.busy) {
            EXPECT_EQ(key.isEmpty(), model->signIn()->canLogin())
                << "\"" << c.id << "\" / \"" << c.password << "\"";
        }
        if (!key.isEmpty()) {
            for (const char* language : { "en", "ko" })
                EXPECT_NE(model->localized(key, QString(), QString::fromLatin1(language)), key)
                    << key.toStdString() << " missing from the " << language << " table";
        }
    }
}

// Hovering the grey button shows why in the card's language; a Return or a click that could not
// sign in shows it too (the keyboard has no hover); it goes once the fields are filled.
TEST_F(SignInHintTest, HoverReturnAndClickOnADisabledButtonShowWhy)
{
    show();
    ASSERT_TRUE(hint());
    ASSERT_FALSE(model->signIn()->canLogin());
    EXPECT_FALSE(hintShown()) << "the hint shows before anyone asked";
    for (const char* language : { "en", "ko" }) {
        setLanguage(language);
        EXPECT_EQ(hint()->property("text").toString(),
            model->localized(QStringLiteral("login.enter_id_and_password")))
            << language;
        move(window, signInCentre());
        EXPECT_TRUE(waitUntil([&] { return hintShown(); })) << "hover showed no hint, " << language;
        move(window, QPointF(5, 5));
        EXPECT_TRUE(waitUntil([&] { return !hintShown(); })) << "the hint outlived the hover, " << language;
    }

    // Return in the ID field (it has the focus at start) with the password missing.
    model->signIn()->setViewerID(QStringLiteral("a@example.com"));
    settle();
    pressReturn();
    EXPECT_FALSE(model->isBusy());
    EXPECT_TRUE(hintShown()) << "Return gave no hint";
    EXPECT_EQ(hint()->property("text").toString(), model->localized(QStringLiteral("login.enter_password")));
    model->signIn()->setPassword(QStringLiteral("pw"));
    settle();
    EXPECT_FALSE(hintShown()) << "the hint stays although sign-in is possible";

    // A click on the grey button.
    model->signIn()->setPassword(QString());
    settle();
    ASSERT_FALSE(hintShown());
    press(window, signInCentre());
    release(window, signInCentre());
    settle();
    EXPECT_TRUE(hintShown()) << "a click gave no hint";
    EXPECT_FALSE(model->isBusy());
}

// The hint covered the sign-up line under the button, the longest hint covered "remember me" in
// Korean, and the subtitle stood 7 px right of the heading: in both languages, at the sizes the
// login screen meets and for each thing that may be missing, the hint, asked for by Return, covers
// none of the card's lines or controls and stays in the window, and the subtitle's text starts
// where the heading's does.
TEST_F(SignInHintTest, TheHintCoversNothingAndTheSubtitleAlignsWithTheHeading)
{
    show();
    const auto sceneRect = [](const QQuickItem* item) {
        return item->mapRectToScene(QRectF(0, 0, item->width(), item->height()));
    };
    const auto textLeft = [&](const char* name) {
        QQuickItem* text = find(name);
        return text->mapToScene(QPointF(text->property("leftPadding").toReal(), 0)).x();
    };
    const struct {
        const char* id;
        const char* password;
    } missing[] = { { "", "" }, { "", "pw" }, { "a@example.com", "" } };
    for (const auto& fields : missing)
        for (const char* language : { "en", "ko" }) {
            setLanguage(language);
            for (const QSize size : { QSize(490, 485), QSize(760, 520), QSize(1400, 800) }) {
                model->signIn()->setViewerID(QString::fromLatin1(fields.id));
                model->signIn()->setPassword(QString::fromLatin1(fields.password));
                settle();
                const std::string what = std::string(language) + ", " + std::to_string(size.width()) + " px, "
                    + hint()->property("text").toString().toStdString();
                window.resize(size);
                root->setSize(size);
                settle();
                (void)window.grabWindow();
                ASSERT_TRUE(find("loginTitle") && find("loginSubtitle"));
                EXPECT_NEAR(textLeft("loginSubtitle"), textLeft("loginTitle"), 0.5) << what;
                find("idField")->forceActiveFocus();
                pressReturn();
                ASSERT_TRUE(waitUntil([&] { return hintShown(); })) << what << ": Return gave no hint";
                (void)window.grabWindow();
                auto* bubble = hint()->property("background").value<QQuickItem*>();
                ASSERT_TRUE(bubble) << what;
                const QRectF shown = sceneRect(bubble);
                EXPECT_TRUE(QRectF(0, 0, size.width(), size.height()).contains(shown)) << what;
                for (const char* covered : { "registrationRow", "rememberLoginRow", "passwordField",
                         "signInButton", "passwordLink", "loginStatus" }) {
                    QQuickItem* item = find(covered);
                    ASSERT_TRUE(item) << covered;
                    if (item->isVisible()
                        && !(covered == std::string("loginStatus")
                            && item->property("text").toString().isEmpty()))
                        EXPECT_FALSE(shown.intersects(sceneRect(item)))
                            << what << ": the hint covers " << covered;
                }
                // Filled, the fields take the hint away before the next case asks again.
                model->signIn()->setViewerID(QStringLiteral("a@example.com"));
                model->signIn()->setPassword(QStringLiteral("pw"));
                settle();
                ASSERT_FALSE(hintShown()) << what;
            }
        }
}

} // namespace
