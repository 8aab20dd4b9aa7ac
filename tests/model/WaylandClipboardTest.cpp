// The shared clipboard on a Wayland desktop (a headless sway of its own) against the test peer:
// there the compositor refuses a program's copy whose input serial is older than the current
// copy's, so another program's copy since the viewer's last input makes it refuse the agent's
// text. This sway refuses without a word (it cancels nothing): Qt would go on showing the agent's
// text as held while other programs paste the older copy, and hide every later copy behind it.
#include "model/ModelPeerFixture.h"

#include "connection/LogCapture.h"

#include <gtest/gtest.h>

#include <QClipboard>
#include <QGuiApplication>
#include <QPainter>
#include <QProcess>
#include <QRasterWindow>

namespace parlor::test
{
namespace
{

class PlainWindow : public QRasterWindow
{
public:
    bool pointerInside = false;
    int keyPresses = 0;

protected:
    void paintEvent(QPaintEvent*) override { QPainter(this).fillRect(QRect(QPoint(), size()), Qt::darkCyan); }
    bool event(QEvent* event) override
    {
        if (event->type() == QEvent::Enter || event->type() == QEvent::Leave)
            pointerInside = event->type() == QEvent::Enter;
        if (event->type() == QEvent::KeyPress)
            ++keyPresses;
        return QRasterWindow::event(event);
    }
};

class WaylandClipboardTest : public ModelPeerFixture
{
protected:
    // Another program copies `text` (through the data-control protocol, with a fresh serial).
    static void copyElsewhere(const QString& text)
    {
        ASSERT_EQ(QProcess::execute(QStringLiteral("wl-copy"), { text }), 0) << "wl-copy failed";
    }
    // What another program pastes. The event loop runs meanwhile: the viewer may be the one that
    // hands the text over.
    static QString pastedElsewhere()
    {
        QProcess paste;
        paste.start(QStringLiteral("wl-paste"), { QStringLiteral("--no-newline") });
        if (!waitUntil([&] { return paste.state() == QProcess::NotRunning; })) {
            paste.kill();
            paste.waitForFinished();
            ADD_FAILURE() << "wl-paste did not finish within the wait";
        }
        return QString::fromUtf8(paste.readAllStandardOutput());
    }
    // The texts of the copies the agent received since `since`, once everything sent is in.
    QStringList receivedCopies(qint64 since)
    {
        EXPECT_TRUE(peer().sync());
        return clipboardTexts(since, { { "action", "ownership" }, { "kind", "text" } });
    }

    // A window of the program's with the keyboard focus and the pointer inside: its last input
    // comes before whatever the test does next.
    static void showFocusedWindow(PlainWindow& window)
    {
        window.resize(400, 300);
        window.show();
        ASSERT_TRUE(waitUntil([&] { return QGuiApplication::focusWindow() == &window; }))
            << "the window did not get the keyboard focus";
        // The pointer's entry, which also brings the window a serial.
        ASSERT_EQ(QProcess::execute(QStringLiteral("swaymsg"),
                      { QStringLiteral("-q"), QStringLiteral("seat"), QStringLiteral("seat0"),
                          QStringLiteral("cursor"), QStringLiteral("set"), QStringLiteral("200"),
                          QStringLiteral("150") }),
            0);
        ASSERT_TRUE(waitUntil([&] { return window.pointerInside; }))
            << "the pointer did not enter the window";
    }
    // A key typed into the focused window, once the window has it.
    static void typeKey(PlainWindow& window)
    {
        const int before = window.keyPresses;
        ASSERT_EQ(QProcess::execute(QStringLiteral("wtype"), { QStringLiteral("k") }), 0) << "wtype failed";
        ASSERT_TRUE(waitUntil([&] { return window.keyPresses > before; }))
            << "the window did not get the key";
    }
    // The agent sends its clipboard text; returns once the model has taken it.
    void agentCopies(const QString& text)
    {
        LogCapture log;
        peer().expectOk(QStringLiteral("clipboard"), { { "text", text } });
        ASSERT_TRUE(waitUntil([&] {
            return log.contains(
                QStringLiteral("CLIPBOARD"), QStringLiteral("text_received chars=%1").arg(text.size()));
        })) << "the model did not take the agent's text";
    }
    void look()
    {
        manualClock.advance(0.3);
        drainEvents();
    }

    ManualClock manualClock; // outlives the model
};

TEST_F(WaylandClipboardTest, TheAgentsTextRefusedAfterAnotherProgramsCopyIsSetAgainOnTheNextKey)
{
    ASSERT_EQ(QGuiApplication::platformName(), QStringLiteral("wayland"));
    PlainWindow window;
    ASSERT_NO_FATAL_FAILURE(showFocusedWindow(window));
    // After the window's last input event (its focus), before support.
    ASSERT_NO_FATAL_FAILURE(copyElsewhere(QStringLiteral("other program's text")));
    ASSERT_TRUE(waitUntil([] { return QGuiApplication::clipboard()->text() == u"other program's text"; }))
        << "the viewer did not see the other program's copy";

    model = world.makeModel(&manualClock, QUrl());
    signInToSupport();
    ASSERT_TRUE(waitUntil([&] { return model->clipboard()->isClipboardMonitorRunning(); }))
        << "the clipboard monitor did not start";
    look();
    const qint64 since = peer().lastSeq();
    const QString remote = QStringLiteral("copied on the remote PC");
    ASSERT_NO_FATAL_FAILURE(agentCopies(remote));
    look();
    look();
    EXPECT_EQ(pastedElsewhere().toStdString(), "other program's text")
        << "the compositor took the agent's text at once";

    ASSERT_NO_FATAL_FAILURE(typeKey(window));
    ASSERT_TRUE(waitUntil([&] { return pastedElsewhere() == remote; }))
        << "the agent's text was not set again after the key";
    look();
    ASSERT_NO_FATAL_FAILURE(copyElsewhere(QStringLiteral("sentinel")));
    ASSERT_TRUE(waitUntil([&] {
        look();
        return receivedCopies(since).contains(u"sentinel");
    })) << "the copy after the key did not reach the agent";
    // Neither the other program's older text nor the agent's own went to the agent.
    EXPECT_EQ(receivedCopies(since).join(u'|').toStdString(), "sentinel");
}

// The newest copy wins both ways. After a key, two texts of the agent's in a row are both set at
// once (the compositor's word of the first is no other program's copy). Then the user copies P
// (the agent gets it), the agent's Q cannot be set (no input since P), and the user copies R: R
// goes to the agent, and the next key leaves R on the clipboard rather than setting Q again.
TEST_F(WaylandClipboardTest, ACopyMadeWhileTheAgentsTextWaitsIsSentAndWins)
{
    ASSERT_EQ(QGuiApplication::platformName(), QStringLiteral("wayland"));
    PlainWindow window;
    ASSERT_NO_FATAL_FAILURE(showFocusedWindow(window));
    model = world.makeModel(&manualClock, QUrl());
    signInToSupport();
    ASSERT_TRUE(waitUntil([&] { return model->clipboard()->isClipboardMonitorRunning(); }))
        << "the clipboard monitor did not start";
    ASSERT_NO_FATAL_FAILURE(typeKey(window));
    look();
    const qint64 since = peer().lastSeq();
    LogCapture log;

    ASSERT_NO_FATAL_FAILURE(agentCopies(QStringLiteral("Q1 from the agent")));
    ASSERT_TRUE(waitUntil([&] { return pastedElsewhere() == u"Q1 from the agent"; }))
        << "the agent's text after a key was not set";
    ASSERT_NO_FATAL_FAILURE(agentCopies(QStringLiteral("Q2 from the agent")));
    look();
    EXPECT_EQ(pastedElsewhere().toStdString(), "Q2 from the agent")
        << "the agent's second text waited for an input";

    ASSERT_NO_FATAL_FAILURE(copyElsewhere(QStringLiteral("P")));
    ASSERT_TRUE(waitUntil([&] {
        look();
        return receivedCopies(since).contains(u"P");
    })) << "the user's first copy did not reach the agent";
    ASSERT_NO_FATAL_FAILURE(agentCopies(QStringLiteral("Q from the agent")));
    look();
    ASSERT_NO_FATAL_FAILURE(copyElsewhere(QStringLiteral("R")));
    ASSERT_TRUE(waitUntil([&] {
        look();
        return receivedCopies(since).contains(u"R");
    })) << "the copy made after the agent's text did not reach the agent: "
        << receivedCopies(since).join(u'|').toStdString();

    look();
    // Sent once each, and the agent's own texts never back.
    EXPECT_EQ(receivedCopies(since).join(u'|').toStdString(), "P|R")
        << log.messages(QStringLiteral("CLIPBOARD")).join(u'|').toStdString();

    ASSERT_NO_FATAL_FAILURE(typeKey(window));
    look();
    EXPECT_EQ(pastedElsewhere().toStdString(), "R") << "the agent's older text replaced the user's copy";
    EXPECT_EQ(QGuiApplication::clipboard()->text().toStdString(), "R");
    // The compositor may announce the current copy again with the key; nothing but R follows.
    QStringList later = receivedCopies(since).mid(2);
    later.removeAll(QStringLiteral("R"));
    EXPECT_TRUE(later.isEmpty()) << later.join(u'|').toStdString();
}

} // namespace
} // namespace parlor::test
