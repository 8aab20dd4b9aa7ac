// The chat sheet over a model in a support session without a network: opened and closed with
// the model's flag, the composer and its draft, both kinds of lines with their read marks, and
// the list kept at the newest line.
#include "ContentViewHost.h"
#include "QuickEvents.h"

#include "model/ChatController.h"
#include "model/ControllerTestSeams.h"
#include "model/ModelTestSupport.h"
#include "protocol/ClipboardPayload.h"
#include "support/ProcessCost.h"
#include "ui/ViewerPalette.h"

#include <QHostAddress>
#include <QQuickItem>
#include <QTcpServer>

#include <gtest/gtest.h>

#include <functional>

using namespace parlor;
using namespace parlor::test;

namespace
{

ClipboardPayload remoteLine(
    const QString& id, const QString& text, const QString& name = QStringLiteral("Ann"))
{
    return ClipboardPayload { QStringLiteral("session_chat"), QStringLiteral("client"), id, QString(), text,
        name, 0, false };
}

ClipboardPayload readReceipt(const QString& id)
{
    return ClipboardPayload { QStringLiteral("session_chat_read"), QStringLiteral("viewer"), id, QString(),
        std::nullopt, QString(), 0, false };
}

class ChatSheetTest : public SupportScreenTest
{
protected:
    QObject* sheet() const { return root->findChild<QObject*>(QStringLiteral("chatSheet")); }
    bool sheetOpen() const { return sheet() && sheet()->property("opened").toBool(); }
    QString draft() const { return root->property("chatDraft").toString(); }

    void openPanel()
    {
        model->chat()->openChatPanel();
        ASSERT_TRUE(waitUntil([&] { return sheetOpen(); }, 5000)) << "the chat sheet did not open";
        settle();
    }

    void clickOn(QQuickItem* item)
    {
        ASSERT_TRUE(item);
        const QPointF centre = item->mapToScene(QPointF(item->width() / 2, item->height() / 2));
        move(window, centre);
        press(window, centre);
        release(window, centre);
        settle();
    }

    void type(const QString& text)
    {
        for (const QChar ch : text) {
            if (ch == u'\n') {
                keyDown(window, { Qt::Key_Return, 0, QStringLiteral("\r"), Qt::ShiftModifier });
                keyUp(window, { Qt::Key_Return, 0, QStringLiteral("\r"), Qt::ShiftModifier });
                continue;
            }
            keyDown(window, { 0, 0, QString(ch) });
            keyUp(window, { 0, 0, QString(ch) });
        }
        settle();
    }

    void pressReturn()
    {
        keyDown(window, { Qt::Key_Return, 0, QStringLiteral("\r") });
        keyUp(window, { Qt::Key_Return, 0, QStringLiteral("\r") });
        settle();
    }

    // The rows the list made (delegates have no QObject parent: found through the items).
    QList<QQuickItem*> rows() const
    {
        QList<QQuickItem*> found;
        auto* list = inSheet("chatMessageList");
        auto* content = list ? list->property("contentItem").value<QQuickItem*>() : nullptr;
        if (!content)
            return found;
        for (QQuickItem* item : content->childItems()) {
            if (item->objectName() == QLatin1StringView("chatMessageRow"))
                found.append(item);
        }
        return found;
    }

    QQuickItem* inSheet(const char* name) const
    {
        return root->findChild<QQuickItem*>(QString::fromLatin1(name));
    }
};

TEST_F(ChatSheetTest, TheSheetFollowsTheFlagAndEscapeOrCloseClearsIt)
{
    EXPECT_FALSE(sheetOpen());
    openPanel();
    auto* sheetItem = qobject_cast<QQuickItem*>(sheet()->property("contentItem").value<QObject*>());
    ASSERT_TRUE(sheetItem);
    EXPECT_EQ(sheet()->property("width").toInt(), 360);
    EXPECT_EQ(sheet()->property("height").toInt(), 480);
    EXPECT_EQ(inSheet("chatTitle")->property("text").toString(),
        ContentViewBridge().format(QStringLiteral("chat.with_name"), { model->remoteDisplayName() }));

    keyDown(window, { Qt::Key_Escape });
    keyUp(window, { Qt::Key_Escape });
    settle();
    EXPECT_FALSE(model->chat()->showsSessionChat()) << "Escape clears the flag";
    EXPECT_FALSE(sheetOpen());

    openPanel();
    clickOn(inSheet("chatCloseButton"));
    EXPECT_FALSE(model->chat()->showsSessionChat()) << "the close button clears the flag";
    EXPECT_FALSE(sheetOpen());

    // The end of the session closes it too.
    openPanel();
    model->chat()->resetChatState();
    settle();
    EXPECT_FALSE(sheetOpen());
}

// Tab in the composer wrote a tab into the line and held the keyboard user there: in both
// languages Tab goes from the field to the send button, with its ring, Shift+Tab comes back, and
// the draft keeps what was typed.
TEST_F(ChatSheetTest, TabLeavesTheComposerForTheSendButtonAndComesBack)
{
    for (const char* language : { "en", "ko" }) {
        QMetaObject::invokeMethod(root.get(), "setLanguage", Q_ARG(QVariant, QString::fromLatin1(language)));
        openPanel();
        clickOn(inSheet("chatComposerField"));
        ASSERT_EQ(window.activeFocusItem(), inSheet("chatComposerField")) << language;
        type(QStringLiteral("hi"));
        keyDown(window, { Qt::Key_Tab, 0, QStringLiteral("\t") });
        keyUp(window, { Qt::Key_Tab, 0, QStringLiteral("\t") });
        settle();
        EXPECT_EQ(draft(), QStringLiteral("hi")) << language;
        QQuickItem* send = inSheet("chatSendButton");
        ASSERT_EQ(window.activeFocusItem(), send) << language << ": Tab stayed in the field";
        bool ringShown = false;
        for (QQuickItem* child : send->childItems())
            ringShown |= child->property("shown").toBool() && child->isVisible();
        EXPECT_TRUE(ringShown) << language << ": the send button shows no ring";
        keyDown(window, { Qt::Key_Backtab, 0, {}, Qt::ShiftModifier });
        keyUp(window, { Qt::Key_Backtab, 0, {}, Qt::ShiftModifier });
        settle();
        EXPECT_EQ(window.activeFocusItem(), inSheet("chatComposerField")) << language;
        EXPECT_EQ(draft(), QStringLiteral("hi")) << language;
        root->setProperty("chatDraft", QString());
        keyDown(window, { Qt::Key_Escape });
        keyUp(window, { Qt::Key_Escape });
        settle();
        ASSERT_TRUE(waitUntil([&] { return !sheetOpen(); }, 5000)) << language;
    }
}

TEST_F(ChatSheetTest, TheComposerIsEmptiedOnlyWhenTheModelTookTheLine)
{
    openPanel();
    QQuickItem* send = inSheet("chatSendButton");
    ASSERT_TRUE(send);
    EXPECT_FALSE(send->isEnabled()) << "an empty draft";

    // Blanks and line breaks only: nothing to send, Return keeps the draft.
    type(QStringLiteral("  \n "));
    EXPECT_EQ(draft(), QStringLiteral("  \n "));
    EXPECT_FALSE(send->isEnabled());
    pressReturn();
    EXPECT_EQ(draft(), QStringLiteral("  \n "));
    EXPECT_TRUE(model->chat()->chatMessages().isEmpty());

    // Blanks around a word: the composer empties, the model keeps the trimmed line.
    inSheet("chatComposerField")->setProperty("text", QString());
    type(QStringLiteral(" hi there "));
    EXPECT_TRUE(send->isEnabled());
    clickOn(send);
    ASSERT_EQ(model->chat()->chatMessages().size(), 1);
    EXPECT_EQ(model->chat()->chatMessages().first().text, QStringLiteral("hi there"));
    EXPECT_TRUE(draft().isEmpty());
    EXPECT_TRUE(inSheet("chatComposerField")->property("text").toString().isEmpty());

    // Return sends as the button does.
    inSheet("chatComposerField")->forceActiveFocus();
    type(QStringLiteral("second"));
    pressReturn();
    ASSERT_EQ(model->chat()->chatMessages().size(), 2);
    EXPECT_TRUE(draft().isEmpty());

    // Support just ended: the model drops the line, and the text stays in the composer.
    SessionTestSeam::setIsSupportActive(*model, false);
    settle();
    inSheet("chatComposerField")->forceActiveFocus();
    type(QStringLiteral("not lost"));
    pressReturn();
    EXPECT_EQ(model->chat()->chatMessages().size(), 2);
    EXPECT_EQ(draft(), QStringLiteral("not lost"));
    EXPECT_EQ(inSheet("chatComposerField")->property("text").toString(), QStringLiteral("not lost"));
}

TEST_F(ChatSheetTest, TheFieldGrowsToFourLinesAndThenScrolls)
{
    openPanel();
    QQuickItem* scroller = inSheet("chatComposerScroller");
    QQuickItem* field = inSheet("chatComposerField");
    ASSERT_TRUE(scroller && field);
    // Layouts settle when the window is next drawn.
    const auto laidOut = [&] {
        window.grabWindow();
        return scroller->height();
    };
    type(QStringLiteral("one"));
    const double oneLine = laidOut();
    type(QStringLiteral("\ntwo"));
    EXPECT_GT(laidOut(), oneLine) << "the field grows with a second line";
    type(QStringLiteral("\nthree\nfour"));
    const double fourLines = laidOut();
    type(QStringLiteral("\nfive\nsix"));
    EXPECT_EQ(draft(), QStringLiteral("one\ntwo\nthree\nfour\nfive\nsix"));
    EXPECT_DOUBLE_EQ(laidOut(), fourLines) << "no taller than four lines";
    EXPECT_GT(field->height(), scroller->height()) << "the rest scrolls inside";
}

TEST_F(ChatSheetTest, AnUnsentDraftSurvivesClosingAndReopening)
{
    openPanel();
    type(QStringLiteral("half written"));
    model->chat()->closeChatPanel();
    settle();
    openPanel();
    EXPECT_EQ(draft(), QStringLiteral("half written"));
    EXPECT_EQ(inSheet("chatComposerField")->property("text").toString(), QStringLiteral("half written"));
}

TEST_F(ChatSheetTest, LinesShowTheirSideNameAndReadMark)
{
    openPanel();
    ASSERT_TRUE(model->chat()->sendChatMessage(QStringLiteral("mine")));
    model->handleClipboardPayload(
        remoteLine(QStringLiteral("r1"), QStringLiteral("theirs"), QStringLiteral("Ann")));
    ASSERT_TRUE(waitUntil([&] { return rows().size() == 2; })) << "the rows of the two lines did not appear";
    const QList<QQuickItem*> shown = rows();
    const auto child = [](QQuickItem* row, const char* name) {
        return row->findChild<QQuickItem*>(QString::fromLatin1(name));
    };
    QQuickItem* own = shown[0]->property("own").toBool() ? shown[0] : shown[1];
    QQuickItem* remote = own == shown[0] ? shown[1] : shown[0];
    EXPECT_FALSE(child(own, "chatSenderName")->isVisible());
    EXPECT_TRUE(child(remote, "chatSenderName")->isVisible());
    EXPECT_EQ(child(remote, "chatSenderName")->property("text").toString(), QStringLiteral("Ann"));
    EXPECT_FALSE(child(remote, "chatReadState")->isVisible());
    // Own lines at the right edge, remote ones at the left, 58 points free on the other side.
    const QQuickItem* ownBubble = child(own, "chatBubble");
    const QQuickItem* remoteBubble = child(remote, "chatBubble");
    EXPECT_NEAR(ownBubble->mapToItem(own, QPointF(ownBubble->width(), 0)).x(), own->width(), 0.5);
    EXPECT_NEAR(remoteBubble->mapToItem(remote, QPointF(0, 0)).x(), 0, 0.5);

    // Without a session socket the own line waits; its mark follows it on its way.
    const QString id = model->chat()->chatMessages().first().id;
    const auto ownMark = [&]() -> QQuickItem* {
        for (QQuickItem* row : rows()) {
            if (row->property("own").toBool())
                return child(row, "chatReadState");
        }
        return nullptr;
    };
    const QColor accent = ViewerPalette::accent();
    const QColor secondary = ViewerPalette::secondaryText();
    const QColor failure = ViewerPalette::recording();
    const struct {
        const char* name;
        std::function<void()> step;
        const char* key;
        QColor colour;
    } marks[] = {
        { "waiting for a socket", [] {}, "legacy.5b22913a4ae3def5", secondary },
        { "handed to the socket",
            [&] { ChatTestSeam::setDelivery(*model->chat(), id, ChatLineDelivery::sent); },
            "legacy.fb5d2886d3ec7b27", accent },
        { "read", [&] { model->handleClipboardPayload(readReceipt(id)); }, "legacy.5fdd93e1bd03a2ae",
            secondary },
        { "not sent", [&] { ChatTestSeam::setDelivery(*model->chat(), id, ChatLineDelivery::notSent); },
            "chat.line_not_sent", failure },
    };
    for (const auto& c : marks) {
        SCOPED_TRACE(c.name);
        c.step();
        const QString expected = model->localized(QLatin1String(c.key));
        EXPECT_TRUE(waitUntil([&] { return ownMark()->property("text").toString() == expected; }))
            << "the own line's mark reads " << ownMark()->property("text").toString().toStdString();
        EXPECT_EQ(ownMark()->property("color").value<QColor>().rgb(), c.colour.rgb());
    }
}

TEST_F(ChatSheetTest, AVeryLongLineWrapsLeaving58PointsFree)
{
    openPanel();
    ASSERT_TRUE(model->chat()->sendChatMessage(QStringLiteral("word ").repeated(300)));
    // A new line is a row inserted into the list, laid out on the list's next polish.
    ASSERT_TRUE(waitUntil([&] { return rows().size() == 1; })) << "the row of the line did not appear";
    QQuickItem* row = rows().first();
    const QQuickItem* bubble = row->findChild<QQuickItem*>(QStringLiteral("chatBubble"));
    EXPECT_LE(bubble->width(), row->width() - 58 + 0.5);
    EXPECT_GT(bubble->height(), 100) << "the text wraps inside the bubble";
}

// A letter under 300,000 combining marks is one character of a chat line and of a name. Shown
// whole, the bubble took seconds of the main thread to lay out, and again at every layout; the
// line and the name keep the letter and its first 31 marks, and the panel shows them at once.
TEST_F(ChatSheetTest, ALetterUnderHundredsOfThousandsOfMarksLaysOutAtOnce)
{
    const QString marks(300'000, QChar(0x0301));
    const QString shown = QStringLiteral("a") + QString(31, QChar(0x0301));
    model->handleClipboardPayload(
        remoteLine(QStringLiteral("r1"), QStringLiteral("a") + marks, QStringLiteral("a") + marks));
    const double started = threadCpuSeconds();
    openPanel();
    ASSERT_TRUE(waitUntil([&] { return rows().size() == 1; })) << "the row of the line did not appear";
    QQuickItem* row = rows().first();
    window.grabWindow();
    const double spent = threadCpuSeconds() - started;
    RecordProperty("mainThreadSeconds", std::to_string(spent));
    EXPECT_LT(spent, 1.0) << "seconds of the main thread to show the line";
    const QString text
        = row->findChild<QQuickItem*>(QStringLiteral("chatBubbleText"))->property("text").toString();
    const QString name
        = row->findChild<QQuickItem*>(QStringLiteral("chatSenderName"))->property("text").toString();
    EXPECT_EQ(text.size(), shown.size());
    EXPECT_EQ(name.size(), shown.size());
    EXPECT_TRUE(text == shown && name == shown);
}

// Remote text is never markup: an image tag shows as typed and nothing fetches the image.
TEST_F(ChatSheetTest, MarkupInARemoteLineShowsLiterallyAndLoadsNothing)
{
    QTcpServer imageHost;
    ASSERT_TRUE(imageHost.listen(QHostAddress::LocalHost));
    const QString markup = QStringLiteral("<img src=\"http://127.0.0.1:%1/pixel.png\"> <b>bold</b>")
                               .arg(imageHost.serverPort());
    openPanel();
    model->handleClipboardPayload(remoteLine(QStringLiteral("r1"), markup, QStringLiteral("<i>Eve</i>")));
    ASSERT_TRUE(waitUntil([&] { return rows().size() == 1; })) << "the row of the line did not appear";
    QQuickItem* row = rows().first();
    QQuickItem* text = row->findChild<QQuickItem*>(QStringLiteral("chatBubbleText"));
    EXPECT_EQ(text->property("text").toString(), markup);
    QString shown;
    QMetaObject::invokeMethod(
        text, "getText", Q_RETURN_ARG(QString, shown), Q_ARG(int, 0), Q_ARG(int, markup.size()));
    EXPECT_EQ(shown, markup) << "the tags are shown as typed";
    EXPECT_EQ(row->findChild<QQuickItem*>(QStringLiteral("chatSenderName"))->property("text").toString(),
        QStringLiteral("<i>Eve</i>"));
    // Draw the window a few times over a while: a fetch of the image would connect meanwhile.
    QDeadlineTimer settleTime(500);
    while (!settleTime.hasExpired()) {
        window.grabWindow();
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    }
    EXPECT_FALSE(imageHost.hasPendingConnections()) << "the image was requested";
}

TEST_F(ChatSheetTest, TheListKeepsTheNewestLineInView)
{
    openPanel();
    auto* list = qobject_cast<QQuickItem*>(inSheet("chatMessageList"));
    ASSERT_TRUE(list);
    EXPECT_EQ(list->property("count").toInt(), 0);
    for (int i = 0; i < 30; ++i)
        model->handleClipboardPayload(
            remoteLine(QStringLiteral("r%1").arg(i), QStringLiteral("line %1").arg(i)));
    // Until the list has laid out the new rows its content still fits, and a list whose content
    // fits is at its end wherever it stands: scrolled means moved off the top, to the end.
    const auto scrolledToTheEnd = [&] {
        return list->property("atYEnd").toBool()
            && list->property("contentY").toDouble() > list->property("originY").toDouble();
    };
    ASSERT_TRUE(waitUntil(scrolledToTheEnd, 5000))
        << "not scrolled to the newest; " << list->property("count").toInt() << " rows, contentY "
        << list->property("contentY").toDouble() << " of " << list->property("contentHeight").toDouble()
        << " height " << list->height();
    list->setProperty("contentY", list->property("originY").toDouble());
    settle();
    ASSERT_FALSE(list->property("atYEnd").toBool());
    ASSERT_TRUE(model->chat()->sendChatMessage(QStringLiteral("newest")));
    ASSERT_TRUE(waitUntil(scrolledToTheEnd, 5000)) << "a new line did not bring the list back to the bottom";
}

// Beyond the newest 500 lines the history lets the oldest go: the top of the list says how many,
// in the user's language, and nothing is said while none was let go.
TEST_F(ChatSheetTest, TheListSaysHowManyEarlierLinesWereLetGo)
{
    openPanel();
    const auto note = [&] { return inSheet("chatDroppedLines"); };
    for (int i = 0; i < 500; ++i)
        model->handleClipboardPayload(
            remoteLine(QStringLiteral("r%1").arg(i), QStringLiteral("line %1").arg(i)));
    auto* list = qobject_cast<QQuickItem*>(inSheet("chatMessageList"));
    ASSERT_TRUE(waitUntil([&] { return list->property("count").toInt() == 500; }))
        << "the rows did not appear";
    settle();
    ASSERT_TRUE(note());
    EXPECT_FALSE(note()->isVisible()) << "a full history that let nothing go";

    for (int i = 500; i < 503; ++i)
        model->handleClipboardPayload(
            remoteLine(QStringLiteral("r%1").arg(i), QStringLiteral("line %1").arg(i)));
    const struct {
        const char* language;
        const char* text;
    } cases[] = {
        { "en", "3 earlier messages are no longer shown." },
        { "ko", "이전 메시지 3개는 더 이상 표시되지 않습니다." },
    };
    // The language is the application's: the next test starts in English whatever happens here.
    const std::shared_ptr<void> english(nullptr, [&](void*) {
        QMetaObject::invokeMethod(root.get(), "setLanguage", Q_ARG(QVariant, QStringLiteral("en")));
    });
    for (const auto& c : cases) {
        SCOPED_TRACE(c.language);
        ASSERT_TRUE(QMetaObject::invokeMethod(
            root.get(), "setLanguage", Q_ARG(QVariant, QString::fromLatin1(c.language))));
        const QString expected = QString::fromUtf8(c.text);
        EXPECT_TRUE(waitUntil([&] {
            return note() && note()->isVisible() && note()->property("text").toString() == expected;
        })) << "the note reads "
            << (note() ? note()->property("text").toString().toStdString() : "nothing");
    }
    model->chat()->resetChatState();
    EXPECT_TRUE(waitUntil([&] { return !note() || !note()->isVisible(); })) << "the note outlived the chat";
}

} // namespace
