// The error-report sheet against the test peer: the memo's limit as the editor applies it, the
// counter, the send and its acknowledgement, and cancel and Escape while a report waits.
#include "SheetFixture.h"

using namespace parlor;
using namespace parlor::test;

namespace
{

// Drives the sheet through its model and its named QML items. The helpers look parts up afresh on
// each call, so a test can close the sheet and open it again without keeping pointers to old
// parts.
class ErrorReportSheetTest : public SheetFixture
{
protected:
    // Opens the sheet through the model, then waits for its "opened" property, since finding the
    // object does not mean it is ready for input. ASSERT macros cannot be used in a function that
    // returns a value, so a failure is recorded with EXPECT and callers assert on the pointer
    // themselves. A sheet that exists but never opens is still returned, and the test goes on with
    // the failure noted.
    QObject* openSheet()
    {
        model->errorReport()->openErrorReport();
        settle();
        auto* sheet = root->findChild<QObject*>(QStringLiteral("errorReportSheet"));
        // The null check comes first so that the lambda never reads a property of a missing sheet.
        EXPECT_TRUE(sheet && waitUntil([&] { return sheet->property("opened").toBool(); }))
            << "the sheet did not open";
        return sheet;
    }
    // The search starts at the sheet's contentItem because the sheet is handled as a plain
    // QObject, while the lookup needs a visual item to walk down from.
    QQuickItem* part(QObject* sheet, const char* name) const
    {
        return first(sheet->property("contentItem").value<QQuickItem*>(), name);
    }
    QString counter(QObject* sheet) const
    {
        return part(sheet, "errorReportCounter")->property("text").toString();
    }
};

TEST_F(ErrorReportSheetTest, TheMemoKeepsItsLimitAndCancelWorksWhileTheReportWaits)
{
    // With no answer from the peer the report stays in flight, which the checks on the disabled
    // send button and on the closed sheet depend on.
    configure({ { "error_report_answer", "silent" } });
    signInToSupport();
    QObject* sheet = openSheet();
    ASSERT_TRUE(sheet);
    EXPECT_EQ(sheet->property("width").toInt(), 440);
    EXPECT_EQ(sheet->property("height").toInt(), 270);
    EXPECT_EQ(counter(sheet), QStringLiteral("0/2000"));

    // A paste of 2500 keeps the first 2000; typing at the limit changes nothing.
    QQuickItem* memo = part(sheet, "errorReportMemo");
    ASSERT_TRUE(memo->hasActiveFocus());
    memo->setProperty("text", QString(2500, u'x'));
    // The model and the editor are compared separately: cutting only the model's copy would leave
    // the surplus 500 characters on screen.
    EXPECT_EQ(model->errorReport()->errorReportMemo(), QString(2000, u'x'));
    EXPECT_EQ(memo->property("text").toString(), QString(2000, u'x'));
    EXPECT_EQ(counter(sheet), QStringLiteral("2000/2000"));
    // Typing over a full selection replaces it, so the counter falls from 2000 to 1 and the limit
    // must not block the key.
    QMetaObject::invokeMethod(memo, "selectAll");
    keyDown(window, { Qt::Key_A, 0, QStringLiteral("a") });
    keyUp(window, { Qt::Key_A, 0, QStringLiteral("a") });
    EXPECT_EQ(counter(sheet), QStringLiteral("1/2000"));
    // Three emoji joined by two zero-width joiners: 8 UTF-16 units that show as one character.
    // After 1999 letters the string has 2007 units, yet the counter must read 2000, so the limit
    // counts visible characters and must not cut the family apart.
    const QString family = QStringLiteral("\U0001F468\u200D\U0001F469\u200D\U0001F467");
    memo->setProperty("text", QString(1999, u'a') + family);
    // The cursor position counts UTF-16 units, so the editor's own length puts it after the whole
    // emoji; the "b" typed there is then one character too many and is refused.
    memo->setProperty("cursorPosition", memo->property("length"));
    keyDown(window, { Qt::Key_B, 0, QStringLiteral("b") });
    keyUp(window, { Qt::Key_B, 0, QStringLiteral("b") });
    EXPECT_EQ(model->errorReport()->errorReportMemo(), QString(1999, u'a') + family);
    EXPECT_EQ(counter(sheet), QStringLiteral("2000/2000"));

    // Sending: the send button waits, cancel does not.
    const qint64 since = peer().lastSeq();
    QQuickItem* send = part(sheet, "errorReportSendButton");
    clickIn(window, send);
    const QJsonObject event = peer().waitEvent(QStringLiteral("error_report"), {}, since);
    ASSERT_FALSE(event.isEmpty()) << "no report reached the service";
    EXPECT_EQ(event.value("report").toObject().value("userMemo").toString(), QString(1999, u'a') + family);
    settle();
    EXPECT_FALSE(send->isEnabled());
    EXPECT_EQ(send->property("text").toString(), L("legacy.5b22913a4ae3def5"));
    QQuickItem* cancel = part(sheet, "errorReportCancelButton");
    EXPECT_TRUE(cancel->isEnabled());
    clickIn(window, cancel);
    EXPECT_FALSE(model->errorReport()->showsErrorReport());
    EXPECT_FALSE(sheet->property("visible").toBool());
    EXPECT_TRUE(model->errorReport()->isSubmittingErrorReport()) << "closing does not withdraw the report";

    // Escape closes it too, while the report still waits.
    sheet = openSheet();
    ASSERT_TRUE(sheet);
    pressEscape(window);
    EXPECT_FALSE(model->errorReport()->showsErrorReport());
}

// Tab in the memo wrote a tab into the report and held the keyboard user there: in both languages
// Tab goes from the memo to the cancel button, with its ring, Shift+Tab comes back, and the memo
// keeps what was typed.
TEST_F(ErrorReportSheetTest, TabLeavesTheMemoForTheButtonsAndComesBack)
{
    signInToSupport();
    // Both languages share one sign-in. Each pass ends with the sheet closed, and the memo must
    // read "hi" again in the second pass, so a reopened sheet has to start without the earlier
    // text.
    for (const char* language : { "en", "ko" }) {
        // Functions declared in QML take untyped arguments as QVariant, so the string is wrapped
        // for the call to match.
        QMetaObject::invokeMethod(root.get(), "setLanguage", Q_ARG(QVariant, QString::fromLatin1(language)));
        QObject* sheet = openSheet();
        ASSERT_TRUE(sheet) << language;
        QQuickItem* memo = part(sheet, "errorReportMemo");
        clickIn(window, memo);
        ASSERT_TRUE(memo->hasActiveFocus()) << language;
        for (const QChar ch : QStringLiteral("hi")) {
            // The key code is 0: the characters reach the memo through the event's text alone.
            keyDown(window, { 0, 0, QString(ch) });
            keyUp(window, { 0, 0, QString(ch) });
        }
        keyDown(window, { Qt::Key_Tab, 0, QStringLiteral("\t") });
        keyUp(window, { Qt::Key_Tab, 0, QStringLiteral("\t") });
        settle();
        EXPECT_EQ(model->errorReport()->errorReportMemo(), QStringLiteral("hi")) << language;
        QQuickItem* cancel = part(sheet, "errorReportCancelButton");
        ASSERT_EQ(window.activeFocusItem(), cancel) << language << ": Tab stayed in the memo";
        bool ringShown = false;
        // The ring is recognised by its "shown" property. Children without one give an invalid
        // QVariant, which converts to false, so they do not count.
        for (QQuickItem* child : cancel->childItems())
            ringShown |= child->property("shown").toBool() && child->isVisible();
        EXPECT_TRUE(ringShown) << language << ": the cancel button shows no ring";
        // Qt reports Shift+Tab as Key_Backtab with the Shift modifier, not as Key_Tab.
        keyDown(window, { Qt::Key_Backtab, 0, {}, Qt::ShiftModifier });
        keyUp(window, { Qt::Key_Backtab, 0, {}, Qt::ShiftModifier });
        settle();
        EXPECT_TRUE(memo->hasActiveFocus()) << language << ": Shift+Tab did not come back";
        EXPECT_EQ(model->errorReport()->errorReportMemo(), QStringLiteral("hi")) << language;
        pressEscape(window);
        ASSERT_FALSE(model->errorReport()->showsErrorReport()) << language;
    }
}

TEST_F(ErrorReportSheetTest, TheServicesAcknowledgementClosesTheSheet)
{
    signInToSupport();
    QObject* sheet = openSheet();
    ASSERT_TRUE(sheet);
    // Nothing was typed, so the test also needs an empty memo to be sendable.
    clickIn(window, part(sheet, "errorReportSendButton"));
    // The acceptance flag is read from the model rather than the sheet, because the sheet is
    // expected to be gone by then.
    ASSERT_TRUE(waitUntil([&] { return model->showsReportAccepted(); })) << "no acknowledgement";
    settle();
    EXPECT_FALSE(model->errorReport()->showsErrorReport());
    EXPECT_FALSE(sheet->property("visible").toBool());
}

} // namespace
