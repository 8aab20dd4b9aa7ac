// The model's features against the test peer over loopback: a dropped socket and its
// resume, a power action's recovery window, a recording saved into a real MP4 file, joining
// another viewer's session, the clipboard both ways, chat with read receipts, coalesced input
// and file batches. The peer checks every message the viewer sends.
#include "model/ModelPeerFixture.h"

#include "connection/LogCapture.h"
#include "connection/SessionFixture.h"
#include "model/FileBatch.h"
#include "model/InputSender.h"
#include "support/ProcessCost.h"
#include "video/MovieReader.h"

#include <gtest/gtest.h>

#include <QClipboard>
#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QRegularExpression>

#include <algorithm>

namespace parlor::test
{
namespace
{

// The picture is up too: these tests act on the remote screen.
class SessionFeaturesTest : public ModelPeerFixture
{
protected:
    static void signIn(ViewerModel& m, const QString& id, const QString& password)
    {
        ModelPeerFixture::signIn(m, id, password);
        ASSERT_TRUE(waitUntil([&] { return !m.remoteFrame().isNull(); }));
    }
    void signInToSupport()
    {
        signIn(*model, peer().demoAccount().value("id").toString(),
            peer().demoAccount().value("password").toString());
    }

    // The clipboard monitor's interval.
    static constexpr double clipboardPollSeconds = 0.3;
    // For the tests whose model runs on a clock of their own; outlives the model.
    ManualClock manualClock;
};

TEST_F(SessionFeaturesTest, DroppedSocketIsResumedUnderTheSameCode)
{
    signInToSupport();
    const QString code = model->session()->sessionCode();
    const qint64 since = peer().lastSeq();
    LogCapture log;
    peer().expectOk(QStringLiteral("drop_socket"), { { "mode", "abort" } });
    ASSERT_TRUE(waitUntil([&] { return !model->session()->isSessionConnected(); }));
    EXPECT_TRUE(model->session()->isSupportActive()) << "support is kept for the reconnect";
    EXPECT_TRUE(model->session()->isReconnecting());
    EXPECT_TRUE(model->session()->securityVerificationCode().isEmpty());

    const QJsonObject resumed = peer().waitEvent(QStringLiteral("viewer_connected"), {}, since);
    ASSERT_FALSE(resumed.isEmpty());
    const QString query = compact(resumed);
    EXPECT_TRUE(query.contains(QStringLiteral("resume"))) << query.toStdString();
    EXPECT_TRUE(query.contains(code)) << query.toStdString();

    ASSERT_TRUE(waitUntil([&] {
        return model->session()->isSessionConnected() && !model->session()->isReconnecting()
            && !model->session()->securityVerificationCode().isEmpty();
    }));
    EXPECT_EQ(model->session()->sessionCode(), code);
    EXPECT_TRUE(model->session()->isSupportActive());
    EXPECT_TRUE(waitUntil([&] { return !model->isReconnectTaskRunning(); }));
    EXPECT_TRUE(log.contains(
        QStringLiteral("SESSION_RECOVERY"), QStringLiteral("desktop_transition_reconnect attempt=1")));
}

// A file arriving when the socket drops ends at once (no card, no partial file, its name free);
// the agent, which waits for the rest, hears of it on the resumed socket.
TEST_F(SessionFeaturesTest, AFileArrivingWhenTheSocketDropsEndsAndTheAgentHearsAfterTheResume)
{
    signInToSupport();
    const qint64 since = peer().lastSeq();
    peer().expectOk(QStringLiteral("offer_file"),
        { { "name", "movie.bin" }, { "size", 20'000'000 }, { "stallAfterChunks", 4 } });
    ASSERT_FALSE(peer().waitEvent(QStringLiteral("file_offer_stalled"), {}, since).isEmpty());
    const QDir folder(model->fileTransfer()->receivedFilesFolder());
    ASSERT_TRUE(waitUntil([&] {
        return viewerMessages(QStringLiteral("file_transfer_ack"), since).size() == 4
            && model->fileTransfer()->fileTransferPresentation()
            && model->fileTransfer()->fileTransferPresentation()->progress > 0.04;
    })) << "the first chunks did not arrive";
    EXPECT_EQ(
        folder.entryList(QDir::Files | QDir::Hidden), QStringList { QStringLiteral("movie.bin.parlorpart") });

    peer().expectOk(QStringLiteral("drop_socket"), { { "mode", "abort" } });
    ASSERT_TRUE(waitUntil([&] { return !model->fileTransfer()->fileTransferPresentation(); }))
        << "the card stayed";
    EXPECT_EQ(folder.entryList(QDir::Files | QDir::Hidden), QStringList()) << "the partial file stayed";

    const QJsonObject done = peer().waitEvent(QStringLiteral("file_offer_done"), {}, since);
    EXPECT_EQ(done.value("result").toString(), QStringLiteral("failed")) << compact(done).toStdString();
    EXPECT_EQ(done.value("error").toString(), model->localized(QStringLiteral("session.connection_ended")));
    EXPECT_TRUE(model->session()->isSessionConnected());
}

TEST_F(SessionFeaturesTest, InputDuringARestartsRecoveryWindowIsNeverAnError)
{
    signInToSupport();
    qint64 since = peer().lastSeq();
    model->power()->sendPowerCommand(QStringLiteral("restart"));
    ASSERT_FALSE(
        viewerMessage(QStringLiteral("power_command"), since, { { "powerAction", "restart" } }).isEmpty());
    EXPECT_GT(model->desktopTransitionRecoveryUntil(), Clock::system().uptimeSeconds() + 170);

    // The agent goes away and comes back with new keys; input meanwhile may find no keys.
    since = peer().lastSeq();
    peer().expectOk(QStringLiteral("agent_restart"), { { "delay", 1.0 } });
    InputPayload click;
    click.eventType = QStringLiteral("mouse_down");
    click.button = QStringLiteral("left");
    click.x = 0.5;
    click.y = 0.5;
    const bool back = waitUntil([&] {
        model->input()->sendInput(click);
        return !peer().events(QStringLiteral("support_started"), {}, since).isEmpty()
            && !model->remoteFrame().isNull() && model->session()->isSupportActive();
    });
    EXPECT_TRUE(back);
    drainEvents();
    EXPECT_FALSE(model->alerts()->showsError()) << model->alerts()->errorMessage().toStdString();
}

TEST_F(SessionFeaturesTest, RecordingIsSavedAsAPlayableMovie)
{
    signInToSupport();
    qint64 since = peer().lastSeq();
    model->recording()->toggleRecording();
    ASSERT_TRUE(waitUntil([&] { return model->recording()->isRecording(); }));
    ASSERT_FALSE(viewerMessage(QStringLiteral("recording_request"), since).isEmpty());
    // Let a second or two of frames reach the recorder.
    ASSERT_TRUE(waitUntil([&] { return model->recording()->recordingElapsedSeconds() >= 2; }));

    since = peer().lastSeq();
    LogCapture log;
    // Other statuses (the remote screen showing again, a route change) may follow the save's own
    // status at any moment, so every text shown after the stop is kept.
    QStringList statusesAfterStop;
    const QObject listening; // ends the connection with the test, before the teardown's statuses
    QObject::connect(model->session(), &SessionController::statusTextChanged, &listening,
        [&] { statusesAfterStop.append(model->session()->statusText()); });
    model->recording()->toggleRecording();
    ASSERT_TRUE(waitUntil([&] { return !model->recording()->isRecording(); }));
    ASSERT_TRUE(waitUntil([&] {
        return !model->recording()->isSavingRecording() && !model->recording()->recordingSavedURL().isEmpty();
    }));
    const QJsonObject state = viewerMessage(QStringLiteral("recording_state"), since);
    ASSERT_FALSE(state.isEmpty());
    EXPECT_FALSE(
        state.value("message").toObject().value("recording").toObject().value("active").toBool(true));
    EXPECT_EQ(model->recording()->recordingElapsedSeconds(), 0);
    EXPECT_TRUE(statusesAfterStop.contains(model->localized(QStringLiteral("recording.saved"))))
        << statusesAfterStop.join(u'|').toStdString();

    const QString path = model->recording()->recordingSavedURL().toLocalFile();
    ASSERT_TRUE(path.startsWith(world.moviesFolder() + QStringLiteral("/Parlorvine/"))) << path.toStdString();
    EXPECT_TRUE(path.endsWith(QStringLiteral(".mp4")));
    const MovieInfo movie = readMovie(path);
    ASSERT_TRUE(movie.opened);
    EXPECT_EQ(movie.codec, QStringLiteral("h264"));
    EXPECT_EQ(QSize(movie.width, movie.height), model->remoteFrame().size());
    EXPECT_GE(movie.pts.size(), 5);
    EXPECT_FALSE(movie.images.isEmpty());

    ASSERT_TRUE(model->alerts()->isShowing());
    EXPECT_EQ(model->alerts()->currentAlert()->informativeText, path);
    model->alerts()->answer(1);
    drainEvents();
    EXPECT_TRUE(log.contains(
        QStringLiteral("RECORDING"), QStringLiteral("completion_window_closed openFolder=false")));
}

// The session's teardown stops the recording. One that is not quiet withdraws a pending request
// ("recording_cancel") or ends a running recording ("recording_state", not active) and shows the
// saved file's dialog; a quiet one tells the agent nothing and saves the file without a word.
TEST_F(SessionFeaturesTest, TheTeardownStopsTheRecordingAndOnlyALoudOneSaysSo)
{
    const struct {
        const char* name;
        bool running;
        bool quiet;
    } cases[] = { { "pending, loud", false, false }, { "pending, quiet", false, true },
        { "running, loud", true, false }, { "running, quiet", true, true } };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A new installation each time, signing in to an account nobody holds.
        model = world.makeModel(&Clock::system(), QUrl());
        peer().expectOk(
            QStringLiteral("set_login_holder"), { { "account", peer().demoAccount().value("id") } });
        QDir(world.moviesFolder()).removeRecursively();
        const PeerSetting decision(peer(), "recording_decision", c.running ? "accept" : "manual", "accept");
        ASSERT_NO_FATAL_FAILURE(signInToSupport());
        const qint64 since = peer().lastSeq();
        model->recording()->toggleRecording();
        const QJsonObject request = viewerMessage(QStringLiteral("recording_request"), since);
        ASSERT_FALSE(request.isEmpty());
        const QString requestId
            = request.value("message").toObject().value("recording").toObject().value("requestId").toString();
        if (c.running) {
            ASSERT_FALSE(viewerMessage(QStringLiteral("recording_state"), since,
                { { "recording", QJsonObject { { "requestId", requestId }, { "active", true } } } })
                             .isEmpty());
            ASSERT_TRUE(waitUntil([&] { return model->recording()->isRecording(); }));
            const qint64 frames = model->receivedVideoPacketCount();
            ASSERT_TRUE(waitUntil([&] { return model->receivedVideoPacketCount() >= frames + 3; }))
                << "awaited frames for the movie";
        } else {
            ASSERT_TRUE(model->recording()->isRecordingConsentPending());
        }

        const qint64 beforeTeardown = peer().lastSeq();
        await(model->endSessionTask(c.quiet));
        // The leave closes the socket last: everything sent before it has been read.
        ASSERT_FALSE(peer().waitEvent(QStringLiteral("viewer_closed"), {}, beforeTeardown).isEmpty());
        const QJsonArray cancels = viewerMessages(QStringLiteral("recording_cancel"), beforeTeardown);
        const QJsonArray states = viewerMessages(QStringLiteral("recording_state"), beforeTeardown);
        EXPECT_EQ(cancels.size(), !c.quiet && !c.running ? 1 : 0);
        EXPECT_EQ(states.size(), !c.quiet && c.running ? 1 : 0);
        for (const QJsonArray& sent : { cancels, states }) {
            for (const auto& event : sent) {
                const QJsonObject recording
                    = event.toObject().value("message").toObject().value("recording").toObject();
                EXPECT_EQ(recording.value("requestId").toString(), requestId);
                EXPECT_FALSE(recording.value("active").toBool(true));
                EXPECT_TRUE(event.toObject().value("sealed").toBool());
            }
        }
        EXPECT_FALSE(model->recording()->isRecording());
        EXPECT_FALSE(model->recording()->isRecordingConsentPending());
        EXPECT_FALSE(model->recording()->isSavingRecording());

        const QStringList movies = QDir(world.moviesFolder() + QStringLiteral("/Parlorvine"))
                                       .entryList({ QStringLiteral("*.mp4") }, QDir::Files);
        EXPECT_EQ(movies.size(), c.running ? 1 : 0) << "a running recording is saved, loud or quiet";
        const bool dialog = !c.quiet && c.running;
        EXPECT_EQ(model->alerts()->isShowing(), dialog);
        if (dialog && model->alerts()->isShowing()) {
            EXPECT_EQ(model->alerts()->currentAlert()->messageText,
                model->localized(QStringLiteral("legacy.2cd12acfd93a3143")));
            EXPECT_EQ(
                QFileInfo(model->alerts()->currentAlert()->informativeText).fileName(), movies.value(0));
            EXPECT_EQ(model->recording()->recordingSavedURL().toLocalFile(),
                model->alerts()->currentAlert()->informativeText);
            model->alerts()->answer(1);
        }
        if (!dialog) {
            EXPECT_TRUE(model->recording()->recordingSavedURL().isEmpty());
        }
        drainEvents();
    }
}

// A secure-attention switch takes the remote desktop, and often the connection, away for a
// while: a "cad" whose send fails inside its 45 s window is that switch, logged and not shown,
// and the viewer reconnects when the socket goes. Any other failed power send is the user's
// error. The agent asks for new keys and never gives them, so that every sealed send fails.
TEST_F(SessionFeaturesTest, AFailedSecureAttentionSendInsideItsWindowIsNoErrorAndTheViewerReconnects)
{
    model = world.makeModel(&manualClock, QUrl());
    ASSERT_NO_FATAL_FAILURE(signInToSupport());
    LogCapture log;
    const QString keyUnavailable = model->localized(QStringLiteral("e2ee.key_unavailable"));
    {
        const PeerSetting silentAgent(peer(), "e2ee_answer", "none", "normal");
        const qint64 since = peer().lastSeq();
        peer().expectOk(QStringLiteral("rekey"));
        ASSERT_FALSE(peer().waitEvent(QStringLiteral("e2ee_hello"), {}, since).isEmpty())
            << "the viewer did not start the handshake over";

        model->power()->sendPowerCommand(QStringLiteral("shutdown"));
        ASSERT_TRUE(waitUntil([&] { return model->alerts()->showsError(); }))
            << "awaited the failed shutdown's error";
        EXPECT_EQ(model->alerts()->errorMessage(), keyUnavailable);
        model->alerts()->setShowsError(false);

        model->power()->sendPowerCommand(QStringLiteral("cad"));
        ASSERT_TRUE(waitUntil([&] {
            return log.contains(QStringLiteral("SESSION_RECOVERY"),
                QStringLiteral("cad_send_interrupted error=") + keyUnavailable);
        })) << "awaited the interrupted send in the log\n"
            << log.messages(QStringLiteral("SESSION_RECOVERY")).join(u'\n').toStdString();
        drainEvents();
        EXPECT_FALSE(model->alerts()->showsError()) << model->alerts()->errorMessage().toStdString();
        EXPECT_EQ(model->session()->statusText(),
            model->localized(QStringLiteral("power.switching_secure_screen")));
        EXPECT_GT(model->desktopTransitionRecoveryUntil(), manualClock.uptimeSeconds() + 44);
        EXPECT_TRUE(
            peer().events(QStringLiteral("viewer_message"), { { "type", "power_command" } }, since).isEmpty())
            << "a power command left without keys";
    }

    // The switch cuts the socket: the viewer comes back to the same session, still without an error.
    const qint64 beforeLoss = peer().lastSeq();
    peer().expectOk(QStringLiteral("drop_socket"), { { "mode", "abort" } });
    ASSERT_TRUE(waitUntil([&] { return !model->session()->isSessionConnected(); })) << "awaited the loss";
    EXPECT_TRUE(model->session()->isReconnecting());
    const QString code = model->session()->sessionCode();
    // The reconnect logs its attempt as it starts its first pause: only then does the clock's
    // step end that pause.
    ASSERT_TRUE(waitUntil([&] {
        return log.contains(
            QStringLiteral("SESSION_RECOVERY"), QStringLiteral("desktop_transition_reconnect attempt=1"));
    })) << "awaited the reconnect's first attempt";
    manualClock.advance(0.25); // the reconnect's first pause
    EXPECT_FALSE(
        peer().waitEvent(QStringLiteral("session_resumed"), { { "session", code } }, beforeLoss).isEmpty())
        << "the viewer did not resume the session";
    ASSERT_TRUE(waitUntil([&] {
        return model->session()->isSessionConnected()
            && !model->session()->securityVerificationCode().isEmpty();
    })) << "awaited the resumed session with its keys";
    EXPECT_TRUE(model->session()->isSupportActive());
    EXPECT_TRUE(log.contains(
        QStringLiteral("SESSION_RECOVERY"), QStringLiteral("desktop_transition_reconnect attempt=1")));
    EXPECT_FALSE(model->alerts()->showsError()) << model->alerts()->errorMessage().toStdString();
}

TEST_F(SessionFeaturesTest, JoiningAnotherSessionEndsTheOwnOneAndJoinsAsParticipant)
{
    signInToSupport();
    const QString hostCode = model->session()->sessionCode();
    model->session()->toggleParticipantJoin();
    ASSERT_TRUE(waitUntil([&] { return model->session()->participantJoinEnabled(); }));

    const QString secondId = QStringLiteral("second@parlorvine.test");
    const QString secondPassword = QStringLiteral("Second-viewer-2024");
    peer().command(
        QStringLiteral("add_account"), { { "account", secondId }, { "password", secondPassword } });
    peer().expectOk(QStringLiteral("set_login_holder"), { { "account", secondId } });
    ModelWorld otherWorld;
    other = otherWorld.makeModel(&Clock::system(), QUrl());
    signIn(*other, secondId, secondPassword);
    const QString ownCode = other->session()->sessionCode();
    ASSERT_NE(ownCode, hostCode);

    const qint64 since = peer().lastSeq();
    other->promptForSessionCode();
    ASSERT_TRUE(other->alerts()->isShowing());
    other->alerts()->answer(0, hostCode.left(2) + u'-' + hostCode.mid(2, 2) + u'-' + hostCode.right(2));
    ASSERT_TRUE(waitUntil([&] { return model->session()->showsParticipantJoinRequest(); }));
    EXPECT_EQ(other->session()->sessionCode(), hostCode);
    model->session()->answerParticipantJoinRequest(true);
    ASSERT_TRUE(waitUntil(
        [&] { return other->session()->isSupportActive() && other->session()->joinedAsParticipant(); }));
    EXPECT_TRUE(waitUntil([&] { return model->session()->participantCount() == 2; }));

    // The sole viewer of the old session ended it for everyone; the new socket asked to join.
    EXPECT_FALSE(
        viewerMessage(QStringLiteral("session_end"), since, { { "sessionCode", ownCode } }).isEmpty());
    const QJsonObject joined = peer().waitEvent(QStringLiteral("viewer_connected"), {}, since);
    const QString query = compact(joined);
    EXPECT_TRUE(query.contains(QStringLiteral("join"))) << query.toStdString();
    EXPECT_TRUE(query.contains(hostCode));
}

// A join with a code that no session has: the viewer closes the socket it opened for it, says
// that the code was not found, and is back on the signed-in screen without a code.
TEST_F(SessionFeaturesTest, JoiningWithAnUnknownCodeSaysSoAndGoesBack)
{
    signInToSupport();
    const QString unknown
        = model->session()->sessionCode() == u"123456" ? QStringLiteral("654321") : QStringLiteral("123456");
    const qint64 since = peer().lastSeq();
    model->promptForSessionCode();
    ASSERT_TRUE(model->alerts()->isShowing());
    model->alerts()->answer(0, unknown);
    const QJsonObject joined = peer().waitEvent(QStringLiteral("viewer_connected"), {}, since);
    ASSERT_TRUE(compact(joined).contains(unknown)) << compact(joined).toStdString();
    EXPECT_FALSE(peer()
                     .waitEvent(QStringLiteral("viewer_closed"),
                         { { "viewer", joined.value("viewer") }, { "code", 1000 } }, since)
                     .isEmpty())
        << "the socket of the failed join stayed open";
    ASSERT_TRUE(waitUntil([&] {
        return !model->session()->isSessionConnected() && model->session()->sessionCode().isEmpty()
            && !model->isBusy();
    })) << "still on the code "
        << model->session()->sessionCode().toStdString();
    EXPECT_EQ(model->session()->statusText(),
        Localization::format(model->localized(QStringLiteral("session.join_code_not_found")),
            { unknown.left(3) + u' ' + unknown.mid(3) }));
    EXPECT_FALSE(model->session()->isSessionEnded());
    EXPECT_FALSE(model->session()->isSupportActive());
    EXPECT_TRUE(model->signIn()->isAuthenticated());
}

// On a manual clock, so that each look of the clipboard monitor (every 0.3 s) is a step of the
// test: the look that would send the written text back comes before the next copy is sent.
TEST_F(SessionFeaturesTest, ClipboardTextTravelsBothWays)
{
    model = world.makeModel(&manualClock, QUrl());
    signInToSupport();
    ASSERT_TRUE(waitUntil([&] { return model->clipboard()->isClipboardMonitorRunning(); }));
    const auto look = [&] {
        manualClock.advance(clipboardPollSeconds);
        drainEvents();
    };
    const auto ownership = QJsonObject { { "clipboard", QJsonObject { { "action", "ownership" } } } };
    const qint64 since = peer().lastSeq();
    const QString copied = QStringLiteral("copied on the viewer: \u00fcber \u2713");
    QGuiApplication::clipboard()->setText(copied);
    look();
    const QJsonObject sent = viewerMessage(QStringLiteral("clipboard"), since, ownership);
    ASSERT_FALSE(sent.isEmpty());
    EXPECT_TRUE(sent.value("sealed").toBool());
    EXPECT_EQ(
        sent.value("message").toObject().value("clipboard").toObject().value("text").toString(), copied);
    EXPECT_EQ(peer().expectOk(QStringLiteral("desktop")).value("clipboard").toString(), copied);

    const QString remote = QStringLiteral("copied on the remote PC");
    peer().expectOk(QStringLiteral("clipboard"), { { "text", remote } });
    ASSERT_TRUE(waitUntil([&] { return QGuiApplication::clipboard()->text() == remote; }));
    // The written text is not sent back: the monitor looks once, then a new copy is made and
    // sent by the next look; the agent hears only that one.
    const qint64 after = peer().lastSeq();
    look();
    const QString next = QStringLiteral("copied again on the viewer");
    QGuiApplication::clipboard()->setText(next);
    look();
    ASSERT_FALSE(viewerMessage(QStringLiteral("clipboard"), after,
        { { "clipboard", QJsonObject { { "action", "ownership" }, { "text", next } } } })
                     .isEmpty())
        << "the next copy was not sent";
    EXPECT_EQ(clipboardFields("text", after, ownership.value("clipboard").toObject()), QStringList { next });
}

// What the agent receives of the viewer's clipboard, look by look of the monitor: nothing of the
// text copied before support, each copy once (the same text copied again goes again), text of up
// to 4 MiB whole and longer text not at all, and nothing of the text the agent itself put there.
TEST_F(SessionFeaturesTest, TheAgentReceivesEachCopyOnceAndNothingElse)
{
    QGuiApplication::clipboard()->setText(QStringLiteral("copied before support"));
    model = world.makeModel(&manualClock, QUrl());
    qint64 since = peer().lastSeq();
    signInToSupport();
    ASSERT_TRUE(waitUntil([&] { return model->clipboard()->isClipboardMonitorRunning(); }));
    const auto look = [&] {
        manualClock.advance(clipboardPollSeconds);
        drainEvents();
    };
    // The texts of the copies the agent received since `from`, once everything sent is in.
    const auto received = [&](qint64 from) {
        EXPECT_TRUE(peer().sync());
        return clipboardFields("text", from, QJsonObject { { "action", "ownership" }, { "kind", "text" } });
    };
    look();
    look();
    EXPECT_EQ(received(since), QStringList()) << "text from before support went";

    since = peer().lastSeq();
    QGuiApplication::clipboard()->setText(QStringLiteral("hello"));
    look();
    look();
    QGuiApplication::clipboard()->setText(QStringLiteral("hello"));
    look();
    EXPECT_EQ(received(since), (QStringList { QStringLiteral("hello"), QStringLiteral("hello") }));

    const qsizetype limit = 4 * 1024 * 1024;
    const struct {
        const char* name;
        QString text;
        bool sent;
        QString line;
    } cases[] = {
        { "at the limit", QString(limit, u'a'), true, QStringLiteral("text_sent chars=4194304") },
        { "one more", QString(limit + 1, u'a'), false,
            QStringLiteral("text_skipped_too_large chars=4194305 utf8Bytes=4194305") },
        // Fewer characters than the limit, more UTF-8 bytes.
        { "more bytes", QString(limit / 2 + 1, QChar(0x00e9)), false,
            QStringLiteral("text_skipped_too_large chars=2097153 utf8Bytes=4194306") },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        since = peer().lastSeq();
        LogCapture log;
        QGuiApplication::clipboard()->setText(c.text);
        look();
        const QStringList texts = received(since);
        ASSERT_EQ(texts.size(), c.sent ? 1 : 0);
        if (c.sent)
            EXPECT_TRUE(texts.first() == c.text) << "the agent got " << texts.first().size() << " characters";
        EXPECT_EQ(log.messages(QStringLiteral("CLIPBOARD")), QStringList { c.line });
    }

    since = peer().lastSeq();
    const QString remote = QStringLiteral("from the remote PC");
    peer().expectOk(QStringLiteral("clipboard"), { { "text", remote } });
    ASSERT_TRUE(waitUntil([&] { return QGuiApplication::clipboard()->text() == remote; }));
    look();
    look();
    EXPECT_EQ(received(since), QStringList()) << "the agent's own text went back";
}

TEST_F(SessionFeaturesTest, ChatLinesGetReadReceiptsBothWays)
{
    signInToSupport();
    const QJsonObject sent
        = peer().expectOk(QStringLiteral("chat"), { { "text", "  Hello from the PC\r\n" } });
    const QString remoteId = sent.value("messageId").toString();
    ASSERT_TRUE(waitUntil([&] { return !model->chat()->chatMessages().isEmpty(); }));
    EXPECT_EQ(model->chat()->chatMessages().last().id, remoteId);
    EXPECT_EQ(model->chat()->chatMessages().last().text, QStringLiteral("Hello from the PC"));
    EXPECT_EQ(model->chat()->unreadChatCount(), 1);

    qint64 since = peer().lastSeq();
    model->chat()->openChatPanel();
    const QJsonObject receipt = viewerMessage(QStringLiteral("clipboard"), since,
        { { "clipboard", QJsonObject { { "action", "session_chat_read" }, { "changeId", remoteId } } } });
    ASSERT_FALSE(receipt.isEmpty());
    EXPECT_TRUE(receipt.value("sealed").toBool());

    since = peer().lastSeq();
    model->chat()->sendChatMessage(QStringLiteral("Hello from the viewer"));
    const QString ownId = model->chat()->chatMessages().last().id;
    ASSERT_FALSE(viewerMessage(QStringLiteral("clipboard"), since,
        { { "clipboard", QJsonObject { { "action", "session_chat" }, { "changeId", ownId } } } })
                     .isEmpty());
    QJsonObject read { { "action", "session_chat_read" }, { "kind", "client" }, { "changeId", ownId },
        { "batchId", "" }, { "displayName", "" }, { "itemCount", 0 }, { "containsDirectory", false } };
    peer().expectOk(QStringLiteral("send"),
        { { "message", QJsonObject { { "type", "clipboard" }, { "clipboard", read } } } });
    ASSERT_TRUE(waitUntil([&] {
        for (const SessionChatMessage& line : model->chat()->chatMessages()) {
            if (line.id == ownId)
                return line.isRead;
        }
        return false;
    }));
}

// A flood of chat lines from the far side, each logged and answered with a receipt that is
// logged too, runs through far more lines than the log holds: the report still says how the
// user signed in and how the session began, and how many lines gave way.
TEST_F(SessionFeaturesTest, AChatFloodLeavesTheSignInAndTheSessionsStartInTheReport)
{
    constexpr int sent = 3000;
    signInToSupport();
    model->chat()->openChatPanel();
    const QJsonObject line { { "action", "session_chat" }, { "kind", "client" }, { "changeId", "flood" },
        { "batchId", "" }, { "text", "flood" }, { "displayName", "PC" }, { "itemCount", 0 },
        { "containsDirectory", false } };
    peer().expectOk(QStringLiteral("send"),
        { { "message", QJsonObject { { "type", "clipboard" }, { "clipboard", line } } }, { "count", sent } });
    peer().expectOk(QStringLiteral("chat"), { { "text", "after the flood" } });
    ASSERT_TRUE(waitUntil(
        [&] {
            const auto& lines = model->chat()->chatMessages();
            return !lines.isEmpty() && lines.last().text == QStringLiteral("after the flood");
        },
        120'000))
        << "the line sent after the flood did not arrive within 120 s";

    const QStringList report = ViewerDiagnosticLog::shared().reportText().split(u'\n');
    const QStringList stored = report.mid(5);
    const auto count = [&](const QString& part) {
        return std::count_if(
            stored.begin(), stored.end(), [&](const QString& l) { return l.contains(part); });
    };
    EXPECT_EQ(count(QStringLiteral("|AUTH|viewer_authenticated")), 1);
    EXPECT_EQ(count(QStringLiteral("|SESSION|websocket_connected ")), 1);
    EXPECT_EQ(count(QStringLiteral("|SESSION|support_started")), 1);
    EXPECT_GE(count(QStringLiteral("|LOG|lines_dropped count=")), 1);
    // The lines and their receipts, which go out after them.
    EXPECT_GE(count(QStringLiteral("|CHAT|")), 1500) << "the newest lines are the flood's";
    EXPECT_LE(stored.size(), ViewerDiagnosticLog::maximumLineCount + 3);
    const QRegularExpression format(R"(^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z\|[A-Z0-9_]+\|)");
    for (const QString& l : stored)
        EXPECT_TRUE(format.match(l).hasMatch()) << l.toStdString();
}

// The panel opened on 5000 unread lines: the history kept the newest 500, and their receipts are
// sealed and written a few on each turn of the event loop. The main thread's longest stretch of
// work between two turns stays far under a second (sealing all 5000 at once took it for ten),
// and the agent gets one receipt for each kept line.
TEST_F(SessionFeaturesTest, OpeningThePanelOnThousandsOfUnreadLinesKeepsTheScreenDrawing)
{
    constexpr int sent = 5000;
    constexpr int kept = 500;
    signInToSupport();
    for (int i = 0; i < sent; ++i)
        model->handleClipboardPayload(ClipboardPayload { QStringLiteral("session_chat"),
            QStringLiteral("client"), QStringLiteral("u%1").arg(i), QString(),
            QStringLiteral("line %1").arg(i), QStringLiteral("Ann"), 0, false });
    EXPECT_EQ(model->chat()->chatMessages().size(), kept);
    drainEvents();

    const qint64 since = peer().lastSeq();
    double longest = 0;
    double last = threadCpuSeconds();
    QTimer turns;
    turns.setInterval(0);
    QObject::connect(&turns, &QTimer::timeout, [&] {
        const double now = threadCpuSeconds();
        longest = std::max(longest, now - last);
        last = now;
    });
    turns.start();
    model->chat()->openChatPanel();
    // Counted in the log's newest lines: far more receipts than the log keeps would push out a
    // capture's mark.
    const auto receiptsSent = [] {
        return ViewerDiagnosticLog::shared().reportText().count(
            QStringLiteral("|CHAT|read_receipt_sent id=u"));
    };
    ASSERT_TRUE(waitUntil([&] {
        // The test's own reading of the log is no work of the viewer's.
        const double reading = threadCpuSeconds();
        const bool sent = receiptsSent() >= kept;
        last += threadCpuSeconds() - reading;
        return sent;
    })) << "the receipts were not all sent";
    turns.stop();
    RecordProperty("longestStretchSeconds", std::to_string(longest));
    EXPECT_LT(longest, 1.0) << "seconds of the main thread between two turns of its event loop";

    QSet<QString> read;
    ASSERT_TRUE(waitUntil([&] {
        for (const QString& id :
            clipboardFields("changeId", since, QJsonObject { { "action", "session_chat_read" } }))
            read.insert(id);
        return read.size() >= kept;
    })) << read.size()
        << " receipts reached the agent";
    EXPECT_EQ(read.size(), kept);
    EXPECT_TRUE(read.contains(QStringLiteral("u%1").arg(sent - kept)));
    EXPECT_TRUE(read.contains(QStringLiteral("u%1").arg(sent - 1)));
    EXPECT_FALSE(read.contains(QStringLiteral("u%1").arg(sent - kept - 1))) << "a line let go was read";
}

TEST_F(SessionFeaturesTest, MouseMovesAreCoalescedAndTheLastOneArrives)
{
    signInToSupport();
    const qint64 since = peer().lastSeq();
    InputPayload move;
    move.eventType = QStringLiteral("mouse_move");
    for (int i = 1; i <= 200; ++i) {
        move.x = i / 400.0;
        move.y = i / 800.0;
        model->input()->sendInput(move);
    }
    InputPayload press = move;
    press.eventType = QStringLiteral("mouse_down");
    press.button = QStringLiteral("left");
    model->input()->sendInput(press);
    ASSERT_FALSE(viewerMessage(
        QStringLiteral("input_event"), since, { { "input", QJsonObject { { "eventType", "mouse_down" } } } })
                     .isEmpty());
    ASSERT_TRUE(waitUntil([&] { return !model->input()->inputSender().isSendingMouseMove(); }));
    drainEvents();
    const QJsonArray moves = viewerMessages(
        QStringLiteral("input_event"), since, { { "input", QJsonObject { { "eventType", "mouse_move" } } } });
    ASSERT_FALSE(moves.isEmpty());
    EXPECT_LE(moves.size(), 3) << "200 moves while the first was on its way";
    const QJsonObject last = moves.last().toObject().value("message").toObject().value("input").toObject();
    EXPECT_DOUBLE_EQ(last.value("x").toDouble(), 0.5);
    EXPECT_DOUBLE_EQ(last.value("y").toDouble(), 0.25);
}

// A file gone before its batch is sent: the status line says so in the program's words; the
// system's wording and the path go to the log only.
TEST_F(SessionFeaturesTest, AFileGoneBeforeItsBatchIsSentIsReportedInTheProgramsWords)
{
    signInToSupport();
    QTemporaryDir folder;
    const QString missing = folder.filePath(QStringLiteral("gone.txt"));
    QStringList statuses;
    const QObject listening;
    QObject::connect(model->session(), &SessionController::statusTextChanged, &listening,
        [&] { statuses.append(model->session()->statusText()); });
    model->fileTransfer()->sendPastedFiles({ QUrl::fromLocalFile(missing) });
    ASSERT_TRUE(waitUntil([&] {
        return statuses.contains(model->localized(QStringLiteral("file.send_failed")));
    })) << "statuses: "
        << statuses.join(" | ").toStdString();
    for (const QString& status : statuses)
        EXPECT_FALSE(
            status.contains(QStringLiteral("gone.txt")) || status.contains(QStringLiteral("No such")))
            << status.toStdString();
}

TEST_F(SessionFeaturesTest, FileBatchIsAnnouncedAndCommitted)
{
    signInToSupport();
    QTemporaryDir folder;
    QFile file(folder.filePath(QStringLiteral("notes.txt")));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("notes");
    file.close();
    const QList<QUrl> urls { QUrl::fromLocalFile(file.fileName()) };

    // The model's own batch: announced, sent by the transfer engine, committed.
    qint64 since = peer().lastSeq();
    QStringList statuses; // other statuses may follow this one at any moment
    const QObject listening;
    QObject::connect(model->session(), &SessionController::statusTextChanged, &listening,
        [&] { statuses.append(model->session()->statusText()); });
    model->fileTransfer()->sendPastedFiles(urls);
    const QJsonObject announced = viewerMessage(QStringLiteral("clipboard"), since,
        { { "clipboard", QJsonObject { { "action", "ownership" }, { "kind", "files" } } } });
    ASSERT_FALSE(announced.isEmpty());
    const QJsonObject payload = announced.value("message").toObject().value("clipboard").toObject();
    EXPECT_EQ(payload.value("displayName").toString(), QStringLiteral("notes.txt"));
    EXPECT_EQ(payload.value("itemCount").toInt(), 1);
    ASSERT_TRUE(waitUntil([&] {
        return statuses.contains(model->localized(QStringLiteral("file.send_completed")));
    })) << "statuses: "
        << statuses.join(" | ").toStdString();
    EXPECT_FALSE(viewerMessages(QStringLiteral("clipboard"), since,
        { { "clipboard", QJsonObject { { "action", "file_batch_commit" } } } })
                     .isEmpty());
    const QJsonArray received = peer().expectOk(QStringLiteral("received_files")).value("files").toArray();
    ASSERT_EQ(received.size(), 1);
    EXPECT_EQ(received[0].toObject().value("name").toString(), QStringLiteral("notes.txt"));
    EXPECT_EQ(received[0].toObject().value("status").toString(), QStringLiteral("received"));
    EXPECT_TRUE(received[0]
                    .toObject()
                    .value("direction")
                    .toString()
                    .startsWith(QStringLiteral("viewer_to_client_clipboard:")));

    // The same batch steps over the real connection with a transfer that succeeds: the click
    // at the drop point, the announcement and the commit reach the agent in order.
    since = peer().lastSeq();
    const QString code = model->session()->sessionCode();
    ViewerConnection& connection = model->connection();
    FileBatchRoutes routes;
    routes.sendClipboard
        = [&connection](ClipboardPayload p, QString c) { return connection.sendClipboard(c, p); };
    routes.sendInput = [&connection](InputPayload i, QString c) { return connection.sendInput(c, i); };
    routes.sendFiles = [](QList<QUrl>, bool, std::optional<QString>) -> QCoro::Task<void> { co_return; };
    const FileBatch batch = FileBatch::make(urls, QStringLiteral("drop"), QPointF(0.25, 0.5), code);
    await(runFileBatch(batch, routes));
    const QJsonObject commit = viewerMessage(QStringLiteral("clipboard"), since,
        { { "clipboard", QJsonObject { { "action", "file_batch_commit" }, { "batchId", batch.batchId } } } });
    ASSERT_FALSE(commit.isEmpty());
    const QJsonArray clicks = viewerMessages(QStringLiteral("input_event"), since);
    ASSERT_EQ(clicks.size(), 3);
    EXPECT_EQ(
        clicks[1].toObject().value("message").toObject().value("input").toObject().value("button").toString(),
        QStringLiteral("left"));
    EXPECT_LT(clicks[2].toObject().value("seq").toInteger(), commit.value("seq").toInteger());
}

} // namespace
} // namespace parlor::test
