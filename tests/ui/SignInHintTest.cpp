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
        model->setViewerID(id);
        model->setPassword(password);
        model->setIsBusy(c.busy);
        if (!c.busy) {
            EXPECT_EQ(key.isEmpty(), model->canLogin()) << "\"" << c.id << "\" / \"" << c.password << "\"";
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
    ASSERT_FALSE(model->canLogin());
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
    model->setViewerID(QStringLiteral("a@example.com"));
    settle();
    pressReturn();
    EXPECT_FALSE(model->isBusy());
    EXPECT_TRUE(hintShown()) << "Return gave no hint";
    EXPECT_EQ(hint()->property("text").toString(), model->localized(QStringLiteral("login.enter_password")));
    model->setPassword(QStringLiteral("pw"));
    settle();
    EXPECT_FALSE(hintShown()) << "the hint stays although sign-in is possible";

    // A click on the grey button.
    model->setPassword(QString());
    settle();
    ASSERT_FALSE(hintShown());
    press(window, signInCentre());
    release(window, signInCentre());
    settle();
    EXPECT_TRUE(hintShown()) << "a click gave no hint";
    EXPECT_FALSE(model->isBusy());
}

} // namespace
