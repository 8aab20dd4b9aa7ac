// The clipboard monitor on the real (offscreen) clipboard and the clipboard setting, without a
// service.
#include "model/ModelTestSupport.h"

#include "connection/NetworkError.h"
#include "model/ControllerTestSeams.h"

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
#include <QKeyEvent>
#include <QRegularExpression>
#include <QWindow>

#include <memory>

namespace parlor::test
{
namespace
{

// Runs the clipboard monitor of a model in support against the process's clipboard, on a clock
// that moves only when a test moves it. Each poll() lets the monitor look once: a local copy goes
// to the send, which tests replace through ClipboardTestSeam to record it or make it fail, while
// remote text comes in through handleClipboardPayload. The recorded sends and the CLIPBOARD log
// show what the monitor did. The clipboard is shared by the whole process, so SetUp puts a known
// text on it before the monitor starts.
class ClipboardMonitorTest : public GuiModelTest
{
protected:
    void SetUp() override
    {
        GuiModelTest::SetUp();
        // The known text also serves as a marker: a test that expects remote text to be ignored
        // checks that this one is still there.
        QGuiApplication::clipboard()->setText(QStringLiteral("copied before support"));
        enterSupport(*model);
        model->clipboard()->startClipboardMonitor();
        // Lets the work queued by the start run before a test replaces the send or opens its log.
        drainEvents();
    }
    void poll()
    {
        // Advancing the clock only makes the monitor's wait due. The look and the send run on the
        // event loop, so without the drain a test would check too early.
        clock.advance(0.3);
        drainEvents();
    }
    QClipboard& clipboard() { return *QGuiApplication::clipboard(); }
};

TEST_F(ClipboardMonitorTest, ACopyWhoseSendFailedIsSentAgainOnTheNextPoll)
{
    QStringList sent;
    // The first two polls use up one failure each, the third sends, and the fourth shows that a
    // copy once sent is not sent again.
    int failuresLeft = 2;
    ClipboardTestSeam::replaceSend(
        *model->clipboard(), [&](QString, ClipboardPayload payload) -> QCoro::Task<void> {
            if (failuresLeft > 0) {
                --failuresLeft;
                // The exception is kept in the task and thrown where the send is awaited, so it
                // reaches the monitor the way a dropped socket would.
                throw NetworkError(NetworkError::Code::closed, QStringLiteral("socket dropped"));
            }
            sent.append(payload.text.value_or(QString()));
            co_return;
        });
    LogCapture log;
    // The text is set once and not touched again, so the later attempts can come only from the
    // monitor still holding this copy as unsent.
    clipboard().setText(QStringLiteral("kept"));
    poll();
    poll();
    EXPECT_TRUE(sent.isEmpty());
    poll();
    poll();
    EXPECT_EQ(sent, QStringList { QStringLiteral("kept") }) << "sent once after the failures, then taken";
    const QStringList lines = log.messages(QStringLiteral("CLIPBOARD"));
    // Two failures and one success; the fourth poll logs nothing. The 4 in the last line is the
    // length of "kept".
    ASSERT_EQ(lines.size(), 3);
    EXPECT_TRUE(lines[0].startsWith(QStringLiteral("send_failed"))) << lines[0].toStdString();
    EXPECT_TRUE(lines[1].startsWith(QStringLiteral("send_failed"))) << lines[1].toStdString();
    EXPECT_EQ(lines[2], QStringLiteral("text_sent chars=4"));
}

TEST_F(ClipboardMonitorTest, RemoteTextArrivingDuringASendIsNotSentBack)
{
    QStringList sent;
    ClipboardTestSeam::replaceSend(
        *model->clipboard(), [&](QString, ClipboardPayload payload) -> QCoro::Task<void> {
            sent.append(payload.text.value_or(QString()));
            // Delivers the remote text from inside the send of "local", so the clipboard changes
            // before that send has finished. The size check makes it arrive once: if the text were
            // echoed, the echo would be recorded without starting another round.
            if (sent.size() == 1)
                model->handleClipboardPayload(ClipboardPayload { QStringLiteral("ownership"),
                    QStringLiteral("text"), QStringLiteral("c1"), QString(), QStringLiteral("remote"),
                    QStringLiteral("agent"), 0, false });
            co_return;
        });
    clipboard().setText(QStringLiteral("local"));
    // The first poll sends "local". The other two give the monitor time to take "remote" for a new
    // copy, which would add a second entry to the list.
    poll();
    poll();
    poll();
    EXPECT_EQ(clipboard().text(), QStringLiteral("remote"));
    EXPECT_EQ(sent, QStringList { QStringLiteral("local") });
}

TEST_F(ClipboardMonitorTest, AnImageSendsNothingAndIsNotLookedAtAgain)
{
    LogCapture log;
    QImage image(2, 2, QImage::Format_RGB32);
    image.fill(Qt::blue);
    // The clipboard now holds an image and no text. Two polls are made because a copy that failed
    // to send is tried again on the next one; neither may log a send or a failure.
    clipboard().setImage(image);
    poll();
    poll();
    EXPECT_TRUE(log.messages(QStringLiteral("CLIPBOARD")).isEmpty());
}

TEST_F(ClipboardMonitorTest, RemoteEmptyTextIsStillText)
{
    ClipboardPayload remote { QStringLiteral("ownership"), QStringLiteral("text"), QStringLiteral("c1"),
        QString(), QStringLiteral("from the remote PC"), QStringLiteral("agent"), 0, false };
    model->handleClipboardPayload(remote);
    EXPECT_EQ(clipboard().text(), QStringLiteral("from the remote PC"));
    // The text is present but empty, which is not the same as nullopt. It has to replace the
    // sentence written just before; had it been ignored, that sentence would still be on the
    // clipboard.
    remote.text = QString();
    model->handleClipboardPayload(remote);
    EXPECT_EQ(clipboard().text(), QString());
}

TEST_F(ClipboardMonitorTest, RemoteTextIsIgnoredWhileTheSettingIsOff)
{
    model->clipboard()->setBidirectionalClipboardEnabled(false);
    LogCapture log;
    model->handleClipboardPayload(ClipboardPayload { QStringLiteral("ownership"), QStringLiteral("text"),
        QStringLiteral("c1"), QString(), QStringLiteral("ignored"), QString(), 0, false });
    EXPECT_EQ(clipboard().text(), QStringLiteral("copied before support"));
    // The other direction: with the setting off, a local copy must not be sent either.
    clipboard().setText(QStringLiteral("local copy"));
    poll();
    // Switching the setting off is announced, and that announcement may be in the log. Any other
    // entry, such as "text_sent", would mean that one of the two texts was acted on.
    for (const QString& line : log.messages(QStringLiteral("CLIPBOARD")))
        EXPECT_TRUE(line.startsWith(QStringLiteral("setting_sent enabled=false"))) << line.toStdString();
}

TEST_F(ClipboardMonitorTest, RemoteSettingIsTrueOnlyForTrueInAnyCase)
{
    const struct {
        std::optional<QString> text;
        bool enabled;
    } cases[] = { { QStringLiteral("TRUE"), true }, { std::nullopt, false }, { QStringLiteral("True"), true },
        { QStringLiteral("yes"), false }, { QStringLiteral("1"), false }, { QStringLiteral("true"), true },
        { QString(), false } };
    // One model takes the rows in turn, so each starts from the state the last one left: the
    // missing text turns off what "TRUE" turned on, and "True" turns it on again.
    for (const auto& c : cases) {
        model->handleClipboardPayload(ClipboardPayload { QStringLiteral("sync_enabled"),
            QStringLiteral("setting"), QStringLiteral("s"), QString(), c.text, QString(), 0, false });
        EXPECT_EQ(model->clipboard()->bidirectionalClipboardEnabled(), c.enabled)
            << c.text.value_or(QStringLiteral("<none>")).toStdString();
        // The received setting has to reach three places together: the property, the running
        // monitor and the stored value, which is compared as the text "true" or "false".
        EXPECT_EQ(model->clipboard()->isClipboardMonitorRunning(), c.enabled);
        EXPECT_EQ(ModelWorld::settings().value(ViewerModel::bidirectionalClipboardKey).toString(),
            c.enabled ? QStringLiteral("true") : QStringLiteral("false"));
        EXPECT_FALSE(model->clipboard()->isClipboardSettingSyncRunning())
            << "a received setting is not announced back";
    }
}

// Under Wayland's rule a compositor refuses the remote side's text when another program took the
// clipboard since the viewer's last focus or input event; some then cancel the write, and the
// clipboard shows again the other program's older copy. A viewer with the focus sees that copy
// and does not write at all until the next input; one without the focus writes, and sets the text
// again on the next input. Each case: another program copies "other" (a copy of the user's,
// sent), the remote text arrives, the case's steps run with the monitor looking in between, a key
// goes to the viewer's window, and a last copy ("sentinel") shows that the monitor looked after
// everything before it.
TEST_F(ClipboardMonitorTest, ARefusedRemoteTextIsNotSentAndIsSetAgainOnTheNextInput)
{
    using Rule = Pasteboard::SelectionRule;
    // revert puts "other" back, as the clipboard looks after a cancelled write; copyNewer is a new
    // local copy; key is an input event in the viewer.
    enum class Step { revert, copyNewer, key };
    const struct {
        const char* name;
        Rule rule;
        // An input between the other program's copy and the remote text, which makes the viewer's
        // write acceptable under freshInputOnly.
        bool keyBeforeRemoteText;
        bool focused; // the window keeps the focus when the remote text arrives
        std::vector<Step> steps;
        QStringList sent; // besides "other" before and "sentinel" after
        QString held; // on the clipboard after the key
        // Counts only texts set later, on an input. The write made on arrival is not among them:
        // the case where that write holds expects 0.
        int setOnInput; // "text_set" and "text_set_again" lines
    } cases[] = {
        { "the other program's copy is seen: the text waits", Rule::freshInputOnly, false, true, {}, {},
            QStringLiteral("remote"), 1 },
        { "the same copy again while it waits", Rule::freshInputOnly, false, true, { Step::revert }, {},
            QStringLiteral("remote"), 1 },
        { "a later local copy wins", Rule::freshInputOnly, false, true, { Step::copyNewer },
            { QStringLiteral("newer") }, QStringLiteral("newer"), 0 },
        { "set once only", Rule::freshInputOnly, false, true, { Step::revert, Step::key, Step::revert }, {},
            QStringLiteral("other"), 1 },
        { "without the focus, cancelled: the other program's copy is back", Rule::freshInputOnly, false,
            false, { Step::revert }, {}, QStringLiteral("remote"), 1 },
        { "without the focus, refused silently: Qt still shows the write", Rule::freshInputOnly, false, false,
            {}, {}, QStringLiteral("remote"), 1 },
        { "an input after the other copy: the write holds", Rule::freshInputOnly, true, true, {}, {},
            QStringLiteral("remote"), 0 },
        { "X11 refuses nothing: the same copy again is sent", Rule::anyTime, false, true, { Step::revert },
            { QStringLiteral("other") }, QStringLiteral("other"), 0 },
    };
    // In "set once only" the remote text waits through the first revert and the key sets it, which
    // is the one entry counted. The second revert brings "other" back, and the last key must leave
    // it there, as the text is no longer waiting. "other" is not sent a second time either.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        model->clipboard()->stopClipboardMonitor();
        // The rule is changed while the monitor is stopped, so that each case runs from its start
        // under one rule.
        ClipboardTestSeam::setSelectionRule(*model->clipboard(), c.rule);
        // Held by pointer because a case without the focus destroys the window halfway through to
        // lose it.
        auto window = std::make_unique<QWindow>();
        window->show();
        window->requestActivate();
        ASSERT_TRUE(waitUntil([&] { return QGuiApplication::focusWindow() == window.get(); }))
            << "the window did not get the focus";
        // The program's other window, which takes the keys whether the first is there or not.
        QWindow other;
        const auto key = [&] {
            QKeyEvent press(QEvent::KeyPress, Qt::Key_A, Qt::NoModifier, QStringLiteral("a"));
            // sendEvent delivers the key before it returns, so the clipboard can be checked
            // straight after key() without draining events.
            QCoreApplication::sendEvent(&other, &press);
        };
        model->clipboard()->startClipboardMonitor();
        drainEvents();
        QStringList sent;
        ClipboardTestSeam::replaceSend(
            *model->clipboard(), [&](QString, ClipboardPayload payload) -> QCoro::Task<void> {
                sent.append(payload.text.value_or(QString()));
                co_return;
            });
        LogCapture log;
        // The test makes this copy itself in the role of the other program. The poll after it gets
        // the text sent, so the monitor knows it when a revert brings it back.
        clipboard().setText(QStringLiteral("other"));
        poll();
        // The position matters: the key has to come after the other copy and before the remote
        // text to count as the newer event.
        if (c.keyBeforeRemoteText)
            key();
        if (!c.focused) {
            window.reset();
            ASSERT_TRUE(waitUntil([&] { return QGuiApplication::focusWindow() == nullptr; }))
                << "the window kept the focus";
        }
        model->handleClipboardPayload(ClipboardPayload { QStringLiteral("ownership"), QStringLiteral("text"),
            QStringLiteral("c1"), QString(), QStringLiteral("remote"), QStringLiteral("agent"), 0, false });
        // Gives the monitor one look at what the remote text left on the clipboard before the
        // first step changes it.
        poll();
        for (const Step step : c.steps) {
            if (step == Step::revert)
                clipboard().setText(QStringLiteral("other"));
            else if (step == Step::copyNewer)
                clipboard().setText(QStringLiteral("newer"));
            else
                key();
            poll();
        }
        key();
        // Read before the next poll, so it shows what the key itself did and not something the
        // monitor did later.
        EXPECT_EQ(clipboard().text().toStdString(), c.held.toStdString());
        poll();
        clipboard().setText(QStringLiteral("sentinel"));
        poll();
        // The order is checked as well as the content. Where X11 refuses nothing, the list is
        // "other", "other", "sentinel", as the copy that came back counts as a new one.
        const QStringList expected
            = QStringList { QStringLiteral("other") } + c.sent + QStringList { QStringLiteral("sentinel") };
        EXPECT_EQ(sent.join(u'|').toStdString(), expected.join(u'|').toStdString());
        // The space at the end of the pattern keeps out entries whose name merely begins with
        // "text_set".
        EXPECT_EQ(log.messages(QStringLiteral("CLIPBOARD"))
                      .filter(QRegularExpression(QStringLiteral("^text_set(_again)? ")))
                      .size(),
            c.setOnInput);
    }
}

// --- input --------------------------------------------------------------------------------------

} // namespace
} // namespace parlor::test
