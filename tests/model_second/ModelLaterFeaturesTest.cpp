// The model's later features without a service: chat lines and receipts, the clipboard monitor
// on the real (offscreen) clipboard, input failures, file batches, dialogs, the session-code
// prompt, the listing order and colour slots. Sends go to a connection without a socket, which
// drops them without an error.
#include "model/ModelTestSupport.h"

#include "connection/LogCapture.h"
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

// The payload is filled by position, so the order of the fields matters to every helper and test
// that builds one. The third value is the line's id, the fifth its text and the sixth the sender's
// name.
ClipboardPayload chatLine(const QString& id, const QString& text, const QString& name = QStringLiteral("Ann"))
{
    return ClipboardPayload { QStringLiteral("session_chat"), QStringLiteral("client"), id, QString(), text,
        name, 0, false };
}

// A receipt carries no text at all, as opposed to an empty one; its id names the line that was
// read.
ClipboardPayload readReceipt(const QString& id)
{
    return ClipboardPayload { QStringLiteral("session_chat_read"), QStringLiteral("viewer"), id, QString(),
        std::nullopt, QString(), 0, false };
}

class LaterFeaturesTest : public ModelTest
{
protected:
    // The clipboard belongs to the whole process, so text left by an earlier test would otherwise
    // reach this one.
    void SetUp() override
    {
        ModelTest::SetUp();
        QGuiApplication::clipboard()->clear();
    }
};

// --- chat ---------------------------------------------------------------------------------------

TEST_F(LaterFeaturesTest, ChatLinesAreNormalisedCountedAndKeptEvenWithTheSameId)
{
    enterSupport(*model);
    LogCapture log;
    // The return value tells whether the payload was a chat payload, not whether a line was added:
    // a missing payload gives false, a line of blanks gives true and is then dropped.
    EXPECT_FALSE(model->handleChatClipboardPayload(std::nullopt));
    EXPECT_TRUE(
        model->handleChatClipboardPayload(chatLine(QStringLiteral("m1"), QStringLiteral(" \r\n \n"))));
    EXPECT_TRUE(model->chatMessages().isEmpty()) << "a line of blanks is no line";
    EXPECT_EQ(model->unreadChatCount(), 0);
    EXPECT_TRUE(log.messages(QStringLiteral("CHAT")).isEmpty());

    model->handleClipboardPayload(chatLine(QStringLiteral("m1"), QStringLiteral("a\r\nb\rc  ")));
    // The second line repeats the id m1 and is still added, so ids are not used to drop
    // duplicates. Its name is blank, which makes the model fall back to the remote display name.
    model->handleClipboardPayload(chatLine(QStringLiteral("m1"), QString(2500, u'x'), QStringLiteral("  ")));
    ASSERT_EQ(model->chatMessages().size(), 2);
    EXPECT_EQ(model->chatMessages()[0].text, QStringLiteral("a\nb\nc"));
    EXPECT_EQ(model->chatMessages()[0].senderDisplayName, QStringLiteral("Ann"));
    EXPECT_FALSE(model->chatMessages()[0].local);
    EXPECT_FALSE(model->chatMessages()[0].isRead);
    EXPECT_EQ(model->chatMessages()[1].id, QStringLiteral("m1"));
    EXPECT_EQ(model->chatMessages()[1].text.size(), 2000);
    EXPECT_EQ(model->chatMessages()[1].senderDisplayName, model->remoteDisplayName()) << "a blank name";
    EXPECT_EQ(model->unreadChatCount(), 2);
    // The logged length is taken after clean-up: the first text shrinks to "a", "b" and "c" with
    // two line feeds, 5 characters, and the 2500 letters are cut to 2000.
    EXPECT_EQ(log.messages(QStringLiteral("CHAT")),
        (QStringList { QStringLiteral("received chars=5"), QStringLiteral("received chars=2000") }));
}

TEST_F(LaterFeaturesTest, UnreadCounterStopsAt99)
{
    enterSupport(*model);
    // 101 lines go two past the cap. The list keeps them all and just the counter stops.
    for (int i = 0; i < 101; ++i)
        model->handleClipboardPayload(chatLine(QStringLiteral("n%1").arg(i), QStringLiteral("line")));
    EXPECT_EQ(model->chatMessages().size(), 101);
    EXPECT_EQ(model->unreadChatCount(), 99);
}

TEST_F(LaterFeaturesTest, LinesWithoutSupportAreIgnored)
{
    // There is no enterSupport call here, so the payload arrives outside a session and must leave
    // no trace.
    model->handleClipboardPayload(chatLine(QStringLiteral("m1"), QStringLiteral("hello")));
    EXPECT_TRUE(model->chatMessages().isEmpty());
    EXPECT_EQ(model->unreadChatCount(), 0);
}

TEST_F(LaterFeaturesTest, ReceiptsWaitForThePanelAndLinesWithoutIdGetNone)
{
    enterSupport(*model);
    model->handleClipboardPayload(chatLine(QStringLiteral("m1"), QStringLiteral("first")));
    // A line without an id gets a generated one of 32 hex digits, so the list can still tell it
    // apart. The other side does not know that id, so no receipt is sent for it.
    model->handleClipboardPayload(chatLine(QString(), QStringLiteral("no id")));
    ASSERT_EQ(model->chatMessages().size(), 2);
    EXPECT_TRUE(
        QRegularExpression(QStringLiteral("^[0-9a-f]{32}$")).match(model->chatMessages()[1].id).hasMatch());
    // Work left over from the two lines is finished before the capture starts, so the log below
    // holds just what opening the panel causes.
    drainEvents();
    {
        LogCapture log;
        model->openChatPanel();
        drainEvents();
        EXPECT_EQ(model->unreadChatCount(), 0);
        EXPECT_EQ(
            log.messages(QStringLiteral("CHAT")), QStringList { QStringLiteral("read_receipt_sent id=m1") })
            << "only the line with an id gets a receipt";
    }
    {
        // With the panel open a receipt goes at once and the counter stays.
        LogCapture log;
        // The panel is still open from the block above; this block depends on that state.
        model->handleClipboardPayload(chatLine(QStringLiteral("m2"), QStringLiteral("seen")));
        drainEvents();
        EXPECT_EQ(model->unreadChatCount(), 0);
        EXPECT_TRUE(log.messages(QStringLiteral("CHAT")).contains(QStringLiteral("read_receipt_sent id=m2")));
    }
}

TEST_F(LaterFeaturesTest, ReadReceiptMarksTheViewersOwnLine)
{
    enterSupport(*model);
    model->sendChatMessage(QStringLiteral("hello there"));
    ASSERT_EQ(model->chatMessages().size(), 1);
    // The id was made by the model when it sent the line, so the test reads it back to build the
    // matching receipt.
    const QString id = model->chatMessages().first().id;
    LogCapture log;
    int changes = 0;
    QObject::connect(model.get(), &ViewerModel::chatMessagesChanged, [&] { ++changes; });
    // A receipt for an unknown id is logged but changes no line and emits no signal, so listeners
    // are not woken for nothing.
    model->handleClipboardPayload(readReceipt(QStringLiteral("unknown")));
    EXPECT_EQ(changes, 0);
    EXPECT_FALSE(model->chatMessages().first().isRead);
    model->handleClipboardPayload(readReceipt(id));
    EXPECT_EQ(changes, 1);
    EXPECT_TRUE(model->chatMessages().first().isRead);
    EXPECT_EQ(log.messages(QStringLiteral("CHAT")),
        (QStringList { QStringLiteral("read_receipt_received id=unknown"),
            QStringLiteral("read_receipt_received id=") + id }));
}

TEST_F(LaterFeaturesTest, ClearingTheChatForgetsPendingReceipts)
{
    enterSupport(*model);
    model->handleClipboardPayload(chatLine(QStringLiteral("m1"), QStringLiteral("first")));
    // The chat is marked as shown first, so that the reset has a flag to clear as well as a line,
    // a counter and a waiting receipt.
    model->setShowsSessionChat(true);
    model->resetChatState();
    EXPECT_FALSE(model->showsSessionChat());
    EXPECT_TRUE(model->chatMessages().isEmpty());
    EXPECT_EQ(model->unreadChatCount(), 0);
    LogCapture log;
    // If the reset had left m1 waiting, this call would log a receipt for a line that is no longer
    // in the list.
    model->sendChatReadReceipts();
    drainEvents();
    EXPECT_TRUE(log.messages(QStringLiteral("CHAT")).isEmpty());
}

// --- clipboard ----------------------------------------------------------------------------------

class ClipboardMonitorTest : public LaterFeaturesTest
{
protected:
    // The text is put on the clipboard before the monitor starts. The monitor must take it as
    // already seen, otherwise whatever the user copied before the session would be sent to the
    // remote side.
    void SetUp() override
    {
        LaterFeaturesTest::SetUp();
        QGuiApplication::clipboard()->setText(QStringLiteral("copied before support"));
        enterSupport(*model);
        model->startClipboardMonitor();
        drainEvents();
    }
    // Advancing the clock makes the monitor's next look at the clipboard due, and draining the
    // events lets the send it starts finish. Both are needed before the log is read.
    void poll()
    {
        clock.advance(0.3);
        drainEvents();
    }
    QClipboard& clipboard() { return *QGuiApplication::clipboard(); }
};

TEST_F(ClipboardMonitorTest, EachCopySendsOnceAndEarlierTextNotAtAll)
{
    LogCapture log;
    poll();
    EXPECT_TRUE(log.messages(QStringLiteral("CLIPBOARD")).isEmpty()) << "text from before support stays";
    clipboard().setText(QStringLiteral("hello"));
    // The second poll finds no new copy and sends nothing. Copying the same word again does send,
    // so the monitor goes by the act of copying and not by comparing texts.
    poll();
    poll();
    clipboard().setText(QStringLiteral("hello"));
    poll();
    EXPECT_EQ(log.messages(QStringLiteral("CLIPBOARD")),
        (QStringList { QStringLiteral("text_sent chars=5"), QStringLiteral("text_sent chars=5") }));
}

TEST_F(ClipboardMonitorTest, TextUpToFourMebibytesIsSentAndMoreIsSkipped)
{
    // The limit is inclusive and counts UTF-8 bytes, not characters. The accented letter takes two
    // bytes, so 2097153 of them make 4194306 bytes, two over the limit, although the character
    // count is only about half of it.
    const qsizetype limit = 4 * 1024 * 1024;
    const struct {
        QString text;
        QString line;
    } cases[] = {
        { QString(limit, u'a'), QStringLiteral("text_sent chars=4194304") },
        { QString(limit + 1, u'a'),
            QStringLiteral("text_skipped_too_large chars=4194305 utf8Bytes=4194305") },
        // Fewer characters than the limit, more UTF-8 bytes.
        { QString(limit / 2 + 1, QChar(0x00e9)),
            QStringLiteral("text_skipped_too_large chars=2097153 utf8Bytes=4194306") },
    };
    for (const auto& c : cases) {
        // A fresh capture for each case keeps the expected log at exactly one line.
        LogCapture log;
        clipboard().setText(c.text);
        poll();
        EXPECT_EQ(log.messages(QStringLiteral("CLIPBOARD")), QStringList { c.line });
    }
}

TEST_F(ClipboardMonitorTest, AnImageSendsNothingAndIsNotLookedAtAgain)
{
    LogCapture log;
    QImage image(2, 2, QImage::Format_RGB32);
    image.fill(Qt::blue);
    // An image changes the clipboard like any copy. The log must stay empty after two polls, so
    // neither a send nor a skip is reported.
    clipboard().setImage(image);
    poll();
    poll();
    EXPECT_TRUE(log.messages(QStringLiteral("CLIPBOARD")).isEmpty());
}

TEST_F(ClipboardMonitorTest, RemoteTextLandsOnTheClipboardAndIsNotSentBack)
{
    LogCapture log;
    ClipboardPayload remote { QStringLiteral("ownership"), QStringLiteral("text"), QStringLiteral("c1"),
        QString(), QStringLiteral("from the remote PC"), QStringLiteral("agent"), 0, false };
    model->handleClipboardPayload(remote);
    EXPECT_EQ(clipboard().text(), QStringLiteral("from the remote PC"));
    // Writing the remote text changed the local clipboard, which could look like a new copy. Two
    // polls without a text_sent line show that the model recognises its own write, so the text
    // does not bounce between the two sides.
    poll();
    poll();
    EXPECT_EQ(
        log.messages(QStringLiteral("CLIPBOARD")), QStringList { QStringLiteral("text_received chars=18") });

    remote.text = QString(); // empty text is still text
    model->handleClipboardPayload(remote);
    EXPECT_EQ(clipboard().text(), QString());
}

TEST_F(ClipboardMonitorTest, RemoteTextIsIgnoredWhileTheSettingIsOff)
{
    // The setting works in both directions: with it off, remote text does not replace the local
    // clipboard and the local copy made below is not sent. Announcing the setting itself is the
    // one thing that may still be logged.
    model->setBidirectionalClipboardEnabled(false);
    LogCapture log;
    model->handleClipboardPayload(ClipboardPayload { QStringLiteral("ownership"), QStringLiteral("text"),
        QStringLiteral("c1"), QString(), QStringLiteral("ignored"), QString(), 0, false });
    EXPECT_EQ(clipboard().text(), QStringLiteral("copied before support"));
    clipboard().setText(QStringLiteral("local copy"));
    poll();
    for (const QString& line : log.messages(QStringLiteral("CLIPBOARD")))
        EXPECT_TRUE(line.startsWith(QStringLiteral("setting_sent enabled=false"))) << line.toStdString();
}

TEST_F(ClipboardMonitorTest, RemoteSettingIsTrueOnlyForTrueInAnyCase)
{
    // The cases switch between on and off, so a value that was ignored would mostly show up as the
    // state left by the case before. Missing text, empty text, "yes" and "1" all count as off.
    const struct {
        std::optional<QString> text;
        bool enabled;
    } cases[] = { { QStringLiteral("TRUE"), true }, { std::nullopt, false }, { QStringLiteral("True"), true },
        { QStringLiteral("yes"), false }, { QStringLiteral("1"), false }, { QStringLiteral("true"), true },
        { QString(), false } };
    for (const auto& c : cases) {
        model->handleClipboardPayload(ClipboardPayload { QStringLiteral("sync_enabled"),
            QStringLiteral("setting"), QStringLiteral("s"), QString(), c.text, QString(), 0, false });
        EXPECT_EQ(model->bidirectionalClipboardEnabled(), c.enabled)
            << c.text.value_or(QStringLiteral("<none>")).toStdString();
        // A received setting takes effect at once and is also stored: the monitor starts or stops
        // with it, and the settings hold it as the word true or false.
        EXPECT_EQ(model->isClipboardMonitorRunning(), c.enabled);
        EXPECT_EQ(ModelWorld::settings().value(ViewerModel::bidirectionalClipboardKey).toString(),
            c.enabled ? QStringLiteral("true") : QStringLiteral("false"));
        EXPECT_FALSE(model->isClipboardSettingSyncRunning()) << "a received setting is not announced back";
    }
}

// --- input --------------------------------------------------------------------------------------

TEST_F(LaterFeaturesTest, InputFailuresAreShownOnlyWhenUnexpected)
{
    const auto keyUnavailable = std::make_exception_ptr(E2eeError(E2eeError::Code::keyUnavailable));
    const auto otherFailure = std::make_exception_ptr(
        ParlorError(QStringLiteral("network.send_failed"), QStringLiteral("socket gone")));
    struct Case {
        const char* name;
        bool support;
        double recoveryFromNow; // the recovery window's end, from now
        std::exception_ptr error;
        bool shown;
    };
    // A failure stays hidden in two situations: the keys are not ready while support is active, or
    // the recovery window is open. In the last case support is already over and the window alone
    // is enough to hide the error.
    const Case cases[] = {
        { "keys not ready during support", true, -1, keyUnavailable, false },
        { "keys not ready outside support", false, -1, keyUnavailable, true },
        { "other failure during support", true, -1, otherFailure, true },
        { "other failure in the recovery window", true, 10, otherFailure, false },
        { "failure outside support in the recovery window", false, 10, otherFailure, false },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case gets a new model, so neither an open recovery window nor an error already
        // shown can carry over from the case before.
        model = world.makeModel(&clock);
        if (c.support)
            enterSupport(*model);
        // A positive value opens the window through a real power command. Support is switched on
        // for that command and then put back to what the case asks for, which matters for the case
        // outside support.
        if (c.recoveryFromNow > 0) {
            model->setIsSupportActive(true);
            model->setSessionCode(QStringLiteral("123456"));
            model->sendPowerCommand(QStringLiteral("cad")); // opens a 45 s window
            model->setIsSupportActive(c.support);
        }
        // The capture starts after the power command, so anything the command logs is not counted
        // below.
        LogCapture log;
        model->reportInputSendFailure(c.error, QStringLiteral("mouse_move"));
        EXPECT_EQ(model->showsError(), c.shown);
        // A failure is either shown or logged as an interruption, not both, so a hidden one still
        // leaves exactly one line to trace it by.
        const QStringList lines = log.messages(QStringLiteral("SESSION_RECOVERY"));
        if (c.shown) {
            EXPECT_TRUE(lines.isEmpty());
        } else {
            ASSERT_EQ(lines.size(), 1);
            EXPECT_TRUE(
                lines.first().startsWith(QStringLiteral("input_send_interrupted event=mouse_move error=")));
        }
    }
}

TEST_F(LaterFeaturesTest, InputWaitsForSupportAndASixCharacterCode)
{
    InputPayload move;
    move.eventType = QStringLiteral("mouse_move");
    model->sendInput(move);
    EXPECT_FALSE(model->inputSender().pendingMouseMove());
    // Support is now active but the code has five characters, so this step tests the length check
    // on its own.
    model->setIsSupportActive(true);
    model->setSessionCode(QStringLiteral("12345"));
    model->sendInput(move);
    EXPECT_FALSE(model->inputSender().pendingMouseMove());
    model->setSessionCode(QStringLiteral("123456"));
    model->sendInput(move);
    // The send has started but cannot finish until the event loop runs, so the sender is still
    // busy here and free again after the drain.
    EXPECT_TRUE(model->inputSender().isSendingMouseMove());
    drainEvents();
    EXPECT_FALSE(model->inputSender().isSendingMouseMove())
        << "the move went (to a connection without a socket)";
}

// --- file batches -------------------------------------------------------------------------------

class FileBatchModelTest : public LaterFeaturesTest
{
protected:
    // Creates an empty file in the test's own folder; the QFile closes it when the helper returns.
    // The batch therefore names files that really exist on disk.
    QUrl file(const QString& name)
    {
        QFile out(QDir(world.folder()).filePath(name));
        EXPECT_TRUE(out.open(QIODevice::WriteOnly));
        return QUrl::fromLocalFile(out.fileName());
    }
    // mkpath also succeeds when the folder is already there, so a test may ask for the same name
    // twice.
    QUrl directory(const QString& name)
    {
        QDir(world.folder()).mkpath(name);
        return QUrl::fromLocalFile(QDir(world.folder()).filePath(name));
    }
};

TEST_F(FileBatchModelTest, BatchIsLoggedAndTheTransferFailureShown)
{
    enterSupport(*model);
    // A progress card is put up beforehand; without it the later check that the failure clears the
    // card would pass for no reason.
    model->setFileTransferPresentation(FileTransferPresentation { QStringLiteral("a.txt"), 0.5, false });
    LogCapture log;
    model->sendPastedFiles({ file(QStringLiteral("a.txt")), file(QStringLiteral("b.txt")) });
    // The engine hashes on the thread pool before its offer finds no connection to carry it.
    ASSERT_TRUE(waitUntil([&] {
        const QStringList lines = log.messages(QStringLiteral("FILE"));
        return !lines.isEmpty() && lines.last().startsWith(QStringLiteral("send_failed"));
    })) << "the send did not fail";
    const QStringList lines = log.messages(QStringLiteral("FILE"));
    // The batch id is random, so the pattern captures it from the first line. The failure line
    // must then repeat the same id, which ties the two log entries together.
    const QRegularExpression begin(
        QStringLiteral("^send_begin source=paste files=2 batch=([0-9a-f]{32}) target=foreground$"));
    const QRegularExpressionMatch started = begin.match(lines.first());
    ASSERT_TRUE(started.hasMatch()) << lines.first().toStdString();
    const QString batchId = started.captured(1);
    const QString failed
        = QStringLiteral("send_failed source=paste batch=") + batchId + QStringLiteral(" error=");
    ASSERT_TRUE(lines.last().startsWith(failed)) << lines.last().toStdString();
    // Everything after "error=" in the log must equal the status text, so the user reads the same
    // words that were logged.
    EXPECT_EQ(model->statusText(), lines.last().mid(failed.size())) << "the error's own words";
    EXPECT_FALSE(model->fileTransferPresentation()) << "the progress card is cleared";

    LogCapture dropLog;
    // A drop carries a position, and the log names the drop point as the target where a paste
    // names the foreground.
    model->sendDroppedFiles({ file(QStringLiteral("c.txt")) }, 0.5, 0.25);
    drainEvents();
    EXPECT_TRUE(
        dropLog.messages(QStringLiteral("FILE")).first().endsWith(QStringLiteral(" target=drop_point")));
}

TEST_F(FileBatchModelTest, FoldersAreSentOnlyAfterTheQuestion)
{
    enterSupport(*model);
    LogCapture log;
    // One folder in the batch is enough to raise the question, and the answer covers the whole
    // batch: after cancel the plain file x.txt is not sent either.
    model->sendPastedFiles({ directory(QStringLiteral("Reports")), file(QStringLiteral("x.txt")) });
    drainEvents();
    ASSERT_TRUE(model->alerts()->isShowing());
    EXPECT_EQ(model->alerts()->currentAlert()->style, QStringLiteral("warning"));
    model->alerts()->answer(1); // cancel
    drainEvents();
    EXPECT_TRUE(log.messages(QStringLiteral("FILE")).isEmpty()) << "cancel sends and logs nothing";

    // The folder counts as one item in the log, whatever it holds, hence files=1.
    model->sendPastedFiles({ directory(QStringLiteral("Reports")) });
    drainEvents();
    model->alerts()->answer(0); // send all
    drainEvents();
    ASSERT_FALSE(log.messages(QStringLiteral("FILE")).isEmpty());
    EXPECT_TRUE(log.messages(QStringLiteral("FILE"))
                    .first()
                    .startsWith(QStringLiteral("send_begin source=paste files=1")));
}

TEST_F(FileBatchModelTest, NothingHappensWithoutSupportFilesOrCode)
{
    LogCapture log;
    model->sendPastedFiles({ file(QStringLiteral("a.txt")) });
    // The three attempts fail for different reasons: no support, then a code of five characters,
    // then an empty list. The second enterSupport call brings back a usable code, so the empty
    // list is the only thing left to stop the last one.
    enterSupport(*model, QStringLiteral("12345"));
    model->sendPastedFiles({ file(QStringLiteral("a.txt")) });
    enterSupport(*model);
    model->sendPastedFiles({});
    drainEvents();
    EXPECT_TRUE(log.messages(QStringLiteral("FILE")).isEmpty());
    EXPECT_FALSE(model->alerts()->isShowing());
}

// --- dialogs, folders, prompt ---------------------------------------------------------------------

class DialogsTest : public LaterFeaturesTest
{
protected:
    // The model made by the base class is replaced by one with its own services. Paths to reveal
    // are recorded in a list and not opened in a file manager, and the downloads folder lies
    // inside the test's folder.
    void SetUp() override
    {
        ViewerModelServices services = world.services(&clock);
        services.revealInFileManager = [this](const QString& path) { revealed.append(path); };
        services.downloadsFolder = QDir(world.folder()).filePath(QStringLiteral("Downloads"));
        model = std::make_unique<ViewerModel>(services);
    }
    QStringList revealed;
};

TEST_F(DialogsTest, RecordingNoticeShowsTheFileOnlyOnTheFirstButton)
{
    const QUrl url = QUrl::fromLocalFile(QStringLiteral("/tmp/Parlorvine/20240501_102030.mp4"));
    // Button 0 opens the folder and 1 declines. The value -1 matches no button and must count as
    // declining.
    for (const int button : { 0, 1, -1 }) {
        LogCapture log;
        model->showRecordingSavedAlert(url);
        ASSERT_TRUE(model->alerts()->isShowing());
        EXPECT_EQ(model->alerts()->currentAlert()->informativeText, url.toLocalFile());
        EXPECT_EQ(model->alerts()->currentAlert()->buttons.size(), 2);
        model->alerts()->answer(button);
        drainEvents();
        EXPECT_EQ(log.messages(QStringLiteral("RECORDING")),
            QStringList { QStringLiteral("completion_window_closed openFolder=")
                + (button == 0 ? QStringLiteral("true") : QStringLiteral("false")) });
    }
    // The list is checked after the loop: three notices were answered and a single path was
    // revealed, the one from button 0.
    EXPECT_EQ(revealed, QStringList { url.toLocalFile() });
}

TEST_F(DialogsTest, ReceivedFilesFolderIsMadeOnceAndShownEachTime)
{
    const QString folder = QDir(world.folder()).filePath(QStringLiteral("Downloads/Parlorvine"));
    // Asking for the path is separate from opening it; opening is what must leave a real folder on
    // disk.
    EXPECT_EQ(model->receivedFilesFolder(), folder);
    model->openReceivedFilesFolder();
    EXPECT_TRUE(QFileInfo(folder).isDir());
    // The folder exists by now, and that must not count as a failure: it is revealed a second
    // time.
    model->openReceivedFilesFolder();
    EXPECT_EQ(revealed, (QStringList { folder, folder }));
}

TEST_F(DialogsTest, TakeoverQuestionIsTrueOnlyForTheSecondButton)
{
    for (const int button : { 0, 1 }) {
        // The task runs until it needs the answer and then waits. The test therefore answers the
        // alert first and awaits the task after that; awaiting it first would wait for an answer
        // that nobody gives.
        QCoro::Task<bool> asked = model->confirmReplacingExistingLogin(QStringLiteral("Office-PC"));
        drainEvents();
        ASSERT_TRUE(model->alerts()->isShowing());
        EXPECT_TRUE(model->alerts()->currentAlert()->informativeText.contains(QStringLiteral("Office-PC")));
        model->alerts()->answer(button);
        EXPECT_EQ(await(std::move(asked)), button == 1);
    }
}

TEST_F(LaterFeaturesTest, SessionCodePromptKeepsOnlyAsciiDigits)
{
    model->setIsAuthenticated(true);
    // Characters other than 0 to 9 are dropped, then the first six digits are kept, and fewer than
    // six are refused. The full-width case keeps just 4, 5 and 6, and the one with the fraction
    // keeps five digits. A Unicode-wide digit test would wrongly let the Arabic-Indic and
    // full-width forms through.
    const struct {
        QString field;
        QString joined; // empty: refused
    } cases[] = {
        { QStringLiteral("12-34-56"), QStringLiteral("123456") },
        { QStringLiteral("1234567"), QStringLiteral("123456") },
        { QStringLiteral("\u0661\u0662\u0663\u0664\u0665\u0666"), QString() }, // Arabic-Indic digits
        { QStringLiteral("\u00bd12345"), QString() }, // ½ and five digits
        { QStringLiteral("\u216b 123 456"), QStringLiteral("123456") }, // Ⅻ is no digit
        { QStringLiteral("\uff11\uff12\uff13456"), QString() }, // full-width digits
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.field.toStdString());
        // The error flag and the code are cleared so that a result left by the previous case
        // cannot make this one pass.
        model->setShowsError(false);
        model->setSessionCode(QString());
        model->promptForSessionCode();
        model->alerts()->answer(0, c.field);
        drainEvents();
        EXPECT_EQ(model->sessionCode(), c.joined);
        EXPECT_EQ(model->showsError(), c.joined.isEmpty());
        // An accepted code starts a join that keeps the model busy. The loop lets it end before
        // the next prompt, so two cases do not overlap.
        waitUntil([&] { return !model->isBusy(); });
    }
}

// --- listing order --------------------------------------------------------------------------------

TEST(ListingOrder, FoldersFirstThenNamesAsTheFileManagerOrdersThem)
{
    const auto entry = [](const char* name, bool folder) {
        RemoteFileEntryPayload e;
        e.name = QString::fromLatin1(name);
        e.fullPath = QStringLiteral("C:\\") + e.name;
        e.isDirectory = folder;
        return e;
    };
    // The folder Z comes first although its name sorts last. Among the files case is ignored and
    // digits compare as numbers, so 9 comes before 10. The names b9.txt and B9.txt then count as
    // equal and stay in the order they were given.
    const QList<RemoteFileEntryPayload> sorted = sortedRemoteEntries({ entry("b10.txt", false),
        entry("b9.txt", false), entry("Z", true), entry("a", false), entry("B9.txt", false) });
    QStringList names;
    for (const auto& e : sorted)
        names.append(e.name);
    EXPECT_EQ(names, (QStringList { "Z", "a", "b9.txt", "B9.txt", "b10.txt" }))
        << "equal names keep their order";
}

} // namespace
} // namespace parlor::test
