// The dialogs' buttons fit inside their dialogs in both languages, however long their texts, and
// answer the keyboard.
#include "ContentViewHost.h"
#include "QuickEvents.h"

#include "model/ModelTestSupport.h"

#include <QQmlComponent>
#include <QQuickItem>

#include <gtest/gtest.h>

#include <memory>

using namespace parlor;
using namespace parlor::test;

namespace
{

class DialogButtonsTest : public LoginScreenTest
{
protected:
    // An item's x and y are relative to its parent, so a button nested in a layout and the
    // dialog's frame are only comparable once both are mapped to the scene. The rectangle starts
    // at 0,0 because it is given in the item's own coordinates.
    static QRectF sceneRect(QQuickItem* item)
    {
        return item->mapRectToScene(QRectF(0, 0, item->width(), item->height()));
    }

    // Buttons made by a Repeater are no QObject children of the dialog: walk the item tree.
    static void collectButtons(QQuickItem* item, QList<QQuickItem*>& found)
    {
        // The objectName alone marks a button. The walk goes on below a match and takes hidden
        // items too, so the caller has to filter what it gets.
        if (item->objectName() == QStringLiteral("dialogButton"))
            found.append(item);
        for (QQuickItem* child : item->childItems())
            collectButtons(child, found);
    }

    // Every shown button of `dialog` (a Popup) lies inside its frame, and all have one width.
    void expectButtonsInside(QObject* dialog, const std::string& what)
    {
        // Layouts place their items when the window polishes before a frame: draw one.
        settle();
        (void)window.grabWindow();
        // A Popup is not an Item itself and has no rectangle to map, so its frame and its content
        // are reached through the background and contentItem properties.
        auto* frame = dialog->property("background").value<QQuickItem*>();
        // A failed ASSERT in this helper returns from the helper only; the calling test carries on
        // with its next dialog, and `what` tells the failures apart.
        ASSERT_TRUE(frame) << what;
        const QRectF outer = sceneRect(frame);
        int shown = 0;
        // -1 stands for "no button measured yet". The first shown button only sets the width, and
        // each later one is compared with the one before it: widths of 80, 80 and 90 fail at the
        // third.
        qreal width = -1;
        QList<QQuickItem*> buttons;
        auto* content = dialog->property("contentItem").value<QQuickItem*>();
        ASSERT_TRUE(content) << what;
        collectButtons(content, buttons);
        for (QQuickItem* button : buttons) {
            // Buttons that are hidden, by themselves or by a parent, or that have no text are left
            // out of both the count and the width comparison.
            if (!button->isVisible() || button->property("text").toString().isEmpty())
                continue;
            ++shown;
            const QRectF rect = sceneRect(button);
            // A button that touches the frame's edge still counts as inside.
            EXPECT_TRUE(outer.contains(rect))
                << what << ": \"" << button->property("text").toString().toStdString() << "\" at " << rect.x()
                << "+" << rect.width() << " outside " << outer.x() << "+" << outer.width();
            auto* label = button->property("contentItem").value<QQuickItem*>();
            ASSERT_TRUE(label);
            // The label's implicit width is what its text needs when nothing shortens it. Half a
            // pixel is allowed for rounding: with a label of 100, a button of 99.6 passes and one
            // of 99.4 fails.
            EXPECT_GE(button->width() + 0.5, label->implicitWidth()) << what << ": text cut";
            if (width >= 0) {
                EXPECT_DOUBLE_EQ(button->width(), width) << what << ": buttons of different widths";
            }
            width = button->width();
        }
        // With no button found, the loop above would check nothing and the test would pass.
        EXPECT_GT(shown, 0) << what << ": no buttons shown";
    }
};

TEST_F(DialogButtonsTest, TheEndSessionQuestionFitsInBothLanguages)
{
    auto* view = root->findChild<QObject*>(QStringLiteral("modelAlerts"));
    ASSERT_TRUE(view);
    for (const char* language : { "en", "ko" }) {
        // The language is switched before the alert is built, because the alert is handed finished
        // strings from model->localized().
        QMetaObject::invokeMethod(root.get(), "setLanguage", Q_ARG(QVariant, QString::fromLatin1(language)));
        settle();
        const OneShot<ModelAlertAnswer> answer = model->alerts()->present(ModelAlert {
            QStringLiteral("warning"), model->localized(QStringLiteral("legacy.942da852f4c35362")),
            model->localized(QStringLiteral("legacy.8ee61f2ae518d3f3")),
            { model->localized(QStringLiteral("legacy.fb516694ab4345f4")),
                model->localized(QStringLiteral("legacy.e6d028e81c3ffc74")),
                model->localized(QStringLiteral("legacy.61a9de83590f666c")) },
            false, QString() });
        settle();
        ASSERT_TRUE(view->property("visible").toBool());
        expectButtonsInside(view, std::string("end session, ") + language);
        // Closing the dialog without pressing a button must still deliver an answer, or whoever
        // awaits it would wait forever. It also clears the view for the next language.
        QMetaObject::invokeMethod(view, "close");
        settle();
        ASSERT_TRUE(answer.isDelivered());
    }
}

TEST_F(DialogButtonsTest, TheWindowsAlertsFitInBothLanguages)
{
    enterSupport(*model);
    settle();
    for (const char* language : { "en", "ko" }) {
        QMetaObject::invokeMethod(root.get(), "setLanguage", Q_ARG(QVariant, QString::fromLatin1(language)));
        settle();
        // Each entry pairs the objectName of an alert with the call that shows or hides it, so one
        // loop can drive alerts whose state is set in different ways.
        const struct {
            const char* name;
            std::function<void(bool)> show;
        } alerts[] = { { "errorAlert", [&](bool shows) { model->alerts()->setShowsError(shows); } },
            { "participantJoinAlert",
                [&](bool shows) { SessionTestSeam::setShowsParticipantJoinRequest(*model, shows); } } };
        for (const auto& a : alerts) {
            a.show(true);
            settle();
            auto* alert = root->findChild<QObject*>(QString::fromLatin1(a.name));
            ASSERT_TRUE(alert) << a.name;
            ASSERT_TRUE(alert->property("visible").toBool()) << a.name;
            expectButtonsInside(alert, std::string(a.name) + ", " + language);
            // The alert is hidden again before the next one is shown, so that each is measured by
            // itself.
            a.show(false);
            settle();
        }
    }
}

int answeredButton(const OneShot<ModelAlertAnswer>& delivered)
{
    // The lambda captures nothing and takes the OneShot by value, so the coroutine's frame holds
    // its own copy across the co_await.
    auto read = [](OneShot<ModelAlertAnswer> answer) -> QCoro::Task<int> {
        const ModelAlertAnswer value = co_await answer;
        co_return value.button;
    };
    // waitFor runs an event loop until the coroutine ends. Callers check isDelivered() first,
    // since an answer that never came would keep it waiting here.
    return QCoro::waitFor(read(delivered));
}

// Return answers with the default button, unless Tab put the focus ring on another one: then
// that one. Tab onto "Cancel" and Return must not end the session for everyone.
// The send-files chooser's Send looked the same whether it could send or not: a disabled button
// of every kind is drawn faded, an enabled one in full.
TEST_F(DialogButtonsTest, ADisabledButtonLooksDisabled)
{
    const struct {
        const char* kind;
        const char* properties;
    } kinds[] = {
        { "default", "isDefault: true" },
        { "plain", "isDefault: false" },
        { "destructive default", "isDefault: true; destructive: true" },
        { "destructive", "destructive: true" },
    };
    for (const auto& kind : kinds) {
        for (const bool enabled : { true, false }) {
            // `enabled` is written into the QML source, so the button is created in that state and
            // its opacity can be read without settling first.
            QQmlComponent component(&engine);
            component.setData("import ParlorvineUi\nDialogButton { text: \"Send\"; "
                    + QByteArray(kind.properties) + "; enabled: " + (enabled ? "true" : "false") + " }",
                QUrl());
            // create() hands ownership to the caller. A failed load or a root that is no item
            // gives null, and the ASSERT then prints the component's errors.
            std::unique_ptr<QQuickItem> button(qobject_cast<QQuickItem*>(component.create()));
            ASSERT_TRUE(button) << component.errorString().toStdString();
            if (enabled)
                EXPECT_EQ(button->opacity(), 1.0) << kind.kind;
            else
                EXPECT_LE(button->opacity(), 0.6) << kind.kind << " looks enabled";
        }
    }
}

TEST_F(DialogButtonsTest, ReturnPressesTheButtonTheFocusRingIsOn)
{
    // Settling after each key lets the focus move before the next key is sent.
    const auto pressKey = [&](int key, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
        keyDown(window, Key { key, 0, {}, modifiers });
        keyUp(window, Key { key, 0, {}, modifiers });
        settle();
    };
    const auto ask = [&] {
        return model->alerts()->present(
            ModelAlert { QStringLiteral("warning"), QStringLiteral("End the session?"), QString(),
                { QStringLiteral("End for Everyone"), QStringLiteral("Remove"), QStringLiteral("Cancel") },
                false, QString() });
    };
    // `answer` is the index into the button list passed by ask(). Tab walks that list backwards:
    // one Tab reaches 2, "Cancel", two reach 1, "Remove", and three reach 0.
    const struct {
        int tabs;
        int answer;
    } cases[] = {
        { 0, 0 }, // no ring: the default (first) button
        { 1, 2 }, // the leftmost, "Cancel"
        { 2, 1 },
        { 3, 0 },
    };
    for (const auto& c : cases) {
        const OneShot<ModelAlertAnswer> answer = ask();
        settle();
        for (int i = 0; i < c.tabs; ++i)
            pressKey(Qt::Key_Tab);
        // Three tabs expect the same answer as none, so without this check a Tab that did nothing
        // would go unnoticed in that case.
        if (c.tabs > 0) {
            QQuickItem* focused = window.activeFocusItem();
            ASSERT_TRUE(focused && focused->objectName() == QStringLiteral("dialogButton"))
                << "Tab " << c.tabs << " reached no button";
        }
        pressKey(Qt::Key_Return);
        ASSERT_TRUE(answer.isDelivered()) << "after " << c.tabs << " tabs";
        EXPECT_EQ(answeredButton(answer), c.answer) << "after " << c.tabs << " tabs";
    }
}

} // namespace
