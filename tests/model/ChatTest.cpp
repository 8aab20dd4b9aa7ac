// The session chat without a service: lines received inside "clipboard" and "chat_message", the
// unread count, read receipts both ways. Sends go to a connection without a socket.
#include "model/ControllerTestSeams.h"
#include "model/ModelTestSupport.h"

#include "connection/LogCapture.h"
#include "connection/ViewerConnection.h"
#include "model/ChatText.h"
#include "model/InputSender.h"
#include "model/RemoteFileOrder.h"
#include "protocol/ChatMessagePayload.h"
#include "protocol/ClipboardPayload.h"
#include "protocol/e2ee/E2eeError.h"

#include <gtest/gtest.h>

#include <QClipboard>
#include <QDir>
#include <QGuiApplication>
#include <QImage>
#include <QRegularExpression>

namespace parlor::test
{
namespace
{

// Feeds hand-built clipboard and chat payloads to a model and checks what the chat keeps, counts
// and logs. A received line enters through handleClipboardPayload, becomes a row of the history
// and raises the unread count; opening the panel clears the count and lets the receipts owed leave
// on the event loop. With no socket there is no traffic to inspect, so the CHAT log is the record
// of what went out. For that reason the tests drain events before they count receipts, and open a
// LogCapture only just before the step it has to show.
ClipboardPayload chatLine(const QString& id, const QString& text, const QString& name = QStringLiteral("Ann"))
{
    // The braces fill the payload by position: the id is third, the text fifth and the sender's
    // name sixth. A field added or moved in ClipboardPayload shifts these values, here and in
    // every other payload the tests build this way.
    return ClipboardPayload { QStringLiteral("session_chat"), QStringLiteral("client"), id, QString(), text,
        name, 0, false };
}

// The id is that of the line that was read, not one of the receipt's own. The text is nullopt, not
// an empty string, because a receipt carries none.
ClipboardPayload readReceipt(const QString& id)
{
    return ClipboardPayload { QStringLiteral("session_chat_read"), QStringLiteral("viewer"), id, QString(),
        std::nullopt, QString(), 0, false };
}

using ChatTest = GuiModelTest;

TEST_F(ChatTest, ChatLinesAreNormalisedCountedAndKeptEvenWithTheSameId)
{
    enterSupport(*model);
    LogCapture log;
    // The return value says whether the payload was the chat's to handle, not whether a line was
    // stored: no payload gives false, while the blank line below gives true and still leaves no
    // row.
    EXPECT_FALSE(model->chat()->handleChatClipboardPayload(std::nullopt));
    EXPECT_TRUE(model->chat()->handleChatClipboardPayload(
        chatLine(QStringLiteral("m1"), QStringLiteral(" \r\n \n"))));
    EXPECT_TRUE(model->chat()->chatMessages().isEmpty()) << "a line of blanks is no line";
    EXPECT_EQ(model->chat()->unreadChatCount(), 0);
    // The blank line is dropped before the log as well, so a "received" entry always has a stored
    // row behind it in this test.
    EXPECT_TRUE(log.messages(QStringLiteral("CHAT")).isEmpty());

    // CR LF and a lone CR each become one line feed and the blanks at the end go, which leaves a,
    // b and c with two line feeds between them: the 5 characters the log reports.
    model->handleClipboardPayload(chatLine(QStringLiteral("m1"), QStringLiteral("a\r\nb\rc  ")));
    // The same id again is a second row, as this path does not look for repeats; handleChatPayload
    // does, as a later test shows. The text of 2500 characters is cut to 2000.
    model->handleClipboardPayload(chatLine(QStringLiteral("m1"), QString(2500, u'x'), QStringLiteral("  ")));
    ASSERT_EQ(model->chat()->chatMessages().size(), 2);
    EXPECT_EQ(model->chat()->chatMessages()[0].text, QStringLiteral("a\nb\nc"));
    EXPECT_EQ(model->chat()->chatMessages()[0].senderDisplayName, QStringLiteral("Ann"));
    EXPECT_FALSE(model->chat()->chatMessages()[0].local);
    EXPECT_FALSE(model->chat()->chatMessages()[0].isRead);
    EXPECT_EQ(model->chat()->chatMessages()[1].id, QStringLiteral("m1"));
    EXPECT_EQ(model->chat()->chatMessages()[1].text.size(), 2000);
    EXPECT_EQ(model->chat()->chatMessages()[1].senderDisplayName, model->remoteDisplayName())
        << "a blank name";
    EXPECT_EQ(model->chat()->unreadChatCount(), 2);
    // The log gives the length after normalising and cutting, 2000 and not 2500, and nothing of
    // the text itself.
    EXPECT_EQ(log.messages(QStringLiteral("CHAT")),
        (QStringList { QStringLiteral("received chars=5"), QStringLiteral("received chars=2000") }));
}

TEST_F(ChatTest, UnreadCounterStopsAt99)
{
    enterSupport(*model);
    // 101 lines go two past the cap. The cap is the counter's alone: all 101 rows stay in the
    // history.
    for (int i = 0; i < 101; ++i)
        model->handleClipboardPayload(chatLine(QStringLiteral("n%1").arg(i), QStringLiteral("line")));
    EXPECT_EQ(model->chat()->chatMessages().size(), 101);
    EXPECT_EQ(model->chat()->unreadChatCount(), 99);
}

TEST_F(ChatTest, LinesWithoutSupportAreIgnored)
{
    // There is no enterSupport here on purpose. The same payload is stored in the other tests, so
    // only the missing support can keep it out.
    model->handleClipboardPayload(chatLine(QStringLiteral("m1"), QStringLiteral("hello")));
    EXPECT_TRUE(model->chat()->chatMessages().isEmpty());
    EXPECT_EQ(model->chat()->unreadChatCount(), 0);
}

TEST_F(ChatTest, ReceiptsWaitForThePanelAndLinesWithoutIdGetNone)
{
    enterSupport(*model);
    model->handleClipboardPayload(chatLine(QStringLiteral("m1"), QStringLiteral("first")));
    model->handleClipboardPayload(chatLine(QString(), QStringLiteral("no id")));
    ASSERT_EQ(model->chat()->chatMessages().size(), 2);
    // A line without an id gets a generated one of 32 lowercase hex digits. The far side has never
    // seen that id, so a receipt naming it would match nothing there.
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^[0-9a-f]{32}$"))
                    .match(model->chat()->chatMessages()[1].id)
                    .hasMatch());
    // Runs whatever the two arrivals queued before the log is opened, so that the receipt seen
    // below comes from opening the panel.
    drainEvents();
    {
        // Each block has a capture of its own; with a shared one the receipt for m1 would still be
        // in the list when m2 is checked.
        LogCapture log;
        model->chat()->openChatPanel();
        drainEvents();
        EXPECT_EQ(model->chat()->unreadChatCount(), 0);
        EXPECT_EQ(
            log.messages(QStringLiteral("CHAT")), QStringList { QStringLiteral("read_receipt_sent id=m1") })
            << "only the line with an id gets a receipt";
    }
    {
        // With the panel open a receipt goes at once and the counter stays.
        LogCapture log;
        model->handleClipboardPayload(chatLine(QStringLiteral("m2"), QStringLiteral("seen")));
        drainEvents();
        EXPECT_EQ(model->chat()->unreadChatCount(), 0);
        // This asks for contains and not for equality because the line arrived under this capture,
        // so its "received" entry is in the log too.
        EXPECT_TRUE(log.messages(QStringLiteral("CHAT")).contains(QStringLiteral("read_receipt_sent id=m2")));
    }
}

// The history keeps every line, so each line keeps a bounded amount whatever the far side put in
// it: an id no UUID is that long is no id (no receipt is owed for it), a name keeps its start.
TEST_F(ChatTest, AReceivedLineKeepsABoundedIdAndName)
{
    const QString longestId(128, u'i');
    // One past the limit. An id is not shortened as a name is: a cut id would no longer match the
    // sender's line, so the whole id is given up and a generated one takes its place.
    const QString tooLongId(129, u'i');
    const QString megabyteId(1024 * 1024, u'j');
    const QString face = QString::fromUtf8("\xF0\x9F\x98\x80"); // one character, two UTF-16 units
    // 127 letters and the face make 128 characters but 129 UTF-16 units. The name must be kept
    // whole, so a limit of 128 units would fail here, and would also split the surrogate pair.
    const QString longestName = QString(127, u'n') + face;
    struct Case {
        const char* name;
        QString id;
        QString senderName;
        bool idKept;
        QString storedName;
    };
    // idKept decides two checks at once: whether the row carries the id as received, and whether a
    // receipt is owed when the panel opens.
    const Case cases[] = {
        { "a UUID and a short name", QStringLiteral("0f8fad5b-d9cb-469f-a165-70867728950e"),
            QStringLiteral("Ann"), true, QStringLiteral("Ann") },
        { "the longest id and name", longestId, longestName, true, longestName },
        { "an id one too long", tooLongId, QStringLiteral("Ann"), false, QStringLiteral("Ann") },
        { "a megabyte id and name", megabyteId, QString(1024 * 1024, u'm'), false, QString(128, u'm') },
        { "a name cut before a character", QStringLiteral("m1"), longestName + face + face, true,
            longestName },
    };
    for (const Case& c : cases) {
        // One model serves all the cases, so the line of the case before has to go or the size
        // check below finds two. The reset also closes the panel which that case left open; with
        // an open panel the receipt would leave on arrival, before the capture starts.
        model->chat()->resetChatState();
        enterSupport(*model);
        drainEvents();
        model->handleClipboardPayload(chatLine(c.id, QStringLiteral("hello"), c.senderName));
        // This must stop the test and not merely report, because first() on an empty list is
        // undefined.
        ASSERT_EQ(model->chat()->chatMessages().size(), 1) << c.name;
        const SessionChatMessage& line = model->chat()->chatMessages().first();
        if (c.idKept)
            EXPECT_EQ(line.id, c.id) << c.name;
        else
            EXPECT_TRUE(QRegularExpression(QStringLiteral("^[0-9a-f]{32}$")).match(line.id).hasMatch())
                << c.name << " kept an id of " << line.id.size() << " characters";
        EXPECT_EQ(line.senderDisplayName, c.storedName) << c.name;

        // Opened after the arrival, so the "received" entry is not in it and the whole captured
        // list can be compared with the one receipt.
        LogCapture log;
        model->chat()->openChatPanel();
        drainEvents();
        const QStringList sent = log.messages(QStringLiteral("CHAT"));
        if (c.idKept)
            EXPECT_EQ(sent, QStringList { QStringLiteral("read_receipt_sent id=") + c.id }) << c.name;
        else
            EXPECT_TRUE(sent.isEmpty()) << c.name << ": a receipt was owed for a line without an id";
    }
}

// A line typed while no session socket is open is not handed to the connection, which would drop
// it as if it went: it waits, marked so, and the model's report of a socket does not send it
// while there is none. When support ends before a socket came, every waiting line says on its
// row that it was not sent.
TEST_F(ChatTest, LinesWithoutASocketWaitAndAreMarkedNotSentWhenSupportEnds)
{
    enterSupport(*model);
    // The whole test rests on this: with a socket the two lines could go out and nothing would
    // wait.
    ASSERT_FALSE(model->connection().hasSessionSocket());
    LogCapture log;
    ASSERT_TRUE(model->chat()->sendChatMessage(QStringLiteral("one")));
    ASSERT_TRUE(model->chat()->sendChatMessage(QStringLiteral("two")));
    model->chat()->sendWaitingLines();
    drainEvents();
    QAbstractListModel* list = model->chat()->chatLines();
    // Reads the states through the list model's role, as a view would, and joins them in row
    // order, so one comparison covers both the states and the number of rows.
    const auto deliveries = [&] {
        QStringList states;
        for (int row = 0; row < list->rowCount(); ++row)
            states << list->data(list->index(row), ChatLineList::DeliveryRole).toString();
        return states.join(u'|');
    };
    EXPECT_EQ(deliveries().toStdString(), "waiting|waiting");
    EXPECT_TRUE(log.messages(QStringLiteral("CHAT")).filter(QStringLiteral("sent compatibility")).isEmpty());

    // This gives the list a third row that is not the viewer's. Ending support must change rows 0
    // and 1 and pass over row 2, which is why the log speaks of two lines.
    model->handleClipboardPayload(chatLine(QStringLiteral("m1"), QStringLiteral("theirs")));
    SessionTestSeam::setIsSupportActive(*model, false);
    EXPECT_EQ(deliveries().toStdString(), "notSent|notSent|sent") << "a received line is no line of ours";
    EXPECT_TRUE(log.messages(QStringLiteral("CHAT"))
                    .contains(QStringLiteral("not_sent lines=2 reason=support_ended")));

    // A new session's chat starts without them.
    enterSupport(*model);
    // Clears the three rows of the ended session, so the next line is the only row and the
    // expected text is a single "waiting".
    model->chat()->resetChatState();
    ASSERT_TRUE(model->chat()->sendChatMessage(QStringLiteral("three")));
    EXPECT_EQ(deliveries().toStdString(), "waiting");
    // The order matters: the chat is cleared while "three" still waits and before support ends.
    // The end then finds nothing to give up, and the log keeps its one "not_sent" entry from the
    // first session.
    model->chat()->resetChatState();
    SessionTestSeam::setIsSupportActive(*model, false);
    EXPECT_EQ(list->rowCount(), 0);
    EXPECT_EQ(log.messages(QStringLiteral("CHAT")).filter(QStringLiteral("not_sent")).size(), 1)
        << "the lines of a cleared chat are nobody's to give up";
}

TEST_F(ChatTest, ReadReceiptMarksTheViewersOwnLine)
{
    enterSupport(*model);
    model->chat()->sendChatMessage(QStringLiteral("hello there"));
    ASSERT_EQ(model->chat()->chatMessages().size(), 1);
    // The line is stored under its own id even though no socket took it. A receipt finds the line
    // by this id.
    const QString id = model->chat()->chatMessages().first().id;
    LogCapture log;
    int changes = 0;
    QObject::connect(model->chat(), &ChatController::chatMessagesChanged, [&] { ++changes; });
    // A receipt for an unknown id changes no row and emits no signal, yet it is logged like a
    // matching one. Counting the signals shows the difference, which the log alone would not.
    model->handleClipboardPayload(readReceipt(QStringLiteral("unknown")));
    EXPECT_EQ(changes, 0);
    EXPECT_FALSE(model->chat()->chatMessages().first().isRead);
    model->handleClipboardPayload(readReceipt(id));
    EXPECT_EQ(changes, 1);
    EXPECT_TRUE(model->chat()->chatMessages().first().isRead);
    EXPECT_EQ(log.messages(QStringLiteral("CHAT")),
        (QStringList { QStringLiteral("read_receipt_received id=unknown"),
            QStringLiteral("read_receipt_received id=") + id }));
}

TEST_F(ChatTest, ClearingTheChatForgetsPendingReceipts)
{
    enterSupport(*model);
    model->handleClipboardPayload(chatLine(QStringLiteral("m1"), QStringLiteral("first")));
    // Sets the flag through the seam. openChatPanel would send the receipt for m1 and leave
    // nothing pending for the reset to forget.
    ChatTestSeam::setShowsSessionChat(*model->chat(), true);
    model->chat()->resetChatState();
    EXPECT_FALSE(model->chat()->showsSessionChat());
    EXPECT_TRUE(model->chat()->chatMessages().isEmpty());
    EXPECT_EQ(model->chat()->unreadChatCount(), 0);
    LogCapture log;
    // m1 was owed a receipt before the reset. An entry in the log here would mean that the rows
    // were cleared but the receipts owed were not.
    model->chat()->sendChatReadReceipts();
    drainEvents();
    EXPECT_TRUE(log.messages(QStringLiteral("CHAT")).isEmpty());
}

// A hundred thousand lines from the far side: the history keeps the newest 500 and counts the
// rest. Each line is one row added at the end of the panel's list and, once the history is full,
// one row taken from its start; a receipt changes one row, and a repeat is recognised by its id.
TEST_F(ChatTest, AHundredThousandLinesKeepTheNewestInPlace)
{
    constexpr int sent = 100'000;
    constexpr int kept = 500;
    enterSupport(*model);
    ChatController& chat = *model->chat();
    // Reads the property by name through the meta-object, as QML does, so a property that returned
    // some other list would be caught.
    QAbstractListModel* list = chat.property("chatMessages").value<QAbstractListModel*>();
    ASSERT_EQ(list, chat.chatLines()) << "the panel reads the list model";
    int misplacedInserts = 0;
    int misplacedRemovals = 0;
    int otherChanges = 0;
    QList<int> changedRows;
    // Qt emits rowsInserted once the rows are in, so a single row added at the end has the index
    // rowCount() - 1. A batch, or a row put anywhere else, counts as misplaced.
    QObject::connect(list, &QAbstractItemModel::rowsInserted, [&](const QModelIndex&, int first, int last) {
        if (first != last || last != list->rowCount() - 1)
            ++misplacedInserts;
    });
    QObject::connect(list, &QAbstractItemModel::rowsRemoved, [&](const QModelIndex&, int first, int last) {
        if (first != 0 || last != 0)
            ++misplacedRemovals;
    });
    // A reset or a layout change would leave the right rows but make a view rebuild itself for
    // every line, so neither may occur at all.
    QObject::connect(list, &QAbstractItemModel::modelReset, [&] { ++otherChanges; });
    QObject::connect(list, &QAbstractItemModel::layoutChanged, [&] { ++otherChanges; });
    QObject::connect(
        list, &QAbstractItemModel::dataChanged, [&](const QModelIndex& from, const QModelIndex& to) {
            // The range of dataChanged includes both ends. Spelling it out row by row makes a
            // signal that covers too much show up as extra entries.
            for (int row = from.row(); row <= to.row(); ++row)
                changedRows << row;
        });

    for (int i = 0; i < sent; ++i)
        model->handleClipboardPayload(
            chatLine(QStringLiteral("r%1").arg(i), QStringLiteral("line %1").arg(i)));
    ASSERT_EQ(list->rowCount(), kept);
    EXPECT_EQ(chat.droppedChatLineCount(), sent - kept);
    EXPECT_EQ(misplacedInserts, 0);
    EXPECT_EQ(misplacedRemovals, 0);
    EXPECT_EQ(otherChanges, 0);
    EXPECT_EQ(list->data(list->index(0), ChatLineList::TextRole).toString(),
        QStringLiteral("line %1").arg(sent - kept));
    EXPECT_EQ(list->data(list->index(kept - 1), ChatLineList::TextRole).toString(),
        QStringLiteral("line %1").arg(sent - 1));

    chat.sendChatMessage(QStringLiteral("mine"));
    const QString own = chat.chatMessages().last().id;
    model->handleClipboardPayload(readReceipt(own));
    // The rows have been collected since before the first line, so this also shows that neither
    // the arrivals nor the send changed an existing row.
    EXPECT_EQ(changedRows, QList<int> { kept - 1 }) << "the receipt changed its row alone";
    EXPECT_TRUE(list->data(list->index(kept - 1), ChatLineList::IsReadRole).toBool());

    ChatMessagePayload repeat;
    // r99993 is still among the kept lines, so the repeat adds no row and "mine" stays last.
    repeat.messageId = QStringLiteral("r%1").arg(sent - 7);
    repeat.text = QStringLiteral("again");
    chat.handleChatPayload(repeat);
    EXPECT_EQ(list->data(list->index(kept - 1), ChatLineList::TextRole).toString(), QStringLiteral("mine"))
        << "a line still shown under its id is that line";
    // r7 left the history long ago. Ids are recognised only while their line is kept, so this one
    // is appended after "mine".
    repeat.messageId = QStringLiteral("r7");
    chat.handleChatPayload(repeat);
    EXPECT_EQ(list->data(list->index(kept - 1), ChatLineList::TextRole).toString(), QStringLiteral("again"))
        << "a line the history let go comes back as new";
    EXPECT_EQ(chat.unreadChatCount(), 99);
}

// Opening the panel on 5000 unread lines: receipts are owed for the 500 lines kept, none for
// those let go, and they leave in order, at most eight on each turn of the event loop, so the
// screen keeps drawing while they are sealed and written.
TEST_F(ChatTest, ReceiptsOwedLeaveInBatchesForTheKeptLinesOnly)
{
    constexpr int sent = 5000;
    constexpr int kept = 500;
    enterSupport(*model);
    ChatController& chat = *model->chat();
    // An id that comes twice keeps its receipt, in its first place, when its first line leaves
    // and the second stays.
    constexpr int firstTwice = sent - kept - 100;
    constexpr int secondTwice = sent - kept + 100;
    for (int i = 0; i < sent; ++i) {
        const bool twice = i == firstTwice || i == secondTwice;
        model->handleClipboardPayload(chatLine(twice ? QStringLiteral("twice") : QStringLiteral("r%1").arg(i),
            QStringLiteral("line %1").arg(i)));
    }
    ASSERT_EQ(chat.chatMessages().size(), kept);
    drainEvents();

    LogCapture log;
    const auto receiptsSent = [&] {
        QStringList ids;
        for (const QString& message : log.messages(QStringLiteral("CHAT"))) {
            // The prefix is 21 characters long, so mid(21) leaves the bare id. A change to the log
            // text has to change both.
            if (message.startsWith(QStringLiteral("read_receipt_sent id=")))
                ids << message.mid(21);
        }
        return ids;
    };
    chat.openChatPanel();
    qsizetype before = 0;
    qsizetype largestTurn = 0;
    // The limit of 1000 only keeps a failure from looping for ever: 500 receipts at eight a turn
    // need 63 turns.
    for (int turn = 0; turn < 1000; ++turn) {
        QCoreApplication::processEvents(QEventLoop::AllEvents);
        const qsizetype now = receiptsSent().size();
        largestTurn = std::max(largestTurn, now - before);
        before = now;
        if (now >= kept)
            break;
    }
    // Gives a surplus receipt, such as one for a line let go, the chance to appear before the
    // lists are compared.
    drainEvents();
    QStringList expected { QStringLiteral("twice") };
    for (int i = sent - kept; i < sent; ++i) {
        if (i != secondTwice)
            expected << QStringLiteral("r%1").arg(i);
    }
    EXPECT_EQ(receiptsSent(), expected);
    EXPECT_LE(largestTurn, 8) << "receipts sent on one turn of the event loop";
}

// --- clipboard ----------------------------------------------------------------------------------

} // namespace
} // namespace parlor::test
