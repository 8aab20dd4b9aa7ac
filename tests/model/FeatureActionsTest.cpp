// The toolbar's actions without a service: their guards, their local state and their texts
// (file browser, chat, error report, power, participants, new connection, clipboard setting,
// the session-code prompt), and the teardown's edge cases.
#include "ChangeRecorder.h"
#include "ModelTestSupport.h"

#include "audio/VoiceCallController.h"
#include "connection/LogCapture.h"
#include "model/MacFileTransferEngine.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace parlor::test
{
namespace
{

// Builds the model under test on the test world's services and a clock moved by hand, but with the
// process launcher and the program's own path replaced by lambdas over this fixture's fields. A
// test therefore steers a launch by assigning a field, even after the model exists, and reads back
// what was attempted. The tests mostly force a state (signed in, in support, a given code), call
// one action and compare status text, alerts, log lines or flags; where work is queued, events are
// drained or the task awaited before the result is read.
class FeatureActionsTest : public ModelTest
{
protected:
    void SetUp() override
    {
        // The replacements have to be in place before the services are moved into the model;
        // afterwards this local no longer holds them.
        ViewerModelServices services = world.services(&clock);
        services.startDetachedProcess = [this](const QString& program, const QStringList& arguments,
                                            const QString& folder, QString* error) {
            // Recorded before the outcome is decided, so a launch that fails counts as well. The
            // order is program, folder, then the arguments.
            launches << (QStringList { program, folder } + arguments);
            if (launchError.isEmpty())
                return true;
            *error = launchError;
            return false;
        };
        // Read at each call instead of copied once, so a test can clear the path later and the
        // model sees it empty.
        services.applicationExecutable = [this] { return executable; };
        model = std::make_unique<ViewerModel>(std::move(services));
    }

    QList<QStringList> launches;
    // Empty means the launch succeeds; any other text makes it fail with that text as the error.
    QString launchError;
    // The blank in the path is useful: program and folder must each arrive as one whole entry, not
    // split at the space.
    QString executable = QStringLiteral("/opt/Parlorvine Viewer/bin/parlorvine-viewer");
};

TEST_F(FeatureActionsTest, SendingFilesIsLoggedAndItsFailureShown)
{
    enterSupport(*model);
    LogCapture log;
    // An empty list must leave no trace: the first FILE line checked below is the one for three
    // files, so this call may not log a send_begin of its own.
    model->fileTransfer()->beginSendingFiles({}, false);
    // Names in a fresh folder, so no file another program left behind can make the send succeed.
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    model->fileTransfer()->beginSendingFiles(
        { QUrl::fromLocalFile(folder.filePath(QStringLiteral("a"))),
            QUrl::fromLocalFile(folder.filePath(QStringLiteral("b"))),
            QUrl::fromLocalFile(folder.filePath(QStringLiteral("folder"))) },
        false);
    drainEvents();
    const QStringList lines = log.messages(QStringLiteral("FILE"));
    ASSERT_FALSE(lines.isEmpty());
    // The count is of the names handed over, not of files that can be read: none of the three
    // exists, and the line still says 3.
    EXPECT_EQ(lines.first(), QStringLiteral("send_begin source=drop files=3"));
    EXPECT_TRUE(lines.last().startsWith(QStringLiteral("send_failed source=drop error=")));
    EXPECT_EQ(model->session()->statusText(), model->localized(QStringLiteral("file.send_failed")));
}

TEST_F(FeatureActionsTest, ChatLinesAreNormalisedBeforeTheyAreKept)
{
    enterSupport(*model);
    struct Case {
        QString typed;
        std::optional<QString> kept;
    };
    const QString long2500 = QString(2500, u'x');
    // One character, but two UTF-16 units, so a limit counted in units and one counted in
    // characters give different results for it.
    const QString face = QString::fromUtf8("\xF0\x9F\x98\x80");
    // Order matters in the padded long line: blanks go first, then the cut. Cutting first would
    // keep the leading blank among the 2000 and leave 1999 letters after trimming. In the mixed
    // case, 1999 letters and two pairs are 2001 characters; the kept 2000 take 2001 units.
    const std::vector<Case> cases {
        { QStringLiteral("\n\n\n"), std::nullopt },
        { QStringLiteral("   "), std::nullopt },
        { QStringLiteral("one\r\ntwo\rthree"), QStringLiteral("one\ntwo\nthree") },
        { QStringLiteral("  padded  \n"), QStringLiteral("padded") },
        { QStringLiteral(" ") + long2500, QString(2000, u'x') },
        // The cut counts characters like a received line's: a pair at the cut stays whole, and
        // 2000 characters outside the Basic Multilingual Plane are 4000 UTF-16 units.
        { QString(1999, u'x') + face + face, QString(1999, u'x') + face },
        { face.repeated(2001), face.repeated(2000) },
    };
    for (const Case& c : cases) {
        const qsizetype before = model->chat()->chatMessages().size();
        // The return value tells whether the line was kept, so it has to agree with the growth of
        // the list checked next.
        EXPECT_EQ(model->chat()->sendChatMessage(c.typed), c.kept.has_value())
            << c.typed.left(20).toStdString();
        if (!c.kept) {
            EXPECT_EQ(model->chat()->chatMessages().size(), before);
            continue;
        }
        ASSERT_EQ(model->chat()->chatMessages().size(), before + 1);
        EXPECT_EQ(model->chat()->chatMessages().last().text, *c.kept);
    }
    // With no viewer ID to show, the sender's name falls back to the localized role, and the line
    // still counts as local.
    model->signIn()->setViewerID(QString());
    model->chat()->sendChatMessage(QStringLiteral("who am I"));
    EXPECT_EQ(model->chat()->chatMessages().last().senderDisplayName,
        model->localized(QStringLiteral("role.agent")));
    EXPECT_TRUE(model->chat()->chatMessages().last().local);

    SessionTestSeam::setIsSupportActive(*model, false);
    const qsizetype shown = model->chat()->chatMessages().size();
    EXPECT_FALSE(model->chat()->sendChatMessage(QStringLiteral("too late"))) << "support has ended";
    EXPECT_EQ(model->chat()->chatMessages().size(), shown);
    // Outside support the panel stays closed and the status row gives the reason.
    model->chat()->openChatPanel();
    EXPECT_EQ(model->session()->statusText(), model->localized(QStringLiteral("chat.requires_connection")));
    EXPECT_FALSE(model->chat()->showsSessionChat());
}

TEST_F(FeatureActionsTest, TheRemoteSideIsNamedByItsMachineElseByTheCode)
{
    model->setRemoteMachineName(QStringLiteral("  FRONT-DESK \n"));
    EXPECT_EQ(model->remoteDisplayName(), QStringLiteral("FRONT-DESK"));
    // A name of blanks only is trimmed to nothing and counts as no name, so the label falls back
    // to the code, grouped in threes: 123456 is shown as 123 456.
    model->setRemoteMachineName(QStringLiteral("   "));
    SessionTestSeam::setSessionCode(*model, QStringLiteral("123456"));
    EXPECT_EQ(model->remoteDisplayName(),
        model->localizedFormat(QStringLiteral("session.code_label"), { QStringLiteral("123 456") }));
    // With neither a name nor a code, a fixed localized text is the last resort.
    SessionTestSeam::setSessionCode(*model, QString());
    EXPECT_EQ(model->remoteDisplayName(), model->localized(QStringLiteral("legacy.b4b7e8ee8c18094d")));
}

TEST_F(FeatureActionsTest, PowerCommandsOpenTheirRecoveryWindow)
{
    struct Case {
        const char* action;
        // Seconds from the moment of the command; 0 means that the action opens no window.
        double window;
        const char* statusAfter;
    };
    const std::vector<Case> cases { { "restart", 180, "status.power_restarting" },
        { "safe_restart", 180, "status.power_safe_mode_restart_preparing" },
        { "cad", 45, "power.switching_secure_screen" }, { "shutdown", 0, "status.power_shutting_down" } };
    enterSupport(*model);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.action);
        // Without this the deadline of the case before could pass for this one's: shutdown expects
        // 0 but follows cad, which set 45 seconds. Ending the session also ends support, hence the
        // second enterSupport.
        await(model->endSessionTask(true)); // closes any earlier window
        enterSupport(*model);
        // The clock moves only when a test advances it, so the deadline is exactly this value plus
        // the window, for example now + 180 for a restart.
        const double now = clock.uptimeSeconds();
        model->power()->sendPowerCommand(QString::fromLatin1(c.action));
        if (c.window > 0)
            EXPECT_DOUBLE_EQ(model->desktopTransitionRecoveryUntil(), now + c.window);
        else
            EXPECT_DOUBLE_EQ(model->desktopTransitionRecoveryUntil(), 0);
        drainEvents();
        EXPECT_EQ(model->session()->statusText(), model->localized(QString::fromLatin1(c.statusAfter)));
    }
    await(model->endSessionTask(true));
    model->power()->sendPowerCommand(QStringLiteral("restart")); // no support: ignored
    EXPECT_DOUBLE_EQ(model->desktopTransitionRecoveryUntil(), 0);
}

TEST_F(FeatureActionsTest, ANewConnectionStartsASecondCopyOfTheProgram)
{
    LogCapture log;
    model->openNewConnectionWindow();
    ASSERT_EQ(launches.size(), 1);
    // The working folder is the directory part of the executable's path.
    EXPECT_EQ(launches.first(),
        (QStringList {
            executable, QStringLiteral("/opt/Parlorvine Viewer/bin"), QStringLiteral("--new-connection") }));
    EXPECT_TRUE(log.contains(QStringLiteral("UI"), QStringLiteral("new_connection_window_started")));
    EXPECT_FALSE(model->alerts()->showsError());

    launchError = QStringLiteral("no such file");
    model->openNewConnectionWindow();
    EXPECT_TRUE(log.contains(
        QStringLiteral("UI"), QStringLiteral("new_connection_window_failed error=no such file")));
    EXPECT_TRUE(model->alerts()->showsError());
    EXPECT_EQ(
        model->alerts()->errorMessage(), model->localized(QStringLiteral("error.new_window_unavailable")));

    // Cleared so that the error expected below can only come from the empty path, not from the
    // failed launch before it.
    model->alerts()->setShowsError(false);
    executable.clear();
    model->openNewConnectionWindow();
    // Still the one success and the one failure: with no executable path the launcher is not
    // called at all, yet the user sees an error.
    EXPECT_EQ(launches.size(), 2);
    EXPECT_TRUE(model->alerts()->showsError());
}

TEST_F(FeatureActionsTest, TheClipboardSettingIsStoredAndAnnounced)
{
    enterSupport(*model);
    model->clipboard()->setBidirectionalClipboardEnabled(false);
    EXPECT_EQ(ModelWorld::settings().value(ViewerModel::bidirectionalClipboardKey).toString(),
        QStringLiteral("false"));
    EXPECT_FALSE(model->clipboard()->isClipboardMonitorRunning());
    // Announcing the setting runs apart from the monitor: switching the clipboard off stops the
    // monitor while the announcement is under way.
    EXPECT_TRUE(model->clipboard()->isClipboardSettingSyncRunning());
    model->clipboard()->startClipboardMonitor();
    EXPECT_FALSE(model->clipboard()->isClipboardMonitorRunning()); // off: no monitor

    model->clipboard()->setBidirectionalClipboardEnabled(true);
    EXPECT_TRUE(model->clipboard()->isClipboardMonitorRunning());
    model->clipboard()->startClipboardMonitor(); // a second start keeps the one monitor
    EXPECT_TRUE(model->clipboard()->isClipboardMonitorRunning());

    // The remote side's setting is taken, stored, and not announced back.
    ClipboardPayload remote;
    remote.action = QStringLiteral("sync_enabled");
    remote.kind = QStringLiteral("setting");
    // Upper case on purpose, here and in TRUE below: the value is compared without regard to case.
    remote.text = QStringLiteral("FALSE");
    model->handleClipboardPayload(remote);
    EXPECT_FALSE(model->clipboard()->bidirectionalClipboardEnabled());
    EXPECT_FALSE(model->clipboard()->isClipboardMonitorRunning());
    remote.text = QStringLiteral("TRUE");
    model->handleClipboardPayload(remote);
    EXPECT_TRUE(model->clipboard()->bidirectionalClipboardEnabled());
    // A setting without text counts as off. The TRUE just before makes this a real change from on
    // to off.
    remote.text.reset();
    model->handleClipboardPayload(remote);
    EXPECT_FALSE(model->clipboard()->bidirectionalClipboardEnabled());

    // With a five-character code the announcement is only cancelled.
    SessionTestSeam::setSessionCode(*model, QStringLiteral("12345"));
    model->clipboard()->syncClipboardSetting();
    EXPECT_FALSE(model->clipboard()->isClipboardSettingSyncRunning());
}

TEST_F(FeatureActionsTest, TheSessionCodePromptJoinsOnlySixDigits)
{
    // Without a sign-in the call shows no prompt.
    model->promptForSessionCode();
    EXPECT_FALSE(model->alerts()->isShowing()); // not signed in
    SignInTestSeam::setIsAuthenticated(*model, true);
    struct Case {
        const char* name;
        // Button 0 accepts the typed code, 1 cancels.
        int button;
        QString field;
        bool error;
        QString joined;
    };
    // Characters other than digits are dropped before counting: "12 3-45" leaves 12345, one short,
    // and is an error, while "1234567" is cut to 123456. The two cases that expect no code come
    // first, because the loop does not clear a code once joined.
    const std::vector<Case> cases {
        { "cancelled", 1, QStringLiteral("123456"), false, QString() },
        { "five digits", 0, QStringLiteral("12 3-45"), true, QString() },
        { "seven digits: the first six", 0, QStringLiteral("1234567"), false, QStringLiteral("123456") },
        { "six digits with a blank", 0, QStringLiteral("123 456"), false, QStringLiteral("123456") },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // An error left by the case before would otherwise be taken for this one's.
        model->alerts()->setShowsError(false);
        model->promptForSessionCode();
        ASSERT_TRUE(model->alerts()->isShowing());
        EXPECT_TRUE(model->alerts()->currentAlert()->hasTextField);
        EXPECT_EQ(model->alerts()->currentAlert()->textFieldPlaceholder, QStringLiteral("000 000"));
        model->alerts()->answer(c.button, c.field);
        drainEvents();
        EXPECT_EQ(model->alerts()->showsError(), c.error);
        if (c.error) {
            EXPECT_EQ(model->alerts()->errorMessage(),
                model->localized(QStringLiteral("session.invalid_six_digit_code")));
        }
        EXPECT_EQ(model->session()->sessionCode(), c.joined);
    }
}

TEST_F(FeatureActionsTest, ClosingWithoutSupportQuitsAtOnceAndTheEndButtonDoesNothing)
{
    SignInTestSeam::setIsAuthenticated(*model, true);
    // The argument decides whether the program quits: false leaves the terminate count at 0, true
    // raises it to 1. Neither asks a question when no support is active.
    model->confirmEndSession(false);
    EXPECT_FALSE(model->alerts()->isShowing());
    EXPECT_EQ(world.terminateCount, 0);
    model->confirmEndSession(true);
    EXPECT_FALSE(model->alerts()->isShowing());
    EXPECT_EQ(world.terminateCount, 1);
}

TEST_F(FeatureActionsTest, TheTeardownCanRunTwiceAndKeepsWhatOutlivesASession)
{
    enterSupport(*model, QStringLiteral("12345"));
    model->signIn()->setViewerID(QStringLiteral("tech"));
    SignInTestSeam::setAccessToken(*model, QStringLiteral("token"));
    SystemAudioTestSeam::setIsSystemAudioEnabled(*model->systemAudio(), true);
    EXPECT_EQ(model->currentVoiceCall(), nullptr);
    // Attached after the state is set up, so it records only what the teardown changes.
    ChangeRecorder changes(*model);
    await(model->endSessionTask(false));
    EXPECT_FALSE(
        model->systemAudio()->isSystemAudioEnabled()); // a five-character code sends no unsubscription
    ASSERT_NE(model->currentVoiceCall(), nullptr); // made to be ended, and kept
    VoiceCallController* call = model->currentVoiceCall();
    EXPECT_TRUE(model->session()->isSessionEnded());
    // The engine is reset by every teardown, also when no session is left: the count goes from 1
    // to 2.
    EXPECT_EQ(model->fileTransfer()->fileTransferEngine().resetCount(), 1);
    // Copied before the recorder is cleared. The check at the end that it is not empty shows that
    // the recorder does notice changes, without which a quiet second run would prove nothing.
    const QStringList first = changes.changes();

    changes.clear();
    await(model->endSessionTask(false));
    // The same object as after the first run: the second teardown reuses the call instead of
    // making another.
    EXPECT_EQ(model->currentVoiceCall(), call);
    EXPECT_EQ(model->fileTransfer()->fileTransferEngine().resetCount(), 2);
    // The sign-in, the ID and the token belong to the technician, not to the session, and survive
    // both runs.
    EXPECT_TRUE(model->signIn()->isAuthenticated());
    EXPECT_EQ(model->signIn()->viewerID(), QStringLiteral("tech"));
    EXPECT_EQ(model->signIn()->accessToken(), QStringLiteral("token"));
    // Nothing is left to change the second time but the status line the voice call set.
    for (const QString& property : changes.changes())
        EXPECT_EQ(property, QStringLiteral("statusText"));
    EXPECT_EQ(model->session()->statusText(), model->localized(QStringLiteral("legacy.d98adb3d86dd7902")));
    EXPECT_FALSE(first.isEmpty());
}

} // namespace
} // namespace parlor::test
