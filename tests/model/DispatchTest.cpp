// The dispatch of incoming session messages by type, each handler's rules, and the lifecycle
// messages (start of support, participants, rejection, the server's end of the session).
#include "ChangeRecorder.h"
#include "ModelTestSupport.h"
#include "model/ControllerTestSeams.h"

#include "audio/AudioErrors.h"
#include "audio/SystemAudioPlayback.h"
#include "connection/LogCapture.h"
#include "core/ParlorError.h"
#include "model/Localization.h"
#include "model/MacFileTransferEngine.h"
#include "model/RemoteFileEntryList.h"
#include "protocol/ChatMessagePayload.h"
#include "protocol/ClipboardPayload.h"
#include "protocol/StrictBase64.h"

#include <gtest/gtest.h>

#include <QBuffer>

namespace parlor::test
{
namespace
{

// Sets nothing but the type, so payloads and optional fields stay absent until a test fills them
// in. Several tests send this bare form on purpose, to see what a handler does when the payload of
// its type is missing.
ParlorMessage message(const QString& type)
{
    ParlorMessage m;
    m.type = type;
    return m;
}

// Draws a plain red picture, encodes it as PNG in memory and returns it as Base64, the form in
// which a cursor shape carries its image. The fill matters because a newly made QImage has
// uninitialised pixels.
QString pngBase64(int width, int height)
{
    QImage image(width, height, QImage::Format_ARGB32);
    image.fill(Qt::red);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    // QImage::save writes to an open device. The buffer only points at `bytes`, so the array has
    // to be declared before it and outlive it.
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return encodeBase64(bytes);
}

// Lays monitors of 1920 by 1080 side by side in the order of the list. For { 0, 1, 2 } the screen
// is 5760 wide and the monitors start at x = 0, 1920 and 3840. The flag after the index is true
// for index 0 alone, wherever it stands in the list.
ScreenInfoPayload screenWithMonitors(const QList<qint64>& indexes)
{
    ScreenInfoPayload screen;
    screen.width = 1920 * indexes.size();
    screen.height = 1080;
    screen.platform = QStringLiteral("Windows");
    qint64 x = 0;
    for (qint64 index : indexes) {
        screen.monitors.append(MonitorInfoPayload { index, index == 0, x, 0, 1920, 1080 });
        x += 1920;
    }
    return screen;
}

// Stands in for the chime and counts its plays. The counter belongs to whoever made the sound, so
// the number can still be read without reaching the sound object, but it must exist for as long as
// the sound may be played.
class CountingSound final : public AlertSound
{
public:
    explicit CountingSound(int* plays)
        : m_plays(plays)
    {
    }
    void rewindAndPlay() override { ++*m_plays; }
    void stop() override { }

private:
    int* m_plays;
};

// Gives each test a model whose chime and audio player come from factories that count their calls.
// The tests drive it through handleSessionMessage and read the result from the model's
// controllers; sign-in and session state are set directly through the test seams where no message
// sets them.
class DispatchTest : public ModelTest
{
protected:
    void SetUp() override
    {
        // The factories have to be in place before the services are moved into the model. Both
        // capture the fixture, so they read and write its fields at the time they are called, not
        // at the time the model is built.
        ViewerModelServices services = world.services(&clock);
        services.makeChimeSound = [this] { return std::make_unique<CountingSound>(&chimePlays); };
        services.makeSystemAudioPlayback = [this]() -> std::unique_ptr<SystemAudioPlayback> {
            // Counted before the failure is thrown, while playersMade is counted after it. With
            // audioFails set, an attempt therefore raises playerAttempts and leaves playersMade as
            // it was, which lets a test tell "not tried" from "tried and failed".
            ++playerAttempts;
            if (audioFails)
                throw noAudioOutputError();
            ++playersMade;
            return std::make_unique<SystemAudioPlayback>(std::make_unique<fakes::SilentPcmOutput>());
        };
        model = std::make_unique<ViewerModel>(std::move(services));
    }

    int chimePlays = 0;
    int playersMade = 0;
    int playerAttempts = 0;
    // Read at each call of the player factory, so a test can take the audio output away or give it
    // back in the middle of a session.
    bool audioFails = false;
};

// A letter under 300,000 combining marks is one character, and laying it out takes seconds every
// time: whatever the far side names or writes, the screen gets the letter and its first 31 marks.
TEST_F(DispatchTest, FarSideTextReachesTheScreenWithBoundedMarks)
{
    // U+0301 takes one UTF-16 unit, so sizes count marks directly: this string has 300,001 units,
    // and the bounded form below has 32, the letter and 31 marks.
    const QString hostile = QStringLiteral("x") + QString(300'000, QChar(0x0301));
    const QString shown = QStringLiteral("x") + QString(31, QChar(0x0301));
    enterSupport(*model);
    // A listing is accepted only as the answer to a request that waits, so one is made here; its
    // id goes into the listing message further down.
    model->remoteFiles()->requestRemoteDirectory(QStringLiteral("C:\\"));

    ParlorMessage named = message(QStringLiteral("session_ended"));
    named.machineName = hostile;
    ParlorMessage chat = message(QStringLiteral("clipboard"));
    // This chat line travels inside a clipboard message. One of its strings goes on after the
    // marks, yet both the text and the sender's name are later expected to equal `shown` exactly,
    // without that tail.
    chat.clipboard = ClipboardPayload { QStringLiteral("session_chat"), QStringLiteral("client"),
        QStringLiteral("m1"), QString(), hostile + QStringLiteral(" tail"), hostile, 0, false };
    ParlorMessage join = message(QStringLiteral("viewer_join_request"));
    join.joinRequestId = QStringLiteral("j1");
    join.viewerName = hostile;
    ParlorMessage report = message(QStringLiteral("system_info_response"));
    SystemInfoPayload info;
    // No system report was asked for in this test. Marking the report as automatic lets it in
    // without the id of a waiting request.
    info.isAutomatic = true;
    info.error = hostile;
    // The five sections share one type, so a single loop can fill them. Each gets one entry with
    // the long text in all three of its fields, so a field that is passed on unbounded shows up in
    // the checks.
    for (auto* list : { &info.summary, &info.hardware, &info.network, &info.security, &info.devices })
        *list = QList<SystemInfoEntry> { { hostile, hostile, hostile } };
    info.findings = QList<SystemInfoFinding> { { hostile, hostile, hostile } };
    report.systemInfo = info;
    ParlorMessage call = message(QStringLiteral("voice_call"));
    // The call's peer name comes from the message itself and not from the call payload, so the
    // long text is placed here.
    call.viewerName = hostile;
    call.voiceCall = VoiceCallPayload { QStringLiteral("0123456789abcdef"), QStringLiteral("request"),
        std::nullopt, std::nullopt };
    ParlorMessage cursor = message(QStringLiteral("cursor_position"));
    cursor.cursorPosition = CursorPositionPayload { true, 0, 10, 10, QStringLiteral("client"), hostile };
    // The folder and its entry are asked for again by the paths as the agent gave them.
    const QString folderPath = QStringLiteral("C:\\") + hostile;
    // Folder and entry paths hold the marks in full, about 300,000 in the folder and twice that in
    // the entry. They are compared unshortened at the end, because a shortened path would name a
    // different file on the far side.
    const QString entryPath = folderPath + QStringLiteral("\\") + hostile;
    ParlorMessage listing = message(QStringLiteral("file_browse_response"));
    listing.fileBrowser = FileBrowserPayload { model->remoteFiles()->remoteBrowserRequestId(), folderPath,
        hostile, { RemoteFileEntryPayload { hostile, entryPath, {}, false, 1 } } };
    ParlorMessage refusal = message(QStringLiteral("error"));
    refusal.text = hostile;
    // The refusal comes last so that its text is still the status line when the checks run. The
    // "session_ended" message has a type that no handler matches, so what counts in it is the
    // machine name.
    for (const ParlorMessage& m : { named, chat, join, report, call, cursor, listing, refusal })
        model->handleSessionMessage(m);

    // mid(3) drops the three characters that stand before the requester's name, so that the
    // remainder can be compared with `shown` like the other texts.
    QStringList texts { model->remoteMachineName(), model->session()->participantJoinRequester().mid(3) };
    ASSERT_EQ(model->chat()->chatMessages().size(), 1);
    texts << model->chat()->chatMessages().first().text
          << model->chat()->chatMessages().first().senderDisplayName;
    const std::optional<SystemInfoPayload>& kept = model->systemInformation()->systemInfo();
    ASSERT_TRUE(kept);
    texts << kept->error.value_or(QString());
    for (const auto* list :
        { &kept->summary, &kept->hardware, &kept->network, &kept->security, &kept->devices }) {
        // The size is asserted before first() is called, since first() on an empty list is not
        // allowed. The leading test of the optional guards the dereference in the same way.
        ASSERT_TRUE(*list && (*list)->size() == 1);
        texts << (*list)->first().group << (*list)->first().name << (*list)->first().value;
    }
    ASSERT_TRUE(kept->findings && kept->findings->size() == 1);
    texts << kept->findings->first().severity << kept->findings->first().title
          << kept->findings->first().detail;
    ASSERT_NE(model->currentVoiceCall(), nullptr);
    texts << model->currentVoiceCall()->property("peerName").toString();
    ASSERT_TRUE(model->remoteCursorPosition());
    texts << model->remoteCursorPosition()->controllerName;
    RemoteFilesController& files = *model->remoteFiles();
    // The property hands the list out as a plain QObject, as the user interface gets it. The cast
    // confirms that it is an item model before its rows are read by role.
    const auto* list
        = qobject_cast<QAbstractItemModel*>(files.property("remoteBrowserEntries").value<QObject*>());
    ASSERT_TRUE(list);
    const QAbstractItemModel& entries = *list;
    ASSERT_EQ(entries.rowCount(), 1);
    // The shown path is the drive prefix, three characters long, followed by the folder name.
    // Cutting the prefix off leaves only the part that has to be bounded.
    texts << files.property("shownRemoteBrowserPath").toString().mid(3) << files.remoteBrowserError()
          << entries.index(0, 0).data(RemoteFileEntryList::NameRole).toString();
    texts << model->session()->statusText();
    // Four names and chat texts, one report error, five sections of three fields, three fields of
    // the finding, two for call and cursor, three for the file browser and one status line make
    // 29. Change the sum along with the list, or a text could drop out of the loop below
    // unnoticed.
    ASSERT_EQ(texts.size(), 4 + 1 + 5 * 3 + 3 + 2 + 3 + 1);
    // Comparing sizes first keeps a failure readable: it prints two numbers and the position in
    // the list. EXPECT_EQ on the strings would print the marks themselves, which is why the full
    // comparison is wrapped in EXPECT_TRUE.
    for (qsizetype i = 0; i < texts.size(); ++i)
        EXPECT_EQ(texts[i].size(), shown.size()) << "text " << i;
    EXPECT_TRUE(texts == QStringList(texts.size(), shown));

    EXPECT_TRUE(files.remoteBrowserPath() == folderPath);
    EXPECT_TRUE(entries.index(0, 0).data(RemoteFileEntryList::FullPathRole).toString() == entryPath);
    // The download is asked for by the full path, while the status line that announces it carries
    // the bounded name. Both forms of the entry have to be kept side by side for this to work.
    files.downloadRemoteFile(entryPath);
    const QString asked = model->localizedFormat(QStringLiteral("file.receive_requested"), { shown });
    EXPECT_EQ(files.remoteBrowserStatus().size(), asked.size());
    EXPECT_TRUE(files.remoteBrowserStatus() == asked);
}

// The cases run in order on one model and build on each other. The last one expects "ANY-PC"
// because the case before it set that name and an empty name does not overwrite it; reordering the
// table breaks the expectations.
TEST_F(DispatchTest, TheMachineNameIsTakenFromEveryMessageButAHandledVoiceCall)
{
    struct Case {
        const char* name;
        ParlorMessage message;
        QString machineAfter;
    };
    const QString callId = QStringLiteral("0123456789abcdef");
    ParlorMessage call = message(QStringLiteral("voice_call"));
    call.machineName = QStringLiteral("CALLER-PC");
    call.viewerName = QStringLiteral("Remote user");
    call.voiceCall = VoiceCallPayload { callId, QStringLiteral("request"), std::nullopt, std::nullopt };
    ParlorMessage emptyCall = message(QStringLiteral("voice_call"));
    emptyCall.machineName = QStringLiteral("NO-PAYLOAD-PC");
    ParlorMessage unknown = message(QStringLiteral("session_ended"));
    unknown.machineName = QStringLiteral("ANY-PC");
    ParlorMessage blank = message(QStringLiteral("waiting_approval"));
    blank.machineName = QString();
    // The first case expects an empty name although the call carries "CALLER-PC": a voice call
    // with a payload leaves the machine name alone. Without the payload the same type is treated
    // like the other messages, and its name is taken.
    const std::vector<Case> cases { { "voice call with payload", call, QString() },
        { "voice call without payload", emptyCall, QStringLiteral("NO-PAYLOAD-PC") },
        { "a type that matches nothing", unknown, QStringLiteral("ANY-PC") },
        { "an empty name", blank, QStringLiteral("ANY-PC") } };
    enterSupport(*model);
    for (const Case& c : cases) {
        model->handleSessionMessage(c.message);
        EXPECT_EQ(model->remoteMachineName(), c.machineAfter) << c.name;
    }
    // The call from the first case is still there and still incoming, so the later messages,
    // including the voice call without a payload, neither ended nor replaced it.
    ASSERT_NE(model->currentVoiceCall(), nullptr);
    EXPECT_EQ(model->currentVoiceCall()->state(), QStringLiteral("incoming"));
    EXPECT_EQ(model->voiceCallButtonTitle(), model->localized(QStringLiteral("Call_Request")));
    // The call is accepted on this side before the far side reports "ready" under the same call
    // id. The button title then changes from a request to a call in progress.
    model->currentVoiceCall()->acceptCall();
    model->handleSessionMessage([&] {
        ParlorMessage ready = message(QStringLiteral("voice_call"));
        ready.viewerName = QStringLiteral("Remote user");
        ready.voiceCall = VoiceCallPayload { callId, QStringLiteral("ready"), std::nullopt, std::nullopt };
        return ready;
    }());
    EXPECT_EQ(model->voiceCallButtonTitle(), model->localized(QStringLiteral("Call_InProgressButton")));
}

TEST_F(DispatchTest, SessionStatusMessagesSetTheStatusLine)
{
    struct Case {
        const char* name;
        ParlorMessage message;
        // A localization key, not the text itself. The comparison looks it up through the model,
        // so the test does not depend on the language in use.
        QString status;
    };
    ParlorMessage refused = message(QStringLiteral("client_approval"));
    refused.accepted = false;
    ParlorMessage approved = message(QStringLiteral("client_approval"));
    approved.accepted = true;
    // The status code becomes part of the key: "power_shutdown_keep" is looked up as
    // "status.power_shutdown_keep". When the code is absent, the line falls back to the failed
    // power command. The rejection below forms its key in the same way.
    ParlorMessage power = message(QStringLiteral("power_status"));
    power.statusCode = QStringLiteral("power_shutdown_keep");
    ParlorMessage powerWithoutCode = message(QStringLiteral("power_status"));
    ParlorMessage rejected = message(QStringLiteral("support_rejected"));
    rejected.statusCode = QStringLiteral("participant_rejected");
    ParlorMessage error = message(QStringLiteral("error"));
    error.text = QStringLiteral("The server says no.");
    // An approval without an answer gives the same line as an accepted one, so only an explicit
    // false counts as a refusal here. The reconnecting case stands last because the flag it sets
    // is checked right after the loop.
    const std::vector<Case> cases {
        { "waiting", message(QStringLiteral("waiting_approval")), QStringLiteral("legacy.8bf8326858aeef70") },
        { "approval without an answer", message(QStringLiteral("client_approval")),
            QStringLiteral("legacy.e0e2441767712610") },
        { "approval refused", refused, QStringLiteral("legacy.2ae733d75249d048") },
        { "approval accepted", approved, QStringLiteral("legacy.e0e2441767712610") },
        { "power status", power, QStringLiteral("status.power_shutdown_keep") },
        { "power status without a code", powerWithoutCode, QStringLiteral("status.power_command_failed") },
        { "rejection with a code", rejected, QStringLiteral("status.participant_rejected") },
        { "peer reconnecting", message(QStringLiteral("peer_reconnecting")),
            QStringLiteral("legacy.80f4918a5441a48d") },
    };
    enterSupport(*model);
    for (const Case& c : cases) {
        model->handleSessionMessage(c.message);
        EXPECT_EQ(model->session()->statusText(), model->localized(c.status)) << c.name;
    }
    EXPECT_TRUE(model->session()->isReconnecting());
    // The error's own text goes to the status line as it came, with no key looked up for it.
    model->handleSessionMessage(error);
    EXPECT_EQ(model->session()->statusText(), QStringLiteral("The server says no."));
    EXPECT_TRUE(model->session()->isSupportActive()); // only an expired code ends the session
}

TEST_F(DispatchTest, SessionCreatedKeepsTheCodeWhenItCarriesNone)
{
    // The session is marked as ended and given a code beforehand, so the test can show that a bare
    // "session_created" clears the first and leaves the second in place.
    SessionTestSeam::setIsSessionEnded(*model, true);
    SessionTestSeam::setSessionCode(*model, QStringLiteral("111222"));
    model->handleSessionMessage(message(QStringLiteral("session_created")));
    EXPECT_EQ(model->session()->sessionCode(), QStringLiteral("111222"));
    EXPECT_FALSE(model->session()->isSessionEnded());
    EXPECT_EQ(model->session()->statusText(), model->localized(QStringLiteral("legacy.6b65ad0a523c44b4")));
    ParlorMessage created = message(QStringLiteral("session_created"));
    // A code that does come along replaces the old one. The formatted form puts a space after the
    // third digit.
    created.sessionCode = QStringLiteral("333444");
    model->handleSessionMessage(created);
    EXPECT_EQ(model->session()->formattedSessionCode(), QStringLiteral("333 444"));
}

// Three layouts follow one another: three monitors, then two, then a message with no layout at
// all. The first two show which windows are closed, the third that losing the layout does not
// close a window by itself.
TEST_F(DispatchTest, ScreenInfoClosesTheWindowsOfMonitorsItNoLongerLists)
{
    enterSupport(*model);
    ParlorMessage info = message(QStringLiteral("screen_info"));
    info.screenInfo = screenWithMonitors({ 0, 1, 2 });
    model->handleSessionMessage(info);
    // "Windows" arrives with a capital and is kept in lower case, so code that compares the
    // platform has to use the lower-case form.
    EXPECT_EQ(model->remotePlatform(), QStringLiteral("windows"));
    // With three monitors listed, the toggle opens two separate windows.
    model->monitors()->toggleDetachedMonitorWindows();
    ASSERT_EQ(model->monitors()->detachedMonitorCount(), 2);

    // Monitor 2 is missing from the new list, so its window is closed and the count falls from 2
    // to 1. Monitor 1 is still listed and keeps its window.
    info.screenInfo = screenWithMonitors({ 0, 1 });
    info.screenInfo->platform = QString();
    model->handleSessionMessage(info);
    EXPECT_EQ(model->monitors()->detachedMonitorCount(), 1);
    EXPECT_EQ(model->monitors()->detachedMonitorWindows().count(2), 0u);
    EXPECT_EQ(model->remotePlatform(), QStringLiteral("windows")); // an empty platform keeps the old one

    // Without a payload the stored layout is cleared, but the one remaining window stays open:
    // closing follows from a new list that omits the monitor, not from the absence of a list.
    model->handleSessionMessage(message(QStringLiteral("screen_info")));
    EXPECT_FALSE(model->monitors()->drawingScreenInfo().has_value());
    EXPECT_EQ(model->monitors()->detachedMonitorCount(), 1);
}

TEST_F(DispatchTest, CursorShapesAreDecodedWithinTheirSizeLimit)
{
    const auto shape = [](qint64 x, qint64 y, QString png) {
        ParlorMessage m = message(QStringLiteral("cursor_shape"));
        m.cursorShape = CursorShapePayload { true, x, y, std::move(png) };
        return m;
    };
    // Images are decoded off the main thread and applied when done: each message waits for that.
    const auto handle = [this](const ParlorMessage& m) {
        // The flag that decoding is under way is polled after the message is handed over, and
        // pending events are run before the caller looks at the image. The ASSERT leaves only this
        // lambda when it fails; the test itself goes on with the next check.
        model->handleSessionMessage(m);
        ASSERT_TRUE(waitUntil([this] { return !model->isDecodingCursorImage(); })) << "cursor image decoded";
        drainEvents();
    };
    // Attached before the first shape, so the move of the hotspot to (3, 4) is counted. The four
    // refused shapes repeat that hotspot and must add nothing, which leaves the count at 1.
    ChangeRecorder changes(*model);
    handle(shape(3, 4, pngBase64(32, 32)));
    ASSERT_FALSE(model->remoteCursorImage().isNull());
    EXPECT_EQ(model->remoteCursorImage().size(), QSize(32, 32));
    EXPECT_EQ(model->remoteCursorHotspot(), QPointF(3, 4));

    struct Case {
        const char* name;
        QString png;
    };
    // Each oversized picture breaks the limit on one side only, 513 by 8 and 8 by 600, so width
    // and height are both shown to be checked. A refused shape leaves the 32 by 32 image of the
    // first message in use.
    const std::vector<Case> refused { { "not Base64", QStringLiteral("not base64!") },
        { "not an image", encodeBase64(QByteArray("plain text, no PNG")) },
        { "wider than 512", pngBase64(513, 8) }, { "taller than 512", pngBase64(8, 600) } };
    for (const Case& c : refused) {
        handle(shape(3, 4, c.png));
        EXPECT_EQ(model->remoteCursorImage().size(), QSize(32, 32)) << c.name;
    }
    EXPECT_EQ(
        changes.count(QStringLiteral("remoteCursorHotspot")), 1); // the same hotspot again notifies nobody
    // Exactly 512 on both sides is still accepted, so the limit includes that value.
    handle(shape(0, 0, pngBase64(512, 512)));
    EXPECT_EQ(model->remoteCursorImage().size(), QSize(512, 512));

    ParlorMessage position = message(QStringLiteral("cursor_position"));
    position.cursorPosition
        = CursorPositionPayload { true, 0, 0.5, 0.5, QStringLiteral("CLIENT"), QStringLiteral("Ann") };
    model->handleSessionMessage(position);
    EXPECT_TRUE(model->remoteCursorPosition().has_value());
    // A position message without its payload removes the stored position instead of leaving the
    // last one on the screen.
    model->handleSessionMessage(message(QStringLiteral("cursor_position")));
    EXPECT_FALSE(model->remoteCursorPosition().has_value());
}

TEST_F(DispatchTest, AudioFramesPlayOnlyWhileListeningAndPacketsThatDoNotDecodeAreDropped)
{
    ParlorMessage frame = message(QStringLiteral("audio_frame"));
    // The same message object is reused through the test: first while nobody listens, then once
    // while listening, and then with its data and sequence number changed for each case.
    frame.audioFrame = AudioFramePayload { 1, 0, 48000, 2, 64000, encodeBase64(QByteArray(40, 'x')) };
    enterSupport(*model);
    model->handleSessionMessage(frame);
    EXPECT_EQ(playersMade, 0);

    // Switching listening on makes the player at once, before a frame arrives. The frame sent
    // earlier was dropped and not kept for later, so the played count after the next one is 1.
    model->systemAudio()->setSystemAudioEnabled(true);
    ASSERT_EQ(playersMade, 1);
    model->handleSessionMessage(frame);
    EXPECT_EQ(testPlayback(*model)->playedFrameCount(), 1);

    // Valid packets of 40 and 60 ms play; malformed ones and those that do not decode are
    // dropped. Listening goes on, and the stored default is the user's toggle alone.
    struct Case {
        const char* name;
        QString opusData;
        bool played;
    };
    const std::vector<Case> cases {
        { "not Base64", QStringLiteral("%%%"), false },
        { "one 40 ms frame", QStringLiteral("EA=="), true },
        { "one 60 ms frame", QStringLiteral("GA=="), true },
        { "code 3 without its count", QStringLiteral("Cw=="), false },
        { "code 3 with no frames", encodeBase64(QByteArray::fromHex("0300")), false },
    };
    LogCapture log;
    // `played` starts at 1 for the frame above and runs 1, 2, 3, 3, 3 over the cases, while
    // `undecodable` runs 0, 0, 0, 1, 2. The first case raises neither: text that is not Base64 is
    // dropped without being counted as an undecodable packet.
    qint64 played = 1, undecodable = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The number moves on from 1 to 2 and then up to 6, so no case repeats the sequence number
        // of an earlier frame.
        ++frame.audioFrame->sequence;
        frame.audioFrame->opusData = c.opusData;
        model->handleSessionMessage(frame);
        ASSERT_TRUE(model->systemAudio()->isSystemAudioEnabled());
        ASSERT_NE(model->systemAudio()->systemAudioPlayback(), nullptr);
        EXPECT_TRUE(model->systemAudio()->listenSystemAudioByDefault());
        EXPECT_TRUE(
            ModelWorld::settings().value(QString::fromLatin1(ViewerModel::listenSystemAudioKey)).toBool());
        played += c.played ? 1 : 0;
        undecodable += !c.played && c.opusData != u"%%%" ? 1 : 0;
        EXPECT_EQ(testPlayback(*model)->playedFrameCount(), played);
        EXPECT_EQ(testPlayback(*model)->undecodableFrameCount(), undecodable);
    }
    // Still the first player: dropped packets neither replaced it nor raised an alert. The log
    // entry below carries a count of 2, which covers both packets that could not be decoded.
    EXPECT_EQ(playersMade, 1);
    EXPECT_FALSE(model->alerts()->showsError());
    EXPECT_TRUE(
        log.contains(QStringLiteral("SYSTEM_AUDIO"), QStringLiteral("packet_undecodable error=-4 count=2")));
}

// A player that fails (its decoder could not be made) ends listening for the session and says
// so; the stored default stays as the user set it.
TEST_F(DispatchTest, AFailingPlayerEndsListeningVisiblyAndKeepsTheStoredDefault)
{
    // The player can be built and installed like a working one, because its base gets a silent
    // output; it fails only when the first frame is played. This differs from audioFails, where
    // making the player is what fails.
    class FailingPlayback final : public SystemAudioPlayback
    {
    public:
        FailingPlayback()
            : SystemAudioPlayback(std::make_unique<fakes::SilentPcmOutput>())
        {
        }
        void playFrame(const AudioFramePayload&) override
        {
            // The first argument is the key whose translation the alert is expected to show.
            throw ParlorError(QStringLiteral("error.opus_decoder"), QStringLiteral("no decoder"));
        }
    };
    ViewerModelServices services = world.services(&clock);
    services.makeSystemAudioPlayback = [] { return std::make_unique<FailingPlayback>(); };
    // The model from SetUp already holds the counting factories, so a new one has to be built with
    // the failing player before support is entered.
    model = std::make_unique<ViewerModel>(std::move(services));
    enterSupport(*model);
    model->systemAudio()->setSystemAudioEnabled(true);
    // Capturing starts after listening is switched on, so the single SYSTEM_AUDIO entry expected
    // below can only come from the frame that fails.
    LogCapture log;
    ParlorMessage frame = message(QStringLiteral("audio_frame"));
    frame.audioFrame = AudioFramePayload { 1, 0, 48000, 2, 64000, QStringLiteral("EA==") };
    model->handleSessionMessage(frame);
    EXPECT_FALSE(model->systemAudio()->isSystemAudioEnabled());
    EXPECT_EQ(model->systemAudio()->systemAudioPlayback(), nullptr);
    // Listening is off and the player is gone, but both the default in the model and the stored
    // setting stay on. A failure must not look like a choice the user made.
    EXPECT_TRUE(model->systemAudio()->listenSystemAudioByDefault());
    EXPECT_TRUE(
        ModelWorld::settings().value(QString::fromLatin1(ViewerModel::listenSystemAudioKey)).toBool());
    EXPECT_TRUE(model->alerts()->showsError());
    // The user reads the player's failure in the program's words; what failed is for the log.
    EXPECT_EQ(model->alerts()->errorMessage(), model->localized(QStringLiteral("error.opus_decoder")));
    ASSERT_EQ(log.messages(QStringLiteral("SYSTEM_AUDIO")).size(), 1);
    EXPECT_TRUE(log.messages(QStringLiteral("SYSTEM_AUDIO"))
                    .first()
                    .startsWith(QStringLiteral("playback_failed error=")));
}

TEST_F(DispatchTest, AudioThatCannotStartIsShownAndNotSubscribed)
{
    enterSupport(*model);
    audioFails = true;
    for (const char* language : { "en", "ko" }) {
        SCOPED_TRACE(language);
        // The setting is written before Localization is told of the change, so whatever is read
        // again on that call finds the new language.
        ModelWorld::settings().setValue(
            QString::fromLatin1(ViewerModel::viewerLanguageKey), QString::fromLatin1(language));
        Localization::viewerLanguageChanged();
        // Clears the alert of the previous round; otherwise the second language would pass on the
        // error left over from the first.
        model->alerts()->setShowsError(false);
        model->systemAudio()->setSystemAudioEnabled(true);
        EXPECT_FALSE(model->systemAudio()->isSystemAudioEnabled());
        EXPECT_TRUE(model->alerts()->showsError());
        const QString said = model->localized(QStringLiteral("error.no_audio_output"));
        // Rules out a lookup that merely hands the key back. Without this line the comparison
        // below would accept such a key, since both sides would be equal.
        EXPECT_NE(said, QStringLiteral("error.no_audio_output"));
        EXPECT_EQ(model->alerts()->errorMessage(), said);
        EXPECT_FALSE(model->alerts()->errorMessage().contains(QStringLiteral("Parlorvine.")));
    }
}

// Without an audio output, listening by default fails once a session: its resumes (a support start
// again) leave listening off without saying the failure again, while the user's own switch and the
// next session try again and say it.
TEST_F(DispatchTest, AFailedListeningIsSaidOnceASessionNotAtEveryResume)
{
    // The user's default is on while no output is available, so the start of support itself tries
    // to listen; no call to the switch is needed for the first failure.
    model->systemAudio()->setListenSystemAudioByDefault(true);
    audioFails = true;
    // The seams stop just short of active support: signed in, with a code and connected. The first
    // "support_started" is then a real start, and the ones after it count as resumes.
    SignInTestSeam::setIsAuthenticated(*model, true);
    SessionTestSeam::setSessionCode(*model, QStringLiteral("123456"));
    SessionTestSeam::setIsSessionConnected(*model, true);
    // The alert is lowered before each message, so showsError afterwards speaks for that start
    // alone. Events are drained as well, which lets work queued by the start finish before the
    // checks.
    const auto supportStarts = [&] {
        model->alerts()->setShowsError(false);
        model->handleSessionMessage(message(QStringLiteral("support_started")));
        drainEvents();
    };
    supportStarts();
    EXPECT_EQ(playerAttempts, 1);
    EXPECT_TRUE(model->alerts()->showsError()) << "the first failure went unsaid";
    EXPECT_EQ(model->alerts()->errorMessage(), model->localized(QStringLiteral("error.no_audio_output")));
    for (int resume = 0; resume < 3; ++resume) {
        supportStarts();
        EXPECT_FALSE(model->alerts()->showsError()) << "said again at resume " << resume;
    }
    // Three resumes later the factory has still been called just once, so the resumes did not fail
    // in silence: they did not try at all.
    EXPECT_EQ(playerAttempts, 1);
    EXPECT_FALSE(model->systemAudio()->isSystemAudioEnabled());
    EXPECT_TRUE(model->systemAudio()->listenSystemAudioByDefault()) << "the user's default changed";

    // The user's own switch tries again, and says so again.
    model->systemAudio()->setSystemAudioEnabled(true);
    EXPECT_EQ(playerAttempts, 2);
    EXPECT_TRUE(model->alerts()->showsError());

    // A new session tries the default again; with an output it plays.
    SessionTestSeam::setIsSupportActive(*model, false);
    // With support set inactive, the next "support_started" is a new start and not a resume, and
    // the failure remembered for the last session no longer holds. The attempts go from 2 to 3,
    // and this one finds an output.
    audioFails = false;
    supportStarts();
    EXPECT_EQ(playerAttempts, 3);
    EXPECT_TRUE(model->systemAudio()->isSystemAudioEnabled());
    EXPECT_FALSE(model->alerts()->showsError());
}

// Each of the seven types is sent twice, first bare and then with a payload. The engine's count of
// 7, not 14, shows that all seven types reach it and that the bare ones do not.
TEST_F(DispatchTest, FileTransferMessagesGoToTheEngineWhenTheyCarryAPayload)
{
    enterSupport(*model);
    for (const char* type :
        { "file_transfer_offer", "file_transfer_accept", "file_transfer_chunk", "file_transfer_ack",
            "file_transfer_complete", "file_transfer_cancel", "file_transfer_result" }) {
        ParlorMessage m = message(QString::fromLatin1(type));
        model->handleSessionMessage(m); // no payload: ignored
        // A payload with default values is enough, because the dispatch looks at whether it is
        // present and leaves its content to the engine.
        m.fileTransfer = FileTransferPayload {};
        model->handleSessionMessage(m);
    }
    drainEvents();
    EXPECT_EQ(model->fileTransfer()->fileTransferEngine().handledMessageCount(), 7);
}

TEST_F(DispatchTest, ListingsAndReportsOnlyAnswerTheRequestThatWaits)
{
    enterSupport(*model);
    model->remoteFiles()->requestRemoteDirectory(QStringLiteral("C:\\"));
    const QString current = model->remoteFiles()->remoteBrowserRequestId();
    // The id is compared with the one in the answer, so it must exist before the first listing is
    // sent.
    ASSERT_EQ(current.size(), 32);
    ParlorMessage listing = message(QStringLiteral("file_browse_response"));
    // An answer to some other request: neither its path may appear nor the waiting state end, or a
    // slow reply for a folder the user has left would replace the one now being opened.
    listing.fileBrowser
        = FileBrowserPayload { QStringLiteral("older"), QStringLiteral("D:\\"), std::nullopt, {} };
    model->handleSessionMessage(listing);
    EXPECT_TRUE(model->remoteFiles()->isLoadingRemoteBrowser());
    EXPECT_TRUE(model->remoteFiles()->remoteBrowserPath().isEmpty());

    listing.fileBrowser->requestId = current;
    listing.fileBrowser->path = QStringLiteral("C:\\");
    // The entries arrive in mixed order, with folders between files and names in both cases, so
    // the sorting has something to do.
    listing.fileBrowser->entries = { RemoteFileEntryPayload { QStringLiteral("file10.txt"),
                                         QStringLiteral("C:\\file10.txt"), {}, false, 1 },
        RemoteFileEntryPayload { QStringLiteral("Zeta"), QStringLiteral("C:\\Zeta"), {}, true, 0 },
        RemoteFileEntryPayload { QStringLiteral("file2.txt"), QStringLiteral("C:\\file2.txt"), {}, false, 1 },
        RemoteFileEntryPayload { QStringLiteral("alpha"), QStringLiteral("C:\\alpha"), {}, true, 0 },
        RemoteFileEntryPayload {
            QStringLiteral("File3.txt"), QStringLiteral("C:\\File3.txt"), {}, false, 1 } };
    model->handleSessionMessage(listing);
    EXPECT_FALSE(model->remoteFiles()->isLoadingRemoteBrowser());
    EXPECT_EQ(model->remoteFiles()->remoteBrowserPath(), QStringLiteral("C:\\"));
    QStringList names;
    for (const RemoteFileEntryPayload& entry : model->remoteFiles()->remoteBrowserEntries())
        names << entry.name;
    // Folders come before files, letter case is ignored, and digits compare as numbers. Plain
    // character order would put "File3.txt" first among the files and "file10.txt" before
    // "file2.txt".
    EXPECT_EQ(names,
        (QStringList { QStringLiteral("alpha"), QStringLiteral("Zeta"), QStringLiteral("file2.txt"),
            QStringLiteral("File3.txt"), QStringLiteral("file10.txt") }));

    model->systemInformation()->requestSystemInfo();
    const QString infoRequest = model->systemInformation()->systemInfoRequestId();
    SystemInfoPayload info;
    // A report with a foreign id that is not marked automatic is dropped, although a request is
    // waiting at that moment.
    info.requestId = QStringLiteral("foreign");
    ParlorMessage report = message(QStringLiteral("system_info_response"));
    report.systemInfo = info;
    model->handleSessionMessage(report);
    EXPECT_FALSE(model->systemInformation()->systemInfo().has_value());
    // A marker text: an automatic report is stored and ends the loading state, but it must not
    // touch the status line.
    SessionTestSeam::setStatusText(*model, QStringLiteral("unchanged"));
    report.systemInfo->isAutomatic = true;
    model->handleSessionMessage(report);
    EXPECT_TRUE(model->systemInformation()->systemInfo().has_value());
    EXPECT_FALSE(model->systemInformation()->isLoadingSystemInfo());
    EXPECT_EQ(model->session()->statusText(), QStringLiteral("unchanged"));
    // The same report now comes as the answer to the request. It is still accepted after the
    // automatic one, so the automatic report did not use up the waiting id, and this time the
    // status line changes.
    report.systemInfo->isAutomatic.reset();
    report.systemInfo->requestId = infoRequest;
    model->handleSessionMessage(report);
    EXPECT_EQ(model->session()->statusText(), model->localized(QStringLiteral("legacy.ece83d1313b7f59b")));
}

TEST_F(DispatchTest, ErrorReportAcceptanceNamesTheReportWhenItHasAnId)
{
    // Puts the model in the state of a report being sent with its window open, so that the
    // acceptance has both flags to clear.
    ErrorReportTestSeam::setIsSubmittingErrorReport(*model->errorReport(), true);
    ErrorReportTestSeam::setShowsErrorReport(*model->errorReport(), true);
    ParlorMessage accepted = message(QStringLiteral("error_report_accepted"));
    model->handleSessionMessage(accepted);
    EXPECT_EQ(model->reportAcceptedMessage(), model->localized(QStringLiteral("error_report.accepted")));
    EXPECT_FALSE(model->errorReport()->isSubmittingErrorReport());
    EXPECT_FALSE(model->errorReport()->showsErrorReport());
    EXPECT_TRUE(model->showsReportAccepted());
    EXPECT_EQ(model->session()->statusText(), model->localized(QStringLiteral("legacy.1fe28e8a937b2915")));
    accepted.errorReport = ErrorReportPayload {};
    // A second acceptance is handled although nothing is being submitted any more, and its text
    // replaces the first. With an id the message uses another key and fills the id in.
    accepted.errorReport->reportId = QStringLiteral("R-17");
    model->handleSessionMessage(accepted);
    EXPECT_EQ(model->reportAcceptedMessage(),
        model->localizedFormat(QStringLiteral("error_report.accepted_with_id"), { QStringLiteral("R-17") }));
}

TEST_F(DispatchTest, RecordingDecisionsAreKeptOnlyForTheWaitingRequest)
{
    // The first decision says yes under an id that does not wait, and nothing is kept, not even a
    // refusal. The optional stays empty, which is a different state from a stored "no".
    ParlorMessage decision = message(QStringLiteral("recording_decision"));
    decision.recording = RecordingPayload { QStringLiteral("not-waiting"), false };
    decision.accepted = true;
    model->handleSessionMessage(decision);
    EXPECT_FALSE(model->recording()->recordingDecision().has_value());
    // An empty id is the id of no request, which is what waits while nothing was asked.
    decision.recording->requestId = QString();
    decision.accepted.reset();
    model->handleSessionMessage(decision);
    // Presence is asserted before the value is read. The two checks together tell a stored
    // refusal, present and false, from no decision at all.
    ASSERT_TRUE(model->recording()->recordingDecision().has_value());
    EXPECT_FALSE(*model->recording()->recordingDecision()); // an absent answer is a refusal
}

TEST_F(DispatchTest, SupportStartsWithItsParticipantsAndChimesOnce)
{
    SignInTestSeam::setIsAuthenticated(*model, true);
    SessionTestSeam::setSessionCode(*model, QStringLiteral("123456"));
    SessionTestSeam::setIsSessionConnected(*model, true);
    world.applicationActive = true;
    ParlorMessage started = message(QStringLiteral("support_started"));
    // A count of 0 is raised to 1, and so is the -4 sent further down: the number of participants
    // does not fall below one.
    started.participantCount = 0;
    // Joining is switched on first so the test can see that the start of support switches it off
    // again.
    SessionTestSeam::setParticipantJoinEnabled(*model, true);
    model->handleSessionMessage(started);
    EXPECT_TRUE(model->session()->isSupportActive());
    EXPECT_EQ(model->session()->participantCount(), 1);
    EXPECT_FALSE(model->session()->participantJoinEnabled());
    EXPECT_FALSE(model->session()->joinedAsParticipant());
    EXPECT_EQ(model->session()->statusText(), model->localized(QStringLiteral("legacy.447d0a2e9c189b1d")));
    EXPECT_TRUE(model->clipboard()->isClipboardMonitorRunning());
    EXPECT_TRUE(model->clipboard()->isClipboardSettingSyncRunning());
    EXPECT_EQ(chimePlays, 1);
    // A second start while support is active does not chime again, but its fields are still read:
    // the model now counts as joined as a participant, and the label of the exit button follows
    // from that.
    started.participantCount = -4;
    started.isParticipant = true;
    model->handleSessionMessage(started);
    EXPECT_EQ(chimePlays, 1);
    EXPECT_EQ(model->session()->participantCount(), 1);
    EXPECT_TRUE(model->session()->joinedAsParticipant());
    EXPECT_EQ(
        model->session()->sessionExitLabel(), model->localized(QStringLiteral("legacy.f5dd865e9b6593d3")));

    ParlorMessage state = message(QStringLiteral("viewer_participant_state"));
    SessionTestSeam::setParticipantJoinEnabled(*model, true);
    state.participantCount = 3;
    model->handleSessionMessage(state);
    EXPECT_EQ(model->session()->participantCount(), 3);
    EXPECT_TRUE(model->session()->participantJoinEnabled()); // absent: unchanged
    // Now the other field comes alone. Count and join setting are read independently, so the count
    // of 3 from the message before stays in place while joining is switched off.
    state.participantCount.reset();
    state.joinEnabled = false;
    model->handleSessionMessage(state);
    EXPECT_EQ(model->session()->participantCount(), 3);
    EXPECT_FALSE(model->session()->participantJoinEnabled());
}

// The expiry code in an "error" message ends the session and also clears the drawing. Compare the
// next test, where the server's own end of the session leaves the strokes in place.
TEST_F(DispatchTest, AnExpiredCodeRunsTheFullTeardown)
{
    enterSupport(*model);
    // A stroke is drawn beforehand so the teardown has something to clear; an empty list would
    // prove nothing at the end.
    model->drawing()->sendDrawingAction(QStringLiteral("begin"), QStringLiteral("s1"), 0, 0.1, 0.1);
    ParlorMessage expired = message(QStringLiteral("error"));
    expired.statusCode = QStringLiteral("support_code_expired");
    model->handleSessionMessage(expired);
    // The teardown goes on after the message has been handled, and the model is busy for that
    // time. The results are read only once it is no longer busy.
    EXPECT_TRUE(model->isBusy());
    ASSERT_TRUE(waitUntil([&] { return !model->isBusy(); }));
    EXPECT_TRUE(model->session()->isSessionEnded());
    EXPECT_TRUE(model->session()->sessionCode().isEmpty());
    EXPECT_TRUE(model->drawing()->drawingStrokes().isEmpty());
}

TEST_F(DispatchTest, TheServersSessionEndLeavesDrawingAndSoundForTheNextStart)
{
    // The model is filled with state of several kinds, sound, a stroke, a layout and a frame, so
    // that the end of the session can show which of them it clears and which it leaves.
    enterSupport(*model);
    model->systemAudio()->setSystemAudioEnabled(true);
    model->drawing()->sendDrawingAction(QStringLiteral("begin"), QStringLiteral("s1"), 0, 0.1, 0.1);
    ParlorMessage info = message(QStringLiteral("screen_info"));
    info.screenInfo = screenWithMonitors({ 0 });
    model->handleSessionMessage(info);
    model->setRemoteFrame(QImage(8, 8, QImage::Format_RGB32));
    SessionTestSeam::setSecurityVerificationCode(*model, QStringLiteral("AB12"));

    model->handleSessionMessage(message(QStringLiteral("session_end")));
    // The checks from here to the wait run with no event loop in between, so they show what is
    // done within the handler itself: code, connection, support and frame are gone before the
    // remaining work finishes.
    EXPECT_TRUE(model->isBusy());
    EXPECT_TRUE(model->session()->isSessionEnded());
    EXPECT_TRUE(model->session()->sessionCode().isEmpty());
    EXPECT_FALSE(model->session()->isSupportActive());
    EXPECT_FALSE(model->session()->isSessionConnected());
    EXPECT_TRUE(model->remoteFrame().isNull());
    EXPECT_EQ(model->session()->statusText(), model->localized(QStringLiteral("legacy.d98adb3d86dd7902")));
    // Stroke, layout and listening survive the end on purpose; the next start of support is what
    // clears them, and the checks below depend on that order.
    EXPECT_EQ(model->drawing()->drawingStrokes().size(), 1);
    EXPECT_TRUE(model->monitors()->drawingScreenInfo().has_value());
    EXPECT_TRUE(model->systemAudio()->isSystemAudioEnabled());
    ASSERT_TRUE(waitUntil([&] { return !model->isBusy(); }));
    // Read after the wait. The engine is reset once by this way of ending, not a second time when
    // the remaining work finishes.
    EXPECT_EQ(model->fileTransfer()->fileTransferEngine().resetCount(), 1);

    // The next start of support begins clean: no strokes, ids, layout or player of the last one.
    SessionTestSeam::setIsSessionConnected(*model, true);
    // The end of the session cleared both the connection and the code, so they are set again
    // before support can start anew.
    SessionTestSeam::setSessionCode(*model, QStringLiteral("654321"));
    // Remembered so the check below measures the new start alone, however many players were made
    // before it.
    const int playersBefore = playersMade;
    model->handleSessionMessage(message(QStringLiteral("support_started")));
    EXPECT_TRUE(model->drawing()->drawingStrokes().isEmpty());
    EXPECT_TRUE(model->drawing()->processedDrawingMessageIds().isEmpty());
    EXPECT_FALSE(model->monitors()->drawingScreenInfo().has_value());
    EXPECT_EQ(playersMade, playersBefore + 1); // listening is the default, with a new player
    EXPECT_TRUE(model->systemAudio()->isSystemAudioEnabled());

    // A repeated start (a resumed socket) keeps what the running session drew.
    model->drawing()->sendDrawingAction(QStringLiteral("begin"), QStringLiteral("s2"), 0, 0.1, 0.1);
    // Support is already active here, so this start clears nothing. If it were treated like the
    // one above, a short loss of the connection would wipe the drawing of a running session.
    model->handleSessionMessage(message(QStringLiteral("support_started")));
    EXPECT_EQ(model->drawing()->drawingStrokes().size(), 1);
}

TEST_F(DispatchTest, ClientRemovalStatusEndsTheWaitOnce)
{
    enterSupport(*model);
    ParlorMessage status = message(QStringLiteral("client_removal_status"));
    // The same message is sent twice in this test: once while nothing waits for it and once as the
    // awaited answer.
    status.accepted = true;
    LogCapture log;
    model->handleSessionMessage(status); // nothing waits: nothing happens
    // The answer is logged even when nobody waits for it, so an entry in the log does not mean
    // that a removal was in progress.
    EXPECT_TRUE(
        log.contains(QStringLiteral("SESSION"), QStringLiteral("client_removal_status accepted=true")));

    // Ending with removal of the client waits for this answer; without a socket nothing is sent.
    auto end = model->endSessionForEveryoneTask(true, false);
    EXPECT_EQ(model->session()->statusText(), model->localized(QStringLiteral("client_removal.requesting")));
    // Running the pending events and finding the task unfinished shows that it really waits for
    // the answer and does not run through on its own.
    drainEvents();
    EXPECT_FALSE(end.isReady());
    model->handleSessionMessage(status);
    awaitWithClock(std::move(end), clock); // the 0.15 s pause runs on the manual clock
    EXPECT_TRUE(model->session()->isSessionEnded());
    EXPECT_FALSE(model->alerts()->showsError());
}

TEST_F(DispatchTest, AnUnansweredClientRemovalKeepsTheSessionAfterSixSeconds)
{
    enterSupport(*model);
    auto end = model->endSessionForEveryoneTask(true, true);
    // Lets the task start and reach its wait before the clock moves.
    drainEvents();
    // 5.9 seconds leave the task waiting and 0.1 more bring it to the limit of six. Checking on
    // both sides of the limit fixes its length to within a tenth of a second.
    clock.advance(5.9);
    drainEvents();
    EXPECT_FALSE(end.isReady());
    clock.advance(0.1);
    ASSERT_TRUE(waitUntil([&] { return end.isReady(); }));
    EXPECT_TRUE(model->alerts()->showsError());
    EXPECT_EQ(
        model->alerts()->errorMessage(), model->localized(QStringLiteral("client_removal.prepare_failed")));
    // The status line goes from the removal request back to the line for running support, since
    // the session was kept and nothing was terminated.
    EXPECT_EQ(model->session()->statusText(), model->localized(QStringLiteral("legacy.447d0a2e9c189b1d")));
    EXPECT_TRUE(model->session()->isSupportActive());
    EXPECT_FALSE(model->session()->isEndingSession());
    EXPECT_EQ(world.terminateCount, 0);
    // The agent's answer after the time-out changes nothing.
    ParlorMessage late = message(QStringLiteral("client_removal_status"));
    late.accepted = true;
    model->handleSessionMessage(late);
    drainEvents();
    EXPECT_TRUE(model->session()->isSupportActive());
}

// Each feature payload reaches its owner through its type, and only through it.
TEST_F(DispatchTest, FeaturePayloadsReachTheirOwners)
{
    enterSupport(*model);
    // The stroke is sent first under the type "chat_message" and then under "drawing". A bare
    // "drawing" message comes between them, so the single stroke at the end can only stem from the
    // last of the three.
    DrawingPayload stroke;
    stroke.messageId = QStringLiteral("m1");
    stroke.strokeId = QStringLiteral("s1");
    stroke.action = QStringLiteral("begin");
    stroke.authorId = QStringLiteral("client:PC");
    stroke.thickness = 2;
    ParlorMessage misplaced = message(QStringLiteral("chat_message"));
    misplaced.drawing = stroke; // a payload under another type is not looked at
    model->handleSessionMessage(misplaced);
    EXPECT_TRUE(model->drawing()->drawingStrokes().isEmpty());
    model->handleSessionMessage(message(QStringLiteral("drawing"))); // no payload
    ParlorMessage drawing = message(QStringLiteral("drawing"));
    drawing.drawing = stroke;
    model->handleSessionMessage(drawing);
    EXPECT_EQ(model->drawing()->drawingStrokes().size(), 1);

    ParlorMessage chat = message(QStringLiteral("chat_message"));
    chat.chat = ChatMessagePayload { QStringLiteral("c1"), QStringLiteral("client"), QStringLiteral("Ann"),
        std::nullopt, QStringLiteral("hello") };
    model->handleSessionMessage(chat);
    model->handleSessionMessage(chat); // the same line once
    // A repeated line is recognised and left out, and the unread count below stays at 1, so the
    // repeat is not counted as a new message either.
    ASSERT_EQ(model->chat()->chatMessages().size(), 1);
    EXPECT_EQ(model->chat()->chatMessages().first().senderDisplayName, QStringLiteral("Ann"));
    EXPECT_EQ(model->chat()->unreadChatCount(), 1);

    ParlorMessage clipboard = message(QStringLiteral("clipboard"));
    // The switch travels as a clipboard message whose text is the word "false". It changes the
    // setting for sharing the clipboard in both directions.
    clipboard.clipboard = ClipboardPayload { QStringLiteral("sync_enabled"), QStringLiteral("setting"),
        QStringLiteral("x"), QString(), QStringLiteral("false"), QString(), 0, false };
    model->handleSessionMessage(clipboard);
    EXPECT_FALSE(model->clipboard()->bidirectionalClipboardEnabled());
}

} // namespace
} // namespace parlor::test
