// The shared clipboard on a Wayland desktop (a headless sway of its own) against the test peer:
// there the compositor refuses a program's copy whose input serial is older than the current
// copy's, so another program's copy since the viewer's last input makes it refuse the agent's
// text. This sway refuses without a word (it cancels nothing): Qt goes on showing the agent's text
// as held while other programs paste the older copy.
#include "model/ModelPeerFixture.h"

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

protected:
    void paintEvent(QPaintEvent*) override { QPainter(this).fillRect(QRect(QPoint(), size()), Qt::darkCyan); }
    bool event(QEvent* event) override
    {
        if (event->type() == QEvent::Enter || event->type() == QEvent::Leave)
            pointerInside = event->type() == QEvent::Enter;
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
        QStringList texts;
        for (const auto& event : viewerMessages(QStringLiteral("clipboard"), since,
                 { { "clipboard", QJsonObject { { "action", "ownership" }, { "kind", "text" } } } }))
            texts << event.toObject()
                         .value("message")
                         .toObject()
                         .value("clipboard")
                         .toObject()
                         .value("text")
                         .toString();
        return texts;
    }

    ManualClock manualClock; // outlives the model
};

TEST_F(WaylandClipboardTest, TheAgentsTextRefusedAfterAnotherProgramsCopyIsSetAgainOnTheNextKey)
{
    ASSERT_EQ(QGuiApplication::platformName(), QStringLiteral("wayland"));
    PlainWindow window;
    window.resize(400, 300);
    window.show();
    ASSERT_TRUE(waitUntil([&] { return QGuiApplication::focusWindow() == &window; }))
        << "the window did not get the keyboard focus";
    // The pointer's entry, which also brings the window a serial, comes before the other copy too.
    ASSERT_EQ(
        QProcess::execute(QStringLiteral("swaymsg"),
            { QStringLiteral("-q"), QStringLiteral("seat"), QStringLiteral("seat0"), QStringLiteral("cursor"),
                QStringLiteral("set"), QStringLiteral("200"), QStringLiteral("150") }),
        0);
    ASSERT_TRUE(waitUntil([&] { return window.pointerInside; })) << "the pointer did not enter the window";
    // After the window's last input event (its focus), before support.
    ASSERT_NO_FATAL_FAILURE(copyElsewhere(QStringLiteral("other program's text")));
    ASSERT_TRUE(waitUntil([] { return QGuiApplication::clipboard()->text() == u"other program's text"; }))
        << "the viewer did not see the other program's copy";

    model = world.makeModel(&manualClock, QUrl());
    signInToSupport();
    ASSERT_TRUE(waitUntil([&] { return model->clipboard()->isClipboardMonitorRunning(); }))
        << "the clipboard monitor did not start";
    const auto look = [&] {
        manualClock.advance(0.3);
        drainEvents();
    };
    look();
    const qint64 since = peer().lastSeq();
    const QString remote = QStringLiteral("copied on the remote PC");
    peer().expectOk(QStringLiteral("clipboard"), { { "text", remote } });
    ASSERT_TRUE(waitUntil([&] { return QGuiApplication::clipboard()->text() == remote; }))
        << "the agent's text did not reach the viewer's clipboard";
    look();
    look();
    EXPECT_EQ(pastedElsewhere().toStdString(), "other program's text")
        << "the compositor took the agent's text at once";

    ASSERT_EQ(QProcess::execute(QStringLiteral("wtype"), { QStringLiteral("k") }), 0) << "wtype failed";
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

} // namespace
} // namespace parlor::test
