// The session model against the test peer: the whole road from sign-in to the end of a session,
// without screens, driven through the model's operations and read through its properties.
#include "ChangeRecorder.h"
#include "ModelPeerFixture.h"

#include "audio/SystemAudioPlayback.h"

#include "connection/LogCapture.h"
#include "model/Localization.h"
#include "model/OneShot.h"

#include <gtest/gtest.h>

#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>

#include <functional>
#include <vector>

namespace parlor::test
{
namespace
{

// Drives one viewer model through sessions against a test peer and checks both sides: what the
// model's properties show and which messages the peer recorded. A test usually signs in, notes
// `peer().lastSeq()`, acts, and then asks for messages after that number, so that earlier traffic
// cannot satisfy a check. Answers arrive through the event loop, so properties are polled with
// `waitUntil`. States that may come and go between two polls are collected through signal
// connections or a `ChangeRecorder`. The fixture's teardown ends a session that is still connected
// and turns violations recorded by the peer into failures, so a test can fail after its last line.
class ModelSessionTest : public ModelPeerFixture
{
protected:
    // The security code as the agent computed it for the viewer of `code`.
    QString agentSecurityCode(const QString& code)
    {
        // The peer answers with one entry per session, and the entry is found by the session code
        // the viewer shows.
        const QJsonArray codes = peer().expectOk(QStringLiteral("security_codes")).value("codes").toArray();
        // Stays empty when no entry names the session. The caller has already waited for a
        // non-empty code on the viewer's side, so a missing entry fails the comparison instead of
        // matching it.
        QString found;
        for (const auto& entry : codes) {
            // The loop does not stop at a match: if two entries name the same session, the later
            // one is returned.
            if (entry.toObject().value("session").toString() == code)
                found = entry.toObject().value("securityCode").toString();
        }
        return found;
    }

    // Why the server never heard an end for everyone: whether the viewer had a socket to send it on
    // and sent it, and what became of the sockets the server saw.
    QString endNotHeard(const LogCapture& log, qint64 since, bool connectedAtTheEnd)
    {
        // Builds only the text of a failure message, one finding per line, and checks nothing
        // itself. The log must have been capturing since before the end was chosen, or the send
        // failure looked for below would be absent from it.
        QStringList said;
        said << (connectedAtTheEnd
                ? QStringLiteral("the session was connected when the end was chosen")
                : QStringLiteral("the session was NOT connected when the end was chosen (a reconnect)"));
        // `filter` keeps the messages that contain the text anywhere, so the details logged with
        // the failure come along into the report.
        const QStringList failed
            = log.messages(QStringLiteral("SESSION")).filter(QStringLiteral("session_end_send_failed"));
        // That the message was sent is concluded from the absence of a logged send failure, not
        // from a record of the send.
        said << (failed.isEmpty()
                ? QStringLiteral("the viewer sent session_end and the server never read it")
                : QStringLiteral("the viewer could not send it: ") + failed.join(QStringLiteral("; ")));
        // The lines about receiving and reconnecting are picked from the whole log and not from
        // one category, because they show whether the socket was being replaced at that moment.
        for (const QString& line : log.lines()) {
            if (line.contains(QStringLiteral("websocket_receive"))
                || line.contains(QStringLiteral("desktop_transition_reconnect")))
                said << QStringLiteral("viewer log: ") + line;
        }
        // From the sign-in on: a socket lost before the end was chosen shows here too.
        for (const QString& event : { QStringLiteral("viewer_connected"), QStringLiteral("viewer_closed") }) {
            // The empty match takes events of this kind whatever their fields, and `compact`
            // prints each one on a single line.
            for (const auto& seen : peer().events(event, {}, startSeq()))
                said << QStringLiteral("server saw: ") + compact(seen.toObject());
        }
        // The sequence number lets a reader place the end among the numbered events of the peer.
        said << QStringLiteral("(the end was chosen after #%1)").arg(since);
        return said.join(u'\n');
    }
};

// Walks through the sign-in by hand instead of calling `signInToSupport()`, because the states in
// between are what is checked: authenticated, session code, support, security code, first frame.
// Each is awaited separately since each arrives on its own, and the order of the waits follows the
// order in which they are expected.
TEST_F(ModelSessionTest, SignInShowsTheCodeAndRunsToSupportWithTheAgentsSecurityCode)
{
    const QJsonObject account = peer().demoAccount();
    const QString id = account.value("id").toString();
    // The blanks around the ID show which copy is trimmed: the form keeps what was typed, while
    // the stored credentials hold the bare ID.
    model->signIn()->setViewerID(QStringLiteral("  ") + id + QStringLiteral(" "));
    model->signIn()->setPassword(account.value("password").toString());
    ASSERT_TRUE(model->signIn()->canLogin());
    // Capturing starts before `login()`, since the checks at the end expect the first two AUTH
    // messages to be those of this sign-in.
    LogCapture log;

    model->signIn()->login();
    ASSERT_TRUE(waitUntil([&] { return model->signIn()->isAuthenticated(); }));
    // A successful sign-in empties the password field. A failed one keeps it, which
    // `AFailedSignInShowsTheErrorAndKeepsWhatWasTyped` checks.
    EXPECT_TRUE(model->signIn()->password().isEmpty());
    EXPECT_EQ(model->signIn()->viewerID(), QStringLiteral("  ") + id + QStringLiteral(" "));
    // The store is read directly, because the form no longer holds the password that has to be
    // found there.
    const std::optional<StoredViewerCredentials> stored = await(world.credentials->load());
    ASSERT_TRUE(stored.has_value());
    EXPECT_EQ(stored->id, id);
    EXPECT_EQ(stored->password, account.value("password").toString());

    // The code comes after the authentication, and waiting for six characters also guarantees that
    // the two halves below do not overlap: "123456" is shown as "123 456".
    ASSERT_TRUE(waitUntil([&] { return model->session()->sessionCode().size() == 6; }));
    const QString code = model->session()->sessionCode();
    EXPECT_EQ(model->session()->formattedSessionCode(), code.left(3) + u' ' + code.right(3));

    ASSERT_TRUE(waitUntil([&] { return model->session()->isSupportActive(); }));
    EXPECT_TRUE(model->session()->isSessionConnected());
    // Support can be active before the security code is known, so the code needs a wait of its own
    // before it is compared with the agent's.
    ASSERT_TRUE(waitUntil([&] { return !model->session()->securityVerificationCode().isEmpty(); }));
    EXPECT_EQ(model->session()->securityVerificationCode(), agentSecurityCode(code));

    ASSERT_TRUE(waitUntil([&] { return !model->remoteFrame().isNull(); }));
    EXPECT_EQ(model->remoteFrame().size(), QSize(320, 180));
    // The status follows on the main thread with the frame's event, right behind the frame.
    EXPECT_TRUE(waitUntil([&] {
        return model->session()->statusText() == model->localized(QStringLiteral("legacy.08d7318ab10d1ae1"));
    })) << model->session()->statusText().toStdString();
    EXPECT_FALSE(model->isBusy());

    const QStringList auth = log.messages(QStringLiteral("AUTH"));
    // Fatal on purpose: with fewer than two entries the indexed reads below would go past the end
    // of the list.
    ASSERT_GE(auth.size(), 2);
    EXPECT_EQ(auth.at(0), QStringLiteral("viewer_authenticated"));
    EXPECT_EQ(auth.at(1), QStringLiteral("login_policy accessPolicy=standard"));
}

// Each toolbar feature sends its message: sealed where it carries session content, in clear
// where the server must read it, with the fields of its type. The peer checks every record.
// A keyring that does not answer until told to (a prompt for a new keyring's password that
// nobody answers yet).
class SilentCredentialStore final : public CredentialStore
{
public:
    QCoro::Task<std::optional<StoredViewerCredentials>> load() override
    {
        // Suspends until `answerAll()` and then reports that nothing is stored, so a caller gets
        // an answer but no credentials to sign in with.
        co_await waitForAnswer();
        co_return std::nullopt;
    }
    // A plain function that hands back the waiting task. The count therefore rises with the call
    // itself, and a test can see that saving was begun while its answer is still outstanding.
    QCoro::Task<void> save(QString, QString) override
    {
        ++saves;
        return waitForAnswer();
    }
    QCoro::Task<void> remove() override { return waitForAnswer(); }

    // Releases the calls made so far. A call made afterwards adds a new entry and waits for
    // another `answerAll()`.
    void answerAll()
    {
        for (const OneShot<bool>& answer : answers)
            answer.deliver(true);
    }

    int saves = 0;

private:
    // Each call waits on an answer of its own. The copy put into `answers` has to share its state
    // with the local one awaited here, because `answerAll()` delivers to the copy and that must
    // resume this coroutine.
    QCoro::Task<void> waitForAnswer()
    {
        OneShot<bool> answer;
        // Stored before the `co_await`: once suspended, the coroutine could no longer register
        // itself, and `answerAll()` would have nothing to deliver to.
        answers.push_back(answer);
        co_await answer;
    }
    std::vector<OneShot<bool>> answers;
};

// Remembering the sign-in is done after it, never before: the session opens while the keyring
// still has not answered.
TEST_F(ModelSessionTest, SignInDoesNotWaitForTheKeyring)
{
    auto keyring = std::make_shared<SilentCredentialStore>();
    // Takes the services the world provides and exchanges only the credential store, so the model
    // still talks to the same peer and settings.
    ViewerModelServices services = world.services(&Clock::system(), QUrl());
    services.credentials = keyring;
    // Replaces the model that `SetUp()` made, which has not signed in yet and so has no session to
    // end. `TearDown()` then looks after the new one.
    model = std::make_unique<ViewerModel>(services);
    model->signIn()->setRememberLogin(true);
    // This is the actual check: the helper waits for active support and a model that is no longer
    // busy, and it would time out if the sign-in waited for the unanswered save.
    signInToSupport();
    EXPECT_TRUE(model->signIn()->isAuthenticated());
    // Exactly one save was begun, so the session did not open merely because remembering was
    // skipped.
    EXPECT_EQ(keyring->saves, 1);
    // Lets the pending save run to its end while the model still exists, before the teardown
    // destroys it.
    keyring->answerAll();
    drainEvents();
}

// Runs a table of actions on one model and checks the message each sends. The order of the cases
// matters, because the state left by one is the start of the next: the pen chosen for the stroke
// is switched off by the case after it, and "stop listening" still carries the quality "maximum"
// set just before.
TEST_F(ModelSessionTest, FeatureActionsSendTheirMessages)
{
    signInToSupport();
    // `match` names only the inner fields that matter, and an empty one accepts any message of the
    // type. `sealed` is compared with how the message travelled, so moving a message between
    // sealed and clear has to be reflected here.
    struct Case {
        const char* name;
        std::function<void(ViewerModel&)> act;
        QString type;
        QJsonObject match;
        bool sealed;
    };
    // Made ahead of the table because the same ID is needed in the action, in the expected message
    // and in the check of the stroke list at the end.
    const QString strokeId = ViewerModel::newRequestId();
    const QString openStroke = ViewerModel::newRequestId();
    const std::vector<Case> cases {
        { "power command", [](ViewerModel& m) { m.power()->sendPowerCommand(QStringLiteral("shutdown")); },
            QStringLiteral("power_command"), { { "powerAction", "shutdown" } }, true },
        { "drawing stroke",
            [strokeId](ViewerModel& m) {
                // Choosing a tool switches it on, and the "begin" sent next is expected to carry
                // that tool. Choosing the same tool again, as the following case does, switches
                // drawing off and reports "mode_stopped".
                m.drawing()->chooseDrawingTool(QStringLiteral("pen"));
                m.drawing()->sendDrawingAction(QStringLiteral("begin"), strokeId, 0, 0.25, 0.5);
            },
            QStringLiteral("drawing"),
            { { "drawing",
                QJsonObject { { "action", "begin" }, { "strokeId", strokeId }, { "tool", "pen" } } } },
            true },
        { "drawing mode off", [](ViewerModel& m) { m.drawing()->chooseDrawingTool(QStringLiteral("pen")); },
            QStringLiteral("drawing"),
            { { "drawing", QJsonObject { { "action", "mode_stopped" }, { "strokeId", "" } } } }, true },
        { "drawing mode off in the middle of a stroke",
            [openStroke](ViewerModel& m) {
                // The case before left drawing off, so this choice turns the pen on and the one
                // two lines down turns it off again.
                m.drawing()->chooseDrawingTool(QStringLiteral("pen"));
                // Sets the open stroke directly, without sending a "begin". The "mode_stopped"
                // message must then name this stroke rather than an empty ID, and the stroke list
                // gains no second entry.
                DrawingTestSeam::setActiveDrawingStrokeId(*m.drawing(), openStroke);
                m.drawing()->chooseDrawingTool(QStringLiteral("pen"));
            },
            QStringLiteral("drawing"),
            { { "drawing", QJsonObject { { "action", "mode_stopped" }, { "strokeId", openStroke } } } },
            true },
        { "browse the top level", [](ViewerModel& m) { m.remoteFiles()->openRemoteFileBrowser(); },
            QStringLiteral("file_browse_request"), { { "fileBrowser", QJsonObject { { "path", "" } } } },
            true },
        { "system information", [](ViewerModel& m) { m.systemInformation()->openSystemInfo(); },
            QStringLiteral("system_info_request"), {}, true },
        { "chat line",
            [](ViewerModel& m) { m.chat()->sendChatMessage(QStringLiteral("  hello\r\nworld \n")); },
            QStringLiteral("clipboard"),
            { { "clipboard",
                QJsonObject {
                    { "action", "session_chat" }, { "kind", "viewer" }, { "text", "hello\nworld" } } } },
            true },
        { "listen to system audio", [](ViewerModel& m) { m.systemAudio()->setSystemAudioEnabled(true); },
            QStringLiteral("audio_subscribe"),
            { { "audioSubscription", QJsonObject { { "enabled", true }, { "quality", "automatic" } } } },
            true },
        { "audio quality",
            [](ViewerModel& m) { m.systemAudio()->setSystemAudioQuality(QStringLiteral("maximum")); },
            QStringLiteral("audio_subscribe"),
            { { "audioSubscription", QJsonObject { { "enabled", true }, { "quality", "maximum" } } } },
            true },
        { "stop listening", [](ViewerModel& m) { m.systemAudio()->setSystemAudioEnabled(false); },
            QStringLiteral("audio_subscribe"),
            { { "audioSubscription", QJsonObject { { "enabled", false }, { "quality", "maximum" } } } },
            true },
        { "participants allowed", [](ViewerModel& m) { m.session()->toggleParticipantJoin(); },
            QStringLiteral("viewer_join_availability"), { { "joinEnabled", true } }, false },
        { "clipboard setting off",
            [](ViewerModel& m) { m.clipboard()->setBidirectionalClipboardEnabled(false); },
            QStringLiteral("clipboard"),
            { { "clipboard",
                QJsonObject { { "action", "sync_enabled" }, { "kind", "setting" }, { "text", "false" } } } },
            true },
        { "clipboard setting on",
            [](ViewerModel& m) { m.clipboard()->setBidirectionalClipboardEnabled(true); },
            QStringLiteral("clipboard"),
            { { "clipboard",
                QJsonObject { { "action", "sync_enabled" }, { "kind", "setting" }, { "text", "true" } } } },
            true },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Taken anew for each case, because several cases share a type: without it the first
        // `audio_subscribe` or "mode_stopped" message could answer for a later case.
        const qint64 since = peer().lastSeq();
        c.act(*model);
        // Waiting here before the next action keeps the cases one after another, and the type in
        // the failure text tells which message stayed out.
        const QJsonObject event = waitViewerMessage(c.type, since, QJsonObject { { "message", c.match } });
        ASSERT_FALSE(event.isEmpty()) << "no " << c.type.toStdString();
        EXPECT_EQ(event.value("sealed").toBool(), c.sealed);
    }

    // The answers reach the model's properties.
    ASSERT_TRUE(waitUntil([&] {
        return !model->remoteFiles()->isLoadingRemoteBrowser()
            && !model->remoteFiles()->remoteBrowserEntries().isEmpty();
    }));
    EXPECT_TRUE(model->remoteFiles()->showsRemoteFileBrowser());
    ASSERT_TRUE(waitUntil([&] {
        return model->systemInformation()->systemInfo().has_value()
            && !model->systemInformation()->isLoadingSystemInfo();
    }));
    EXPECT_TRUE(model->systemInformation()->showsSystemInfo());
    // The stroke begun in the second case outlives both times drawing was switched off. Leaving
    // the mode does not clear the strokes already drawn.
    ASSERT_EQ(model->drawing()->drawingStrokes().size(), 1);
    EXPECT_EQ(model->drawing()->drawingStrokes().first().id, strokeId);
    EXPECT_FALSE(model->drawing()->isDrawingActive());
    EXPECT_TRUE(model->session()->participantJoinEnabled());
    // The quality chosen in the table is also written to the settings, not only sent to the agent.
    EXPECT_EQ(ModelWorld::settings().value(ViewerModel::systemAudioQualityKey).toString(),
        QStringLiteral("maximum"));
    ASSERT_TRUE(
        waitUntil([&] { return model->chat()->chatMessages().size() >= 2; })); // the remote user answers
    // Typed as "  hello\r\nworld \n": the outer blanks and line ends are trimmed and the inner
    // CRLF becomes a single line feed, in the viewer's own list as in the sent message.
    EXPECT_EQ(model->chat()->chatMessages().first().text, QStringLiteral("hello\nworld"));
    EXPECT_TRUE(model->chat()->chatMessages().first().local);
    EXPECT_FALSE(model->chat()->chatMessages().at(1).local);
}

// The report is sent in clear, unlike the session's content, and the form stays the model's
// concern until the peer accepts it: acceptance closes the form, ends the submitting state and
// leaves a message to show.
TEST_F(ModelSessionTest, ErrorReportIsSubmittedInClearAndItsAcceptanceShown)
{
    signInToSupport();
    model->errorReport()->openErrorReport();
    ASSERT_TRUE(model->errorReport()->showsErrorReport());
    // The blanks around the memo are there to be trimmed, since the message below is matched with
    // the bare text.
    model->errorReport()->editMemo(QStringLiteral("  screen froze  "));
    const qint64 since = peer().lastSeq();
    model->errorReport()->submitErrorReport();
    const QJsonObject event = waitViewerMessage(QStringLiteral("error_report_submit"), since,
        { { "message",
            QJsonObject { { "errorReport",
                QJsonObject { { "requestedBy", "viewer" }, { "userMemo", "screen froze" } } } } } });
    ASSERT_FALSE(event.isEmpty());
    EXPECT_FALSE(event.value("sealed").toBool());
    ASSERT_TRUE(waitUntil([&] { return model->showsReportAccepted(); }));
    EXPECT_FALSE(model->errorReport()->isSubmittingErrorReport());
    EXPECT_FALSE(model->errorReport()->showsErrorReport());
    EXPECT_FALSE(model->reportAcceptedMessage().isEmpty());
}

// Follows one request ID through the whole exchange: the request, the agent's consent, the state
// message when recording starts and the one when it stops. The ID is what lets the other side tell
// which request a state belongs to, so it must not change on the way.
TEST_F(ModelSessionTest, RecordingAsksForConsentRecordsAndSavesAMovie)
{
    signInToSupport();
    ASSERT_TRUE(waitUntil([&] { return !model->remoteFrame().isNull(); }));
    const qint64 since = peer().lastSeq();
    model->recording()->toggleRecording();
    // The request itself carries `active` false, because nothing is recorded until the agent has
    // consented.
    const QJsonObject request = waitViewerMessage(QStringLiteral("recording_request"), since,
        { { "message", QJsonObject { { "recording", QJsonObject { { "active", false } } } } } });
    ASSERT_FALSE(request.isEmpty());
    EXPECT_TRUE(request.value("sealed").toBool());
    ASSERT_TRUE(waitUntil([&] { return model->recording()->isRecording(); }));
    EXPECT_FALSE(model->recording()->isRecordingConsentPending());
    const QString requestId
        = request.value("message").toObject().value("recording").toObject().value("requestId").toString();
    // Searches from the same `since` as the request, because the state message may already have
    // been sent by the time `isRecording()` is seen.
    EXPECT_FALSE(waitViewerMessage(QStringLiteral("recording_state"), since,
        { { "message",
            QJsonObject {
                { "recording", QJsonObject { { "requestId", requestId }, { "active", true } } } } } })
                     .isEmpty());
    EXPECT_EQ(model->recording()->activeRecordingRequestId(), requestId);

    // A few frames go into the movie, then the button stops and saves it.
    const qint64 framesBefore = model->receivedVideoPacketCount();
    // Waits for five packets beyond the count read just before, so a count of 40 must reach 45.
    // This gives the movie content before it is stopped.
    ASSERT_TRUE(waitUntil([&] { return model->receivedVideoPacketCount() >= framesBefore + 5; }));
    const qint64 stopSince = peer().lastSeq();
    // Other statuses (the remote screen showing again, a route change) may follow the save's own
    // status at any moment, so every text shown after the stop is kept.
    QStringList statusesAfterStop;
    const QObject listening; // ends the connection with the test, before the teardown's statuses
    // `listening` is the context of the connection and is declared after the list the lambda
    // refers to. It is destroyed first, so no late status can be appended to a list that is gone.
    QObject::connect(model->session(), &SessionController::statusTextChanged, &listening,
        [&] { statusesAfterStop.append(model->session()->statusText()); });
    model->recording()->toggleRecording();
    // "Not saving" also holds before a save has begun, so the URL of the finished movie is
    // required as well.
    ASSERT_TRUE(waitUntil([&] {
        return !model->recording()->isSavingRecording() && !model->recording()->recordingSavedURL().isEmpty();
    }));
    EXPECT_FALSE(model->recording()->isRecording());
    EXPECT_FALSE(waitViewerMessage(QStringLiteral("recording_state"), stopSince,
        { { "message",
            QJsonObject {
                { "recording", QJsonObject { { "requestId", requestId }, { "active", false } } } } } })
                     .isEmpty());
    const QFileInfo movie(model->recording()->recordingSavedURL().toLocalFile());
    // The movie goes into a folder of its own below the world's movies folder, which keeps the
    // test out of the user's files.
    EXPECT_EQ(movie.absolutePath(), QDir(world.moviesFolder()).filePath(QStringLiteral("Parlorvine")));
    EXPECT_TRUE(movie.fileName().endsWith(QStringLiteral(".mp4")));
    EXPECT_GT(movie.size(), 0);
    EXPECT_TRUE(statusesAfterStop.contains(model->localized(QStringLiteral("recording.saved"))))
        << statusesAfterStop.join(u'|').toStdString();
}

// Lets the agent act first and checks how each kind of message shows in the model: cursor,
// monitors, chat, power status and reconnecting. The steps share one session, so the first wait
// also proves that messages are coming in at all.
TEST_F(ModelSessionTest, IncomingAgentMessagesReachTheModel)
{
    signInToSupport();
    peer().expectOk(QStringLiteral("remote_cursor"), { { "x", 0.25 }, { "y", 0.75 }, { "monitor", 0 } });
    ASSERT_TRUE(waitUntil([&] {
        // The position is optional and also carries an origin. Only one that came from the client
        // ends the wait, so a position of another origin cannot pass for the one sent above.
        return model->remoteCursorPosition()
            && model->remoteCursorPosition()->origin.compare(u"client", Qt::CaseInsensitive) == 0;
    }));
    EXPECT_DOUBLE_EQ(model->remoteCursorPosition()->x, 0.25);

    peer().expectOk(QStringLiteral("set_monitors"), { { "count", 2 } });
    ASSERT_TRUE(waitUntil([&] {
        return model->monitors()->drawingScreenInfo()
            && model->monitors()->drawingScreenInfo()->monitors.size() == 2;
    }));
    EXPECT_EQ(model->remotePlatform(), QStringLiteral("windows"));
    model->monitors()->toggleDetachedMonitorWindows();
    // One of the two monitors stays in the main window, so only the other gets a window of its
    // own: 2 monitors give a count of 1.
    EXPECT_EQ(model->monitors()->detachedMonitorCount(), 1);
    // With a single monitor left there is nothing to detach, and the extra window has to close
    // without the user asking for it.
    peer().expectOk(QStringLiteral("set_monitors"), { { "count", 1 } });
    ASSERT_TRUE(waitUntil([&] { return model->monitors()->detachedMonitorCount() == 0; }));

    peer().expectOk(QStringLiteral("chat"), { { "text", "from the remote user" } });
    // The line counts as unread because the chat panel has not been opened. Opening it below
    // resets the count and tells the agent that the chat was read.
    ASSERT_TRUE(waitUntil([&] { return model->chat()->unreadChatCount() == 1; }));
    EXPECT_EQ(model->chat()->chatMessages().last().text, QStringLiteral("from the remote user"));
    const qint64 since = peer().lastSeq();
    model->chat()->openChatPanel();
    EXPECT_EQ(model->chat()->unreadChatCount(), 0);
    EXPECT_FALSE(waitViewerMessage(QStringLiteral("clipboard"), since,
        { { "message", QJsonObject { { "clipboard", QJsonObject { { "action", "session_chat_read" } } } } } })
                     .isEmpty());

    // Other statuses (a frame shown, the route) may replace it before a poll would see it.
    QStringList statuses;
    QObject listening;
    QObject::connect(model->session(), &SessionController::statusTextChanged, &listening,
        [&] { statuses.append(model->session()->statusText()); });
    peer().expectOk(QStringLiteral("send"),
        { { "message",
            QJsonObject { { "type", "power_status" }, { "statusCode", "power_restarting" },
                { "powerAction", "restart" } } } });
    ASSERT_TRUE(waitUntil([&] {
        // Looks through the texts collected so far instead of the current one, which another
        // status may already have replaced.
        return statuses.contains(model->localized(QStringLiteral("status.power_restarting")));
    })) << statuses.join(u'|').toStdString();

    // The agent streams on, so its next frame may end the state before a poll would see it.
    bool wasReconnecting = false;
    QObject reconnecting;
    // The flag is only ever switched on here, so a reconnecting state that ends again at once is
    // still seen by the wait below.
    QObject::connect(model->session(), &SessionController::isReconnectingChanged, &reconnecting,
        [&] { wasReconnecting = wasReconnecting || model->session()->isReconnecting(); });
    peer().expectOk(QStringLiteral("peer_reconnecting"));
    ASSERT_TRUE(waitUntil([&] { return wasReconnecting; }))
        << "the model never showed the agent reconnecting";
    // The next shown frame ends the reconnecting state.
    ASSERT_TRUE(waitUntil([&] { return !model->session()->isReconnecting(); }));
}

// A stream the decoder refuses (its SPS asks for more reference frames than any level lets a
// decoder hold) leaves the picture waiting for a key frame: the agent is asked for one.
TEST_F(ModelSessionTest, AStreamTheDecoderRefusesAsksTheAgentForAKeyFrame)
{
    signInToSupport();
    ASSERT_TRUE(waitUntil([&] { return !model->remoteFrame().isNull(); }));
    // With the stream paused the agent sends no ordinary frames, so a request recorded after
    // `since` can be put down to the payload sent below.
    peer().expectOk(QStringLiteral("video"), { { "paused", true } });
    const qint64 since = peer().lastSeq();
    // An SPS of 320 x 192 with 17 reference frames, a PPS, and the start of an IDR slice.
    const QByteArray payload = QByteArray::fromHex("0000000167420028D848141990"
                                                   "0000000168CE3880"
                                                   "000000016588840021");
    // The payload is marked as a key frame, so the request cannot come from a delta frame that
    // merely lacks its key frame. It comes from the refusal.
    peer().expectOk(QStringLiteral("send_frame"),
        { { "payloadBase64", QString::fromLatin1(payload.toBase64()) }, { "keyFrame", true } });
    const QJsonObject request = waitViewerMessage(QStringLiteral("keyframe_request"), since);
    ASSERT_FALSE(request.isEmpty()) << "the agent was not asked for a key frame";
    EXPECT_TRUE(request.value("sealed").toBool());
}

// Joining has to be allowed first. A request then raises a question in the model, the answer goes
// out once and takes the question away, and the viewer count follows when the peer has let the
// second viewer in.
TEST_F(ModelSessionTest, AJoinRequestIsAnsweredAndTheViewerCountFollows)
{
    signInToSupport();
    model->session()->toggleParticipantJoin();
    ASSERT_TRUE(waitUntil([&] { return model->session()->participantJoinEnabled(); }));
    const qint64 since = peer().lastSeq();
    peer().expectOk(QStringLiteral("participant_request"), { { "name", "  Second tech " } });
    ASSERT_TRUE(waitUntil([&] { return model->session()->showsParticipantJoinRequest(); }));
    // The name was sent as "  Second tech ": it is trimmed and shown behind "ID ".
    EXPECT_EQ(model->session()->participantJoinRequester(), QStringLiteral("ID Second tech"));
    model->session()->answerParticipantJoinRequest(true);
    EXPECT_FALSE(model->session()->showsParticipantJoinRequest());
    EXPECT_FALSE(waitViewerMessage(QStringLiteral("viewer_join_decision"), since,
        { { "message", QJsonObject { { "accepted", true } } } })
                     .isEmpty());
    ASSERT_TRUE(waitUntil([&] { return model->session()->participantCount() == 2; }));
    // With a second viewer present the label of the exit button changes, in line with the end
    // alert, which then offers leaving instead of ending for everyone.
    EXPECT_EQ(
        model->session()->sessionExitLabel(), model->localized(QStringLiteral("legacy.f5dd865e9b6593d3")));
    // A second answer finds no request and sends nothing.
    const qint64 again = peer().lastSeq();
    model->session()->answerParticipantJoinRequest(true);
    // Lets queued work run first, so that a decision sent by mistake has its chance to show up
    // before its absence is checked.
    drainEvents();
    EXPECT_TRUE(peer()
                    .events(QStringLiteral("viewer_message"), { { "type", "viewer_join_decision" } }, again)
                    .isEmpty());
}

// Ending for everyone from the end button: the alert offers end, remove-client and cancel; the
// first sends "session_end" in clear, and the teardown returns the model to signed-in in its
// fixed order.
TEST_F(ModelSessionTest, EndingForEveryoneTearsTheSessionDownInItsFixedOrder)
{
    signInToSupport();
    // Give every later step of the teardown something to clear.
    model->session()->toggleParticipantJoin();
    model->systemAudio()->setSystemAudioEnabled(true);
    model->drawing()->sendDrawingAction(QStringLiteral("begin"), ViewerModel::newRequestId(), 0, 0.5, 0.5);
    model->chat()->sendChatMessage(QStringLiteral("bye"));
    model->systemInformation()->openSystemInfo();
    peer().expectOk(QStringLiteral("remote_cursor"), { { "x", 0.5 }, { "y", 0.5 }, { "monitor", 0 } });
    // Everything that arrives from outside must be present before the recorder starts. A property
    // that is already empty would not change in the teardown, and its place in the order could not
    // be checked.
    ASSERT_TRUE(waitUntil([&] {
        return model->systemInformation()->systemInfo() && model->session()->participantJoinEnabled()
            && !model->remoteFrame().isNull() && model->remoteCursorPosition()
            && model->monitors()->drawingScreenInfo();
    }));
    const QString code = model->session()->sessionCode();

    // Created after the preparation, so the changes made while filling the model are not part of
    // the record.
    ChangeRecorder changes(*model);
    LogCapture log;
    const qint64 since = peer().lastSeq();
    // The argument tells whether the program quits after the end. With false `terminateCount`
    // stays 0 below, with true it becomes 1 in the two-viewer test.
    model->confirmEndSession(false);
    ASSERT_TRUE(model->alerts()->isShowing());
    EXPECT_EQ(model->alerts()->currentAlert()->buttons.size(), 3);
    EXPECT_EQ(model->alerts()->currentAlert()->style, QStringLiteral("warning"));
    // Read before the answer, because the teardown clears the connected state and the failure
    // report needs to know how it was at the choice.
    const bool connectedAtTheEnd = model->session()->isSessionConnected();
    model->alerts()->answer(0);

    const QJsonObject end = waitViewerMessage(QStringLiteral("session_end"), since);
    ASSERT_FALSE(end.isEmpty()) << endNotHeard(log, since, connectedAtTheEnd).toStdString();
    EXPECT_FALSE(end.value("sealed").toBool());
    // The session counts as ended while the ending is still being finished, so both flags are
    // awaited before the state is read.
    ASSERT_TRUE(waitUntil(
        [&] { return model->session()->isSessionEnded() && !model->session()->isEndingSession(); }));
    EXPECT_FALSE(peer()
                     .waitEvent(QStringLiteral("viewer_closed"),
                         { { "code", 1000 }, { "reason", "viewer_leave" } }, since)
                     .isEmpty());

    EXPECT_TRUE(model->signIn()->isAuthenticated());
    EXPECT_FALSE(model->session()->isSessionConnected());
    EXPECT_FALSE(model->session()->isSupportActive());
    EXPECT_TRUE(model->session()->sessionCode().isEmpty());
    EXPECT_TRUE(model->session()->securityVerificationCode().isEmpty());
    EXPECT_FALSE(model->systemAudio()->isSystemAudioEnabled());
    // The teardown stops the sound but leaves the user's stored wish to listen, which the next
    // session starts from.
    EXPECT_TRUE(model->systemAudio()->listenSystemAudioByDefault());
    EXPECT_TRUE(model->drawing()->drawingStrokes().isEmpty());
    EXPECT_TRUE(model->chat()->chatMessages().isEmpty());
    EXPECT_TRUE(model->remoteFrame().isNull());
    EXPECT_EQ(model->session()->participantCount(), 1);
    EXPECT_EQ(model->session()->statusText(), model->localized(QStringLiteral("legacy.d98adb3d86dd7902")));
    EXPECT_EQ(world.terminateCount, 0);
    // The unsubscription went out before the socket closed.
    EXPECT_FALSE(waitViewerMessage(QStringLiteral("audio_subscribe"), since,
        { { "message", QJsonObject { { "audioSubscription", QJsonObject { { "enabled", false } } } } } })
                     .isEmpty());

    const QStringList order { QStringLiteral("isSessionConnected"), QStringLiteral("isSupportActive"),
        QStringLiteral("securityVerificationCode"), QStringLiteral("participantJoinEnabled"),
        QStringLiteral("isSystemAudioEnabled"), QStringLiteral("receivedVideoPacketCount"),
        QStringLiteral("remoteFrame"), QStringLiteral("remoteCursorPosition"), QStringLiteral("systemInfo"),
        QStringLiteral("drawingStrokes"), QStringLiteral("drawingScreenInfo"), QStringLiteral("chatMessages"),
        QStringLiteral("sessionCode"), QStringLiteral("isSessionEnded") };
    // The teardown's change of each property is its last one: frames, cursor moves and answers may
    // still change some of them while the confirmation is open.
    int previous = -1;
    // Each property's last change must lie behind that of the property before it. With indexes 4,
    // 9 and 7 the third fails, and `std::max` keeps 9 as the mark, so one misplaced property does
    // not lower the bar for the rest.
    for (const QString& property : order) {
        const int index = changes.lastIndex(property);
        EXPECT_GT(index, previous) << property.toStdString() << " out of order in "
                                   << changes.changes().join(u' ').toStdString();
        previous = std::max(previous, index);
    }
    // The closing status is set only after the session is marked as ended, so whoever reacts to
    // the ended flag may still see the older text.
    EXPECT_GT(changes.lastIndex(QStringLiteral("statusText")),
        changes.firstIndex(QStringLiteral("isSessionEnded")));
    Q_UNUSED(code);
}

// While another viewer is present, leaving must not end the session for both: the alert has two
// buttons, and the first sends "viewer_leave" and no "session_end". As the argument is true, the
// program quits afterwards.
TEST_F(ModelSessionTest, WithTwoViewersTheAlertOnlyLeavesAndQuits)
{
    signInToSupport();
    model->session()->toggleParticipantJoin();
    ASSERT_TRUE(waitUntil([&] { return model->session()->participantJoinEnabled(); }));
    peer().expectOk(QStringLiteral("participant_request"), { { "name", "helper" } });
    ASSERT_TRUE(waitUntil([&] { return model->session()->showsParticipantJoinRequest(); }));
    model->session()->answerParticipantJoinRequest(true);
    ASSERT_TRUE(waitUntil([&] { return model->session()->participantCount() == 2; }));

    // Cancelling changes nothing.
    model->confirmEndSession(true);
    ASSERT_TRUE(model->alerts()->isShowing());
    EXPECT_EQ(model->alerts()->currentAlert()->buttons.size(), 2);
    // Button 1 is cancel here. In the alert for a single viewer the same index removes the client,
    // so an index is only meaningful together with the number of buttons.
    model->alerts()->answer(1);
    drainEvents();
    EXPECT_TRUE(model->session()->isSupportActive());
    EXPECT_EQ(world.terminateCount, 0);

    const qint64 since = peer().lastSeq();
    model->confirmEndSession(true);
    model->alerts()->answer(0);
    EXPECT_FALSE(waitViewerMessage(QStringLiteral("viewer_leave"), since).isEmpty());
    // Quitting is asked for exactly once and only by the second alert, since the count was still 0
    // after the cancelled one.
    ASSERT_TRUE(waitUntil([&] { return world.terminateCount == 1; }));
    EXPECT_TRUE(model->session()->isSessionEnded());
    EXPECT_TRUE(
        peer().events(QStringLiteral("viewer_message"), { { "type", "session_end" } }, since).isEmpty());
}

// Two viewers are needed, because only then does the first button send "viewer_leave" instead of
// ending the session for everyone.
TEST_F(ModelSessionTest, LeavingWhileListeningUnsubscribesBeforeTheLeave)
{
    // The unsubscription is sealed: after "viewer_leave" the agent no longer counts this viewer
    // in, and the peer reports a sealed message of a viewer that is not in the session.
    signInToSupport();
    model->session()->toggleParticipantJoin();
    ASSERT_TRUE(waitUntil([&] { return model->session()->participantJoinEnabled(); }));
    peer().expectOk(QStringLiteral("participant_request"), { { "name", "helper" } });
    ASSERT_TRUE(waitUntil([&] { return model->session()->showsParticipantJoinRequest(); }));
    model->session()->answerParticipantJoinRequest(true);
    ASSERT_TRUE(waitUntil([&] { return model->session()->participantCount() == 2; }));
    const qint64 since = peer().lastSeq();
    model->systemAudio()->setSystemAudioEnabled(true);
    // The subscription must have reached the peer before leaving, otherwise there would be nothing
    // to unsubscribe from.
    ASSERT_FALSE(waitViewerMessage(QStringLiteral("audio_subscribe"), since,
        { { "message", QJsonObject { { "audioSubscription", QJsonObject { { "enabled", true } } } } } })
                     .isEmpty());

    model->confirmEndSession(false);
    model->alerts()->answer(0);
    const QJsonObject leave = waitViewerMessage(QStringLiteral("viewer_leave"), since);
    ASSERT_FALSE(leave.isEmpty());
    ASSERT_TRUE(waitUntil(
        [&] { return model->session()->isSessionEnded() && !model->session()->isEndingSession(); }));
    const QJsonObject unsubscribe = waitViewerMessage(QStringLiteral("audio_subscribe"), since,
        { { "message", QJsonObject { { "audioSubscription", QJsonObject { { "enabled", false } } } } } });
    ASSERT_FALSE(unsubscribe.isEmpty());
    // The peer numbers events as it records them, so the smaller number proves which message came
    // first. Searching for both from the same `since` says nothing about their order.
    EXPECT_LT(unsubscribe.value("seq").toInteger(), leave.value("seq").toInteger());
    drainEvents();
    EXPECT_FALSE(model->systemAudio()->isSystemAudioEnabled());
}

// Plays both answers on one session. The refused removal has to leave support running, or the
// second round could not start from it. The accepted one goes on to "session_end".
TEST_F(ModelSessionTest, RemovingTheClientWaitsForTheAgentsAnswer)
{
    signInToSupport();
    peer().expectOk(QStringLiteral("config"), { { "set", QJsonObject { { "client_removal", "reject" } } } });
    qint64 since = peer().lastSeq();
    model->confirmEndSession(false);
    model->alerts()->answer(1);
    EXPECT_FALSE(waitViewerMessage(QStringLiteral("client_removal_request"), since).isEmpty());
    ASSERT_TRUE(waitUntil([&] { return model->alerts()->showsError(); }));
    EXPECT_EQ(
        model->alerts()->errorMessage(), model->localized(QStringLiteral("client_removal.prepare_failed")));
    EXPECT_FALSE(model->session()->isEndingSession());
    EXPECT_TRUE(model->session()->isSupportActive());
    // The end message may follow only after the agent has agreed, so none may have been sent in
    // the refused round.
    EXPECT_TRUE(
        peer().events(QStringLiteral("viewer_message"), { { "type", "session_end" } }, since).isEmpty());

    peer().expectOk(QStringLiteral("config"), { { "set", QJsonObject { { "client_removal", "accept" } } } });
    // Closes the first round's error, so that the last check speaks for the second round alone.
    model->alerts()->setShowsError(false);
    since = peer().lastSeq();
    model->confirmEndSession(false);
    model->alerts()->answer(1);
    EXPECT_FALSE(waitViewerMessage(QStringLiteral("session_end"), since).isEmpty());
    ASSERT_TRUE(waitUntil([&] { return model->session()->isSessionEnded(); }));
    EXPECT_FALSE(model->alerts()->showsError());
}

// The server's end keeps the drawing and the sound of the session on the signed-in screen; the
// next session (possibly with another computer) starts without them.
TEST_F(ModelSessionTest, ServerSessionEndKeepsDrawingUntilTheNextSupportStarts)
{
    signInToSupport();
    model->systemAudio()->setSystemAudioEnabled(true);
    model->drawing()->sendDrawingAction(QStringLiteral("begin"), ViewerModel::newRequestId(), 0, 0.5, 0.5);
    ASSERT_EQ(model->drawing()->drawingStrokes().size(), 1);
    const SystemAudioPlayer* firstPlayer = model->systemAudio()->systemAudioPlayback();
    ASSERT_NE(firstPlayer, nullptr);

    // Starts recording before the peer ends the session, because the first change of `isBusy` is
    // part of what is checked.
    ChangeRecorder changes(*model);
    peer().expectOk(QStringLiteral("end_session"));
    ASSERT_TRUE(waitUntil([&] { return model->session()->isSessionEnded() && !model->isBusy(); }));
    // Busy from the notice until the connection has left the session, which ends after the
    // synchronous part of the teardown.
    EXPECT_LT(
        changes.firstIndex(QStringLiteral("isBusy")), changes.firstIndex(QStringLiteral("isSessionEnded")));
    // Together with the check above this brackets the end: `isBusy` changes, `isSessionEnded`
    // changes, `isBusy` changes again. Comparing the first and the last change leaves room for
    // others in between.
    EXPECT_GT(
        changes.lastIndex(QStringLiteral("isBusy")), changes.firstIndex(QStringLiteral("isSessionEnded")));
    EXPECT_FALSE(model->session()->isSupportActive());
    EXPECT_FALSE(model->session()->isSessionConnected());
    EXPECT_TRUE(model->session()->sessionCode().isEmpty());
    // An end chosen by the viewer clears the strokes and stops the sound. The server's end leaves
    // both, so they must be cleared when the next support starts.
    EXPECT_EQ(model->drawing()->drawingStrokes().size(), 1);
    EXPECT_TRUE(model->systemAudio()->isSystemAudioEnabled());
    EXPECT_EQ(model->session()->statusText(), model->localized(QStringLiteral("legacy.d98adb3d86dd7902")));

    // Opens the next session from the existing sign-in, without another `login()`.
    model->connectToSession(false);
    ASSERT_TRUE(waitUntil([&] { return model->session()->isSupportActive() && !model->isBusy(); }));
    EXPECT_FALSE(model->session()->isSessionEnded());
    EXPECT_TRUE(model->drawing()->drawingStrokes().isEmpty());
    // The IDs of handled drawing messages and the author ID belong to the old session. If kept,
    // they would be applied to the strokes of the new one.
    EXPECT_TRUE(model->drawing()->processedDrawingMessageIds().isEmpty());
    EXPECT_FALSE(model->drawing()->assignedLocalDrawingAuthorId().has_value());
    // Listening is the stored default, so it starts again, with a player of the new session.
    EXPECT_TRUE(model->systemAudio()->isSystemAudioEnabled());
    EXPECT_NE(model->systemAudio()->systemAudioPlayback(), nullptr);
}

// The expiry is reported by the peer and not chosen by the viewer, yet it has to lead to the same
// result: disconnected, no session code left and no longer busy.
TEST_F(ModelSessionTest, AnExpiredCodeTearsTheSessionDown)
{
    signInToSupport();
    peer().expectOk(QStringLiteral("expire_code"));
    ASSERT_TRUE(waitUntil([&] { return model->session()->isSessionEnded() && !model->isBusy(); }));
    EXPECT_FALSE(model->session()->isSessionConnected());
    EXPECT_TRUE(model->session()->sessionCode().isEmpty());
}

// Loses the socket without any notice of an end. The model must treat this as an interruption:
// support stays active and the session code is kept, while the security code disappears and has to
// be obtained again on the new socket.
TEST_F(ModelSessionTest, ALostSocketDuringSupportReconnectsToTheSameSession)
{
    signInToSupport();
    const QString code = model->session()->sessionCode();
    LogCapture log;
    const qint64 since = peer().lastSeq();
    peer().expectOk(QStringLiteral("drop_socket"), { { "mode", "abort" } });
    ASSERT_TRUE(waitUntil([&] { return !model->session()->isSessionConnected(); }));
    EXPECT_TRUE(model->session()->isReconnecting());
    EXPECT_TRUE(model->session()->isSupportActive());
    EXPECT_TRUE(model->session()->securityVerificationCode().isEmpty());

    EXPECT_FALSE(peer().waitEvent(QStringLiteral("viewer_connected"), {}, since).isEmpty());
    // The socket may be open while the reconnect task is still finishing, so the later checks wait
    // for both.
    ASSERT_TRUE(waitUntil(
        [&] { return model->session()->isSessionConnected() && !model->isReconnectTaskRunning(); }));
    EXPECT_EQ(model->session()->sessionCode(), code);
    // The security code and the end of the reconnecting state follow the connection, so being
    // connected is not yet enough to read them.
    ASSERT_TRUE(waitUntil([&] {
        return !model->session()->securityVerificationCode().isEmpty() && !model->session()->isReconnecting();
    }));
    // The attempt number shows that the first try already succeeded, and capturing had to begin
    // before the socket was dropped for the entry to be found.
    EXPECT_TRUE(log.contains(
        QStringLiteral("SESSION_RECOVERY"), QStringLiteral("desktop_transition_reconnect attempt=1")));
}

// The service refuses the first two resumed sockets. The model is reported connected once,
// when a socket opened; until then the status line shows the loss, the remote PC coming back,
// then why the server turns the viewer down, kept through the second refusal; and the agent hears
// the clipboard setting as it is now on the resumed socket.
TEST_F(ModelSessionTest, AReconnectIsConnectedOnlyWhenItsSocketOpensAndAnnouncesTheClipboardSetting)
{
    signInToSupport();
    qint64 since = peer().lastSeq();
    // Switched off before the loss and awaited, so the setting differs from the "true" that a
    // forgotten announcement would leave in place, and this message lies before the `since` taken
    // next.
    model->clipboard()->setBidirectionalClipboardEnabled(false);
    ASSERT_FALSE(viewerMessage(QStringLiteral("clipboard"), since,
        { { "clipboard", QJsonObject { { "action", "sync_enabled" }, { "text", "false" } } } })
                     .isEmpty());

    int connectedReports = 0;
    QStringList statusesWhileAway;
    const QObject listening;
    QObject::connect(model->session(), &SessionController::isSessionConnectedChanged, &listening, [&] {
        // The signal fires for the loss as well, so only changes to connected are counted.
        if (model->session()->isSessionConnected())
            ++connectedReports;
    });
    QObject::connect(model->session(), &SessionController::statusTextChanged, &listening, [&] {
        const QString text = model->session()->statusText();
        // Records each text once, at its first appearance and only while disconnected. A second
        // refusal that shows the same reason therefore adds no entry.
        if (!model->session()->isSessionConnected() && !statusesWhileAway.contains(text))
            statusesWhileAway.append(text);
    });
    since = peer().lastSeq();
    // Each call refuses one socket, so two calls make the first two attempts fail and the third
    // succeed. The two `viewer_refused` events below confirm it.
    peer().expectOk(QStringLiteral("refuse_session"));
    peer().expectOk(QStringLiteral("refuse_session"));
    // Taken just before the drop, because the status names the time of the loss and not that of
    // the refusal: a loss at 14:05:30 is shown as 14:05.
    const QDateTime lostBefore = QDateTime::currentDateTime();
    peer().expectOk(QStringLiteral("drop_socket"), { { "mode", "abort" } });
    const QJsonObject resumed = peer().waitEvent(QStringLiteral("session_resumed"), {}, since);
    ASSERT_FALSE(resumed.isEmpty()) << "the session was not resumed";
    ASSERT_TRUE(waitUntil(
        [&] { return model->session()->isSessionConnected() && !model->isReconnectTaskRunning(); }));
    EXPECT_EQ(peer().events(QStringLiteral("viewer_refused"), {}, since).size(), 2);
    EXPECT_EQ(connectedReports, 1);
    const QString refused
        = Localization::format(model->localized(QStringLiteral("session.server_unreachable_since")),
            { lostBefore.toString(QStringLiteral("HH:mm")),
                model->localized(QStringLiteral("network.connection_refused")) });
    // Compares the whole list, so an extra status or a different order fails as well.
    EXPECT_EQ(statusesWhileAway,
        (QStringList { model->localized(QStringLiteral("legacy.80f4918a5441a48d")),
            model->localized(QStringLiteral("status.remote_pc_reconnecting")), refused }))
        << statusesWhileAway.join(u'|').toStdString();

    // The viewer named in the resume event ties the message to the new socket. A setting sent on
    // another one would not match.
    const QJsonObject setting = waitViewerMessage(QStringLiteral("clipboard"), since,
        { { "viewer", resumed.value("viewer") },
            { "message",
                QJsonObject { { "clipboard",
                    QJsonObject { { "action", "sync_enabled" }, { "kind", "setting" } } } } } });
    ASSERT_FALSE(setting.isEmpty()) << "the resumed socket carried no clipboard setting";
    EXPECT_TRUE(setting.value("sealed").toBool());
    EXPECT_EQ(setting.value("message").toObject().value("clipboard").toObject().value("text").toString(),
        QStringLiteral("false"));
}

// Plays the conflict twice, first keeping the other device signed in and then replacing it. The
// refusing round must come first, since the accepting one leaves the model signed in and on its
// way to support.
TEST_F(ModelSessionTest, ASignInConflictAsksBeforeTakingTheAccountOver)
{
    const QJsonObject account = peer().demoAccount();
    const QString id = account.value("id").toString();
    for (const bool replace : { false, true }) {
        SCOPED_TRACE(replace ? "replace" : "keep");
        // Set again in each round so that both meet a conflict. The untidy device name is there to
        // be trimmed before it is shown.
        peer().expectOk(QStringLiteral("set_login_holder"),
            { { "account", id }, { "deviceId", "OTHER-DEVICE" }, { "deviceName", "  Front desk \n" } });
        model->signIn()->setViewerID(id);
        model->signIn()->setPassword(account.value("password").toString());
        model->signIn()->login();
        ASSERT_TRUE(waitUntil([&] { return model->alerts()->isShowing(); }));
        const ModelAlert* alert = model->alerts()->currentAlert();
        ASSERT_EQ(alert->buttons.size(), 2);
        // The name can only appear if the prompt's translation has a placeholder for it, so the
        // check depends on the text in use.
        if (model->localized(QStringLiteral("login.replace_existing_prompt")).contains(u'%')) {
            EXPECT_TRUE(alert->informativeText.contains(QStringLiteral("Front desk")));
        }
        EXPECT_FALSE(alert->informativeText.contains(QStringLiteral("  Front desk")));
        // Button 0 keeps the other sign-in and button 1 takes the account over.
        model->alerts()->answer(replace ? 1 : 0);
        ASSERT_TRUE(waitUntil([&] { return !model->isBusy(); }));
        EXPECT_EQ(model->signIn()->isAuthenticated(), replace);
        if (!replace) {
            EXPECT_EQ(
                model->session()->statusText(), model->localized(QStringLiteral("legacy.f0b7c0e288af69be")));
        }
        // Declining is a choice and not a failure: it leaves a status text but raises no error.
        EXPECT_FALSE(model->alerts()->showsError());
    }
    ASSERT_TRUE(waitUntil([&] { return model->session()->isSupportActive(); }));
}

// The form has to stay usable for another try: the typed password is kept to the last blank, the
// reason remains readable, and the stored credentials are left alone.
TEST_F(ModelSessionTest, AFailedSignInShowsTheErrorAndKeepsWhatWasTyped)
{
    const QString id = peer().demoAccount().value("id").toString();
    model->signIn()->setRememberLogin(false);
    // Counted after remembering is switched off, so a removal made by the switch itself is not put
    // down to the failed sign-in.
    const int removals = world.credentials->removeCount();
    model->signIn()->setViewerID(id);
    model->signIn()->setPassword(QStringLiteral("wrong password "));
    model->signIn()->login();
    ASSERT_TRUE(waitUntil([&] { return model->alerts()->showsError(); }));
    EXPECT_FALSE(model->isBusy());
    EXPECT_FALSE(model->signIn()->isAuthenticated());
    EXPECT_FALSE(model->alerts()->errorMessage().isEmpty());
    // The form keeps the reason once the alert is closed, not only that something went wrong.
    model->alerts()->setShowsError(false);
    // The message outlives the closed alert, so the status can still be compared with it. The next
    // check makes sure it is not just the general failure text.
    EXPECT_EQ(model->session()->statusText(), model->alerts()->errorMessage());
    EXPECT_NE(model->session()->statusText(), model->localized(QStringLiteral("legacy.e2e851f9e6f23c9b")));
    EXPECT_EQ(model->signIn()->password(), QStringLiteral("wrong password "));
    EXPECT_EQ(world.credentials->removeCount(), removals);
}
} // namespace
} // namespace parlor::test
