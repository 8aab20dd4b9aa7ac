// The session socket against the test peer: connect, the server's sequence, the encryption
// handshake with the agent, incoming routing, relay video, error reports and the socket's end.
#include "SessionFixture.h"

#include "connection/NetworkError.h"
#include "connection/ServiceEndpoint.h"
#include "connection/ViewerError.h"
#include "support/ProcessCost.h"

#include <QRegularExpression>
#include <QSemaphore>
#include <QTcpServer>
#include <QThreadPool>

#include <sys/prctl.h>

#include <atomic>
#include <cstring>
#include <functional>
#include <utility>

// Which thread builds a large block: every allocation of the process is seen, and a thread of
// Qt's shared pool is named "Thread (pooled)". With AddressSanitizer through its allocation hook;
// without it (the optimised build) through malloc and realloc of the program's own, which hand
// every request on to the C library's allocator (its free takes the blocks back as ever).
namespace
{

// Raised only around the stretch a test measures. Both variables are atomics because allocations
// come from many threads at once, and their constant initial values mean that a malloc made before
// main() already finds the watch off.
std::atomic<bool> watchingPool { false };
std::atomic<long long> pooledLargeBytes { 0 };

// Runs inside the allocator, so it must not allocate: a QString or std::string built here would
// call malloc and come straight back. That is why the thread's name goes into a buffer on the
// stack and is compared as plain bytes.
void noteAllocation(size_t size)
{
    // The size is tested first, so the countless small requests leave after one comparison. A
    // block of exactly 1048576 bytes already counts.
    if (size < 1024 * 1024 || !watchingPool.load(std::memory_order_relaxed))
        return;
    // PR_GET_NAME writes at most 16 bytes including the terminating zero. "Thread (pooled)" has 15
    // characters, so it just fits without being cut.
    char name[16] = {};
    prctl(PR_GET_NAME, name);
    // Adds up requests and subtracts nothing when a block is freed. The result is the total asked
    // for by pool threads, not what they hold at one moment.
    if (std::strcmp(name, "Thread (pooled)") == 0)
        pooledLargeBytes += static_cast<long long>(size);
}

} // namespace

#if defined(__SANITIZE_ADDRESS__)
// The sanitizer's runtime calls a function of this name for its allocations when the program
// defines one. The block itself comes from the runtime, so there is nothing to forward here.
extern "C" void __sanitizer_malloc_hook(const volatile void*, size_t size)
{
    noteAllocation(size);
}
#else
// The C library's own entry points. The definitions below need them because calling malloc or
// realloc from inside would only call the same function again.
extern "C" void* __libc_malloc(size_t size);
extern "C" void* __libc_realloc(void* block, size_t size);

extern "C" void* malloc(size_t size) noexcept
{
    noteAllocation(size);
    return __libc_malloc(size);
}

// Counts the whole new size, not the growth: a buffer allocated at 1 MiB and grown to 2 MiB adds 3
// MiB. Sums are therefore usable as a lower bound ("at least this much was built here"), not as an
// exact size.
extern "C" void* realloc(void* block, size_t size) noexcept
{
    noteAllocation(size);
    return __libc_realloc(block, size);
}
#endif

namespace parlor::test
{
namespace
{

// The base's SetUpTestSuite() runs once for the suite, so the tests below share one peer and one
// sign-in. The peer's event list therefore reaches back over earlier tests, which is why events
// are looked up from startSeq() or from a lastSeq() taken just before the action.
class SessionTest : public SessionFixture
{
};

// The peer reports the query as an array of [key, value] arrays. A list of pairs keeps the order
// and any repeated key, both of which a map would lose, so a test can compare the exact sequence
// of keys.
QList<std::pair<QString, QString>> queryOf(const QJsonObject& connected)
{
    QList<std::pair<QString, QString>> items;
    for (const auto& item : connected.value("query").toArray())
        items.append({ item.toArray().at(0).toString(), item.toArray().at(1).toString() });
    return items;
}

QStringList keysOf(const QList<std::pair<QString, QString>>& items)
{
    QStringList keys;
    for (const auto& item : items)
        keys << item.first;
    return keys;
}

// Returns the first match. An absent key gives a null string, which compares equal to an empty
// value, so presence has to be checked through keysOf().
QString valueOf(const QList<std::pair<QString, QString>>& items, const QString& key)
{
    for (const auto& item : items) {
        if (item.first == key)
            return item.second;
    }
    return {};
}

// Follows the opening from the first message to the finished handshake and compares both ends of
// it: what the viewer recorded and what the peer saw.
TEST_F(SessionTest, ServerSequenceUpToSupportAndMatchingSecurityCodes)
{
    auto session = openSession();
    const QStringList types = session->record->messageTypes();
    // Only the first four types are compared, because the agent goes on sending messages of its
    // own after support has started.
    EXPECT_EQ(types.mid(0, 4),
        (QStringList { "session_created", "waiting_approval", "client_approval", "support_started" }));
    ASSERT_EQ(session->record->securityCodes.size(), 1);
    // Each side works out the code for itself, so equal codes show that viewer and agent finished
    // the same handshake. The peer may know several viewers, hence the lookup by this viewer's
    // number.
    EXPECT_EQ(session->record->securityCode(), agentSecurityCode(session->viewer));
    EXPECT_EQ(session->connection->activeSessionCode(), session->code);
    EXPECT_TRUE(session->connection->hasSessionEncryption());

    // Looked up from startSeq(), since openSession() returns only after the handshake: a sequence
    // number taken at this point would lie behind the hello.
    const QJsonArray hello = sent("e2ee_hello", startSeq(), false);
    ASSERT_EQ(hello.size(), 1) << "the hello goes in clear, once";
    EXPECT_EQ(sent("e2ee_ready", startSeq(), false).size(), 1);
    // After the handshake the route and a key frame are asked for, sealed.
    EXPECT_FALSE(
        peer()
            .waitEvent("viewer_message", { { "type", "transport_route" }, { "sealed", true } }, startSeq())
            .isEmpty());
    // Waits for the event instead of reading the list at once, as the security code can be
    // recorded on the viewer's side before this message has reached the peer.
    EXPECT_FALSE(
        peer()
            .waitEvent("viewer_message", { { "type", "keyframe_request" }, { "sealed", true } }, startSeq())
            .isEmpty());
    leave(*session);
}

// Reads the connect URL's query back from the peer for each combination of code and resume flag.
// The peer reports viewer_connected only for a connection it accepted, so the event also shows
// that the token was taken.
TEST_F(SessionTest, ConnectSendsTheQueryOfEachFormWithTheBearerToken)
{
    // Stays connected through the whole table: the join and resume cases need the code of a
    // session that exists.
    auto owner = openSession();
    // The next line waits until the peer has seen this message, so that the join case cannot
    // overtake it.
    await(owner->connection->sendJoinAvailability(owner->code, true));
    ASSERT_FALSE(
        peer().waitEvent("viewer_message", { { "type", "viewer_join_availability" } }, startSeq()).isEmpty());

    struct Case {
        const char* name;
        QString code;
        bool resume;
        QStringList keys;
    };
    // Only a six-character code counts. With five or seven characters the connect falls back to
    // the form of a new session, even though resume is set, and the query has neither "code" nor
    // "resume".
    const QList<Case> cases {
        { "new session", "", false, { "role", "name" } },
        { "join", owner->code, false, { "role", "name", "code", "join" } },
        { "resume", owner->code, true, { "role", "name", "code", "resume", "active", "recoveryGeneration" } },
        { "resume with a five-character code", owner->code.left(5), true, { "role", "name" } },
        { "resume with a seven-character code", owner->code + "7", true, { "role", "name" } },
    };
    QStringList recoveryGenerations;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto connection = makeConnection();
        // Taken before the connect, so that the wait below cannot be satisfied by the owner's
        // connection or by that of the previous case.
        const qint64 since = peer().lastSeq();
        const auto record = std::make_shared<SessionRecorder>();
        await(connection->connectSession(token(), c.code, c.resume, true, recordInto(record)));
        const QJsonObject connected = peer().waitEvent("viewer_connected", {}, since);
        ASSERT_FALSE(connected.isEmpty()) << "the bearer token was refused";
        const auto query = queryOf(connected);
        // Compares whole lists, so a missing key, an additional one and a changed order all fail.
        // The new session form, for example, must give exactly "role", "name".
        EXPECT_EQ(keysOf(query), c.keys);
        EXPECT_EQ(valueOf(query, "role"), "viewer");
        EXPECT_FALSE(valueOf(query, "name").isEmpty());
        if (c.keys.contains("join")) {
            EXPECT_EQ(valueOf(query, "join"), "true");
        }
        if (c.keys.contains("resume")) {
            // Each case passes true as the fourth argument of connectSession(), but only the
            // resume form puts it into the query, as "active". The connect after the loop passes
            // false and expects "false".
            EXPECT_EQ(valueOf(query, "active"), "true");
            EXPECT_TRUE(
                QRegularExpression("^[0-9a-f]{32}$").match(valueOf(query, "recoveryGeneration")).hasMatch());
            recoveryGenerations << valueOf(query, "recoveryGeneration");
        }
        await(connection->leaveSession());
        drainEvents();
    }
    // A second resume of the same session carries a fresh recovery value.
    auto again = makeConnection();
    // The loop stored one recovery value, from its single resume with a six-character code. This
    // second resume of that session has to bring a different one.
    const qint64 since = peer().lastSeq();
    await(again->connectSession(
        token(), owner->code, true, false, recordInto(std::make_shared<SessionRecorder>())));
    const auto query = queryOf(peer().waitEvent("viewer_connected", {}, since));
    EXPECT_EQ(valueOf(query, "active"), "false");
    EXPECT_NE(valueOf(query, "recoveryGeneration"), recoveryGenerations.value(0));
    await(again->leaveSession());
    leave(*owner);
}

// A second connect on a connection that has its socket must complete without opening another one.
// The unchanged generation shows it on the viewer's side, the missing viewer_connected event on
// the peer's.
TEST_F(SessionTest, ConnectWhileConnectedChangesNothing)
{
    auto session = openSession();
    const auto generation = session->connection->sessionGeneration();
    const qint64 since = peer().lastSeq();
    await(session->connection->connectSession(
        token(), {}, false, false, recordInto(std::make_shared<SessionRecorder>())));
    EXPECT_EQ(session->connection->sessionGeneration(), generation);
    drainEvents();
    EXPECT_TRUE(peer().events("viewer_connected", {}, since).isEmpty());
    leave(*session);
}

// Eight frames are awaited and then all recorded ones are parsed, so the checks also cover frames
// that came in beyond the eighth.
TEST_F(SessionTest, RelayVideoFramesAreOpenedAndHandedOnInOrder)
{
    auto session = openSession();
    ASSERT_TRUE(waitUntil([&] { return session->record->frames.size() >= 8; }));
    // One below the lowest sequence number, so a first frame numbered 0 passes. After that the
    // numbers must rise but need not be adjacent: 0, 1, 3 is accepted, while 0, 2, 2 or 0, 2, 1
    // fails.
    int previous = -1;
    for (qsizetype i = 0; i < session->record->frames.size(); ++i) {
        const auto frame = parseVideoFrame(session->record->frames[i]);
        ASSERT_TRUE(frame) << "frame " << i << " does not parse";
        EXPECT_GT(frame->sequence, previous) << "frame " << i;
        previous = frame->sequence;
        // An H.264 byte stream begins with a start code of four or three bytes. A payload handed
        // on while still sealed would not begin that way.
        EXPECT_TRUE(frame->payload.startsWith(QByteArray::fromHex("00000001"))
            || frame->payload.startsWith(QByteArray::fromHex("000001")))
            << "frame " << i << " is not plaintext H.264";
        EXPECT_EQ(frame->width, 320);
    }
    // A decoder cannot begin with a frame that refers to earlier ones, so the first frame handed
    // on has to be a key frame.
    EXPECT_TRUE(parseVideoFrame(session->record->frames.first())->keyFrame);
    leave(*session);
}

// Sends hand-made frames one at a time and counts how often each payload reaches the recorder.
// Changes to the header fields must be noticed as well as changes to the ciphertext, since both
// are covered by the seal.
TEST_F(SessionTest, FramesThatAreClearTamperedOrReplayedAreDropped)
{
    auto session = openSession();
    ASSERT_TRUE(waitUntil([&] { return !session->record->frames.isEmpty(); }));
    // Stops the agent's regular video, so that the frame a "replayLast" case repeats is the
    // hand-made one before it and not a regular frame sent in between.
    peer().expectOk("video", { { "session", session->code }, { "paused", true } });
    // Frames already on their way arrive before this marker.
    sendFromAgent(*session, { { "type", "peer_reconnecting" }, { "text", "paused" } }, false);
    ASSERT_TRUE(waitUntil([&] { return session->record->last("peer_reconnecting").has_value(); }));

    // Each hand-made frame carries a payload of its own, so the agent's regular frames (one may
    // still be on its way after the pause) are told apart.
    struct Case {
        const char* name;
        QJsonObject args;
        QByteArray payload;
        bool shown;
    };
    // The order of the rows matters: "the same frame again" repeats the frame of the "sealed" row
    // right above it. A row put between the two would change what is replayed.
    const QList<Case> cases {
        { "clear", { { "sealed", false } }, "clear", false },
        { "sequence changed after sealing", { { "tamper", "sequence" } }, "sequence", false },
        { "key-frame flag changed after sealing", { { "tamper", "key_frame" } }, "key", false },
        { "ciphertext changed", { { "tamper", "ciphertext" } }, "ciphertext", false },
        { "sealed", {}, "sealed", true },
        { "the same frame again", { { "replayLast", true } }, "sealed", false },
        { "version 2 header, sealed", { { "version", 2 } }, "version 2", true },
    };
    // Counts over everything recorded so far. The condition adds 1 or 0, and a frame that does not
    // parse adds 0 because the payload is only looked at after the parse succeeded.
    auto shownWith = [&](const QByteArray& payload) {
        int count = 0;
        for (const QByteArray& bytes : session->record->frames) {
            const auto frame = parseVideoFrame(bytes);
            count += frame && frame->payload == payload;
        }
        return count;
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Two rows share the payload "sealed", so the difference is compared, not the total. The
        // first goes from 0 to 1 and passes with 1; the replay starts at 1, stays at 1 and passes
        // with 0.
        const int before = shownWith(c.payload);
        QJsonObject args = c.args;
        args.insert("session", session->code);
        // A replay sends the earlier frame as it was and so takes no payload of its own.
        if (!args.contains("replayLast"))
            args.insert("payloadBase64", QString::fromLatin1(c.payload.toBase64()));
        peer().expectOk("send_frame", args);
        // A marker message behind the frame: once it arrived, the frame was handled.
        const QString marker = QStringLiteral("marker-") + c.name;
        // Sent in clear, as a type that is accepted without a seal, so it arrives whether or not
        // the frame was dropped. The case's name in the text keeps an earlier marker from ending
        // the wait.
        sendFromAgent(*session, { { "type", "peer_reconnecting" }, { "text", marker } }, false);
        ASSERT_TRUE(waitUntil([&] {
            const auto last = session->record->last("peer_reconnecting");
            return last && last->text == marker;
        }));
        EXPECT_EQ(shownWith(c.payload) - before, c.shown ? 1 : 0);
    }
    leave(*session);
}

TEST_F(SessionTest, FramesBeforeSupportStartedAreDropped)
{
    // Declared before the session and therefore destroyed after it: approval goes back to "accept"
    // only when the waiting session is gone.
    const PeerSetting manualApproval(peer(), "approval", "manual", "accept");
    auto session = openUnapproved();
    // Started after the session was opened, so that the exact comparison of the log further down
    // sees the dropped frame's line and nothing from the opening.
    LogCapture log;
    // Any binary message: without the session's encryption nothing is opened.
    QByteArray frame(64, '\0');
    frame.replace(0, 4, QByteArray::fromHex("34465650"));
    peer().expectOk("send_binary",
        { { "viewer", session->viewer }, { "base64", QString::fromLatin1(frame.toBase64()) } });
    // Names the viewer explicitly, which sendFromAgent() has no argument for. The message follows
    // the binary one to the same viewer, so once it is recorded the frame has been dealt with.
    peer().expectOk("send",
        { { "session", session->code }, { "viewer", session->viewer },
            { "message", QJsonObject { { "type", "peer_reconnecting" } } }, { "sealed", false } });
    ASSERT_TRUE(waitUntil([&] { return session->record->messageTypes().contains("peer_reconnecting"); }));
    EXPECT_TRUE(session->record->frames.isEmpty());
    // One frame moves one counter by one and leaves the others at 0. The log line below must tell
    // the same count together with the reason.
    EXPECT_EQ(session->connection->receiveFailures(), (ReceiveFailures { 0, 0, 1 }));
    EXPECT_EQ(log.messages("E2EE"), QStringList { "video_frame_not_opened reason=no_session_keys count=1" });
    leave(*session);
}

// The preference for the direct path holds only while one viewer takes part. The test first shows
// that a relay frame is withheld and then lifts this by raising the participant count alone.
TEST_F(SessionTest, DirectPreferenceWithOneViewerDropsRelayVideo)
{
    auto session = openSession();
    ASSERT_TRUE(waitUntil([&] { return !session->record->frames.isEmpty(); }));
    await(session->connection->applyTransportPreference(SessionTransportPreference::direct));
    drainEvents();
    // Taken after the preference was applied and the pending events were drained, so frames shown
    // before the change are not held against it.
    const qsizetype before = session->record->frames.size();
    const qint64 since = peer().lastSeq(); // before the command: its frame may go out at once
    peer().expectOk("video", { { "session", session->code }, { "keyFrame", true } });
    ASSERT_FALSE(peer().waitEvent("video_frame_sent", {}, since).isEmpty());
    // Follows the frame the peer has just reported as sent. When it arrives, that frame has been
    // through the viewer and the count can be compared.
    sendFromAgent(*session, { { "type", "peer_reconnecting" } }, false);
    ASSERT_TRUE(waitUntil([&] { return session->record->messageTypes().contains("peer_reconnecting"); }));
    EXPECT_EQ(session->record->frames.size(), before);

    // With a second viewer the relay is forced and its frames are shown again.
    sendFromAgent(*session, { { "type", "viewer_participant_state" }, { "participantCount", 2 } }, false);
    // The preference is still "direct" here, so the frames that come next are due to the second
    // participant alone.
    ASSERT_TRUE(waitUntil([&] { return session->connection->participantCount() == 2; }));
    ASSERT_TRUE(waitUntil([&] { return session->record->frames.size() > before; }));
    leave(*session);
}

// Sends each feature type twice, first in clear and then sealed. The sealed one doubles as the
// marker: once it is recorded, the clear one before it has been handled.
TEST_F(SessionTest, ClearFeatureMessagesAreDroppedAndSealedOnesDelivered)
{
    auto session = openSession();
    LogCapture log;
    const QStringList featureTypes { "chat_message", "clipboard", "voice_call", "drawing",
        "file_transfer_offer", "file_transfer_chunk", "file_transfer_result", "recording_decision",
        "recording_stop_request", "system_info_response", "file_browse_response", "audio_frame" };
    // Counts over all types together, as the connection does: the first row logs count=1, the
    // second count=2. With twelve types the eleventh and twelfth drop raise the counter but must
    // not be logged, which exercises the limit.
    int dropped = 0;
    QStringList expectedLines; // the first ten drops are logged, then one in a hundred
    for (const QString& type : featureTypes) {
        SCOPED_TRACE(type.toStdString());
        sendFromAgent(*session, { { "type", type } }, false);
        sendFromAgent(*session, { { "type", type }, { "text", "sealed" } }, true);
        ASSERT_TRUE(waitUntil([&] { return session->record->last(type).has_value(); }));
        EXPECT_EQ(session->record->last(type)->text, QStringLiteral("sealed"));
        // A count of 1 together with the text "sealed" shows that the sealed message is the one
        // delivered and that nothing came of the clear one.
        EXPECT_EQ(session->record->messageTypes().count(type), 1) << "the clear one reached the model";
        EXPECT_EQ(session->connection->receiveFailures().clearMessagesDropped, ++dropped);
        if (dropped <= 10)
            expectedLines << QStringLiteral("clear_message_dropped type=%1 count=%2").arg(type).arg(dropped);
    }
    EXPECT_EQ(log.messages("E2EE").filter("clear_message_dropped"), expectedLines);
    // The server's own lifecycle messages come in clear and stay accepted.
    for (const QString& type :
        { QStringLiteral("peer_reconnecting"), QStringLiteral("error"), QStringLiteral("power_status") }) {
        // Sent the same way as the dropped messages above. The difference in outcome comes from
        // the type alone.
        sendFromAgent(*session, { { "type", type } }, false);
        ASSERT_TRUE(waitUntil([&] { return session->record->last(type).has_value(); })) << type.toStdString();
    }
    leave(*session);
}

// The agent sends the cursor sealed, and keeps sending it: the messages are told apart by a text
// of their own.
TEST_F(SessionTest, ClearCursorMessagesAreDroppedAndLogged)
{
    auto session = openSession();
    LogCapture log;
    const QList<std::pair<QString, QJsonObject>> cases {
        { "cursor_shape",
            { { "cursorShape",
                QJsonObject {
                    { "visible", true }, { "hotspotX", 0 }, { "hotspotY", 0 }, { "pngData", "" } } } } },
        { "cursor_position",
            { { "cursorPosition",
                QJsonObject { { "visible", true }, { "monitorIndex", 0 }, { "x", 0.5 }, { "y", 0.5 },
                    { "origin", "client" }, { "controllerName", "" } } } } },
    };
    // Searches all messages, not just last(): the agent's own cursor messages may arrive behind
    // the one looked for and would hide it.
    auto arrivedWith = [&](const QString& type, const QString& text) {
        for (const ParlorMessage& message : session->record->messages) {
            if (message.type == type && message.text == text)
                return true;
        }
        return false;
    };
    int dropped = 0;
    for (const auto& [type, payload] : cases) {
        SCOPED_TRACE(type.toStdString());
        QJsonObject message = payload;
        message.insert("type", type);
        message.insert("text", "forged in clear");
        sendFromAgent(*session, message, false);
        // insert() replaces the earlier text, so the sealed message equals the clear one except
        // for the words that tell them apart.
        message.insert("text", "sealed");
        sendFromAgent(*session, message, true);
        ASSERT_TRUE(waitUntil([&] { return arrivedWith(type, "sealed"); }));
        EXPECT_FALSE(arrivedWith(type, "forged in clear")) << "the clear one reached the model";
        // The counter is raised inside the expression, so the shape's line is expected with
        // count=1 and the position's with count=2.
        EXPECT_TRUE(log.contains(
            "E2EE", QStringLiteral("clear_message_dropped type=%1 count=%2").arg(type).arg(++dropped)));
    }
    leave(*session);
}

// Control messages act on the session only when they come in the outer, clear form. The same types
// inside a seal are handed to the model as plain messages and must leave the connection's state
// alone.
TEST_F(SessionTest, SealedInnerMessagesAreNotRoutedAgain)
{
    auto session = openSession();
    const qint64 since = peer().lastSeq();
    sendFromAgent(*session, { { "type", "session_end" } }, true);
    sendFromAgent(*session, { { "type", "support_started" }, { "participantCount", 3 } }, true);
    ASSERT_TRUE(waitUntil([&] {
        return session->record->messageTypes().contains("support_started")
            && session->record->last("session_end");
    }));
    // The opening has already recorded one support_started, so only a count of 2 shows that the
    // sealed one has arrived.
    ASSERT_TRUE(waitUntil([&] { return session->record->messageTypes().count("support_started") == 2; }));
    EXPECT_EQ(session->connection->activeSessionCode(), session->code)
        << "an inner session_end has no effect";
    // The sealed message said 3. A clear support_started would also have begun another handshake,
    // so the absence of a second code and of a new hello shows that it was not acted on.
    EXPECT_EQ(session->connection->participantCount(), 1);
    EXPECT_EQ(session->record->securityCodes.size(), 1);
    EXPECT_TRUE(sent("e2ee_hello", since).isEmpty());
    leave(*session);
}

TEST_F(SessionTest, SessionEndVoidsTheSecurityCodeBeforeTheModelHearsOfIt)
{
    auto session = openSession();
    peer().expectOk("end_session", { { "session", session->code } });
    ASSERT_TRUE(waitUntil([&] { return session->record->last("session_end").has_value(); }));
    const qsizetype endAt = session->record->order.indexOf("message:session_end");
    // indexOf() gives -1 when the entry is missing. At least 1 is required because the line below
    // looks at the entry before it.
    ASSERT_GE(endAt, 1);
    EXPECT_EQ(session->record->order[endAt - 1], "code:")
        << "the code is void before the model hears of the end";
    // The end of the session clears the code but not the socket. The two are separate states until
    // leaveSession() is called.
    EXPECT_TRUE(session->connection->activeSessionCode().isEmpty());
    EXPECT_TRUE(session->connection->hasSessionSocket()) << "the socket stays until the model leaves";
    leave(*session);
}

TEST_F(SessionTest, RekeyStartsOverWithANewCode)
{
    auto session = openSession();
    const QString first = session->record->securityCode();
    peer().expectOk("rekey", { { "session", session->code } });
    // Three entries make up the whole sequence: the code from the opening, an empty one when the
    // old keys are given up, and the new one. With invented codes that would be "1111", "",
    // "2222".
    ASSERT_TRUE(waitUntil([&] { return session->record->securityCodes.size() == 3; }));
    EXPECT_EQ(session->record->securityCodes[1], QString()) << "the old code is void at once";
    EXPECT_EQ(session->record->securityCodes[2], agentSecurityCode(session->viewer));
    // Counted from the start of the test: one hello from the opening and one for the rekey.
    EXPECT_EQ(sent("e2ee_hello", startSeq()).size(), 2);
    EXPECT_NE(session->record->securityCodes[2], first);
    leave(*session);
}

TEST_F(SessionTest, KeyMessageForAnotherViewerIsIgnored)
{
    auto session = openSession();
    LogCapture log;
    const qint64 since = peer().lastSeq();
    // The recipient is not this viewer, and that alone has to settle the matter. The remaining
    // fields are fillers and need not form a usable key.
    QJsonObject payload { { "version", 1 }, { "epoch", "e9" }, { "senderId", "AGENT" },
        { "recipientId", "00000000000000000000000000000000" }, { "publicKey", "AAAA" }, { "nonce", "" },
        { "counter", 0 }, { "ciphertext", "" }, { "tag", "" }, { "proof", "" } };
    sendFromAgent(*session, { { "type", "e2ee_key" }, { "e2ee", payload } }, false);
    sendFromAgent(*session, { { "type", "peer_reconnecting" } }, false);
    ASSERT_TRUE(waitUntil([&] { return session->record->last("peer_reconnecting").has_value(); }));
    // Compared with the whole list for this tag, so a line about a failed attempt to open the key
    // would show up here too.
    EXPECT_EQ(log.messages("E2EE"), QStringList { "wrapped_key_ignored recipient=other_viewer" });
    // No answer went to the peer and, by the next line, nothing went to the model: the message
    // ends in the connection.
    EXPECT_TRUE(sent("e2ee_ready", since).isEmpty());
    EXPECT_FALSE(session->record->messageTypes().contains("e2ee_key"));
    leave(*session);
}

TEST_F(SessionTest, SupportStartedSetsTheParticipantCountAndStartsTheHandshakeAgain)
{
    auto session = openSession();
    const qint64 since = peer().lastSeq();
    // A code of five characters starts no handshake. The second message leads to the single hello
    // expected below, and its participant count of 0 is raised to 1.
    sendFromAgent(*session, { { "type", "support_started" }, { "sessionCode", "12345" } }, false);
    sendFromAgent(*session, { { "type", "support_started" }, { "participantCount", 0 } }, false);
    ASSERT_TRUE(waitUntil([&] { return session->record->messageTypes().count("support_started") == 3; }));
    EXPECT_EQ(session->connection->participantCount(), 1) << "0 viewers is read as 1";
    EXPECT_EQ(sent("e2ee_hello", since).size(), 1) << "only the one with a six-character code starts over";
    // Here the second entry is already the new code, where a rekey records an empty one in
    // between. The comparison with the agent's code below would fail on an empty string.
    ASSERT_TRUE(waitUntil([&] { return session->record->securityCodes.size() == 2; }));
    EXPECT_EQ(session->record->securityCode(), agentSecurityCode(session->viewer));
    leave(*session);
}

// The session is opened without a transport factory, so there is nothing to take the answer. The
// log line proves that the signal was received, and the recorder proves that it stopped at the
// connection.
TEST_F(SessionTest, DirectSignalsWithoutADirectTransportNeverReachTheModel)
{
    auto session = openSession();
    LogCapture log;
    sendFromAgent(*session,
        { { "type", "p2p_answer" },
            { "p2p", QJsonObject { { "negotiationId", "n1" }, { "sdpMLineIndex", 0 } } } },
        false);
    sendFromAgent(*session, { { "type", "peer_reconnecting" } }, false);
    ASSERT_TRUE(waitUntil([&] { return session->record->last("peer_reconnecting").has_value(); }));
    EXPECT_FALSE(session->record->messageTypes().contains("p2p_answer"));
    EXPECT_TRUE(log.contains("P2P", "signal_received type=p2p_answer"));
    leave(*session);
}

TEST_F(SessionTest, ErrorReportCollectIsAnsweredWithoutTheModel)
{
    auto session = openSession();
    // Written before the request so that the report's log text can be searched for it further
    // down.
    diagLog("TEST", "before the report");
    const qint64 since = peer().lastSeq();
    peer().expectOk("error_report_collect",
        { { "session", session->code }, { "reportId", "r-collect-1" },
            { "createdAtUtc", "2031-02-03T04:05:06Z" }, { "userMemo", "from the desk" } });
    const QJsonObject event = peer().waitEvent("error_report", {}, since);
    ASSERT_FALSE(event.isEmpty());
    const QJsonObject report = event.value("report").toObject();
    EXPECT_EQ(report.value("reportId").toString(), "r-collect-1");
    EXPECT_EQ(report.value("requestedBy").toString(), "support-desk");
    EXPECT_EQ(report.value("component").toString(), "Viewer");
    EXPECT_EQ(report.value("version").toString(), "v0.1.0 b1");
    // Time and memo come back exactly as the request gave them. The viewer does not put in its own
    // time when it answers.
    EXPECT_EQ(report.value("createdAtUtc").toString(), "2031-02-03T04:05:06Z");
    EXPECT_EQ(report.value("userMemo").toString(), "from the desk");
    EXPECT_TRUE(report.value("log").toString().contains("TEST|before the report"));
    EXPECT_EQ(sent("error_report_submit", since, false).size(), 1) << "reports go in clear";
    // Gives a delivery that is still queued the chance to reach the recorder before its absence is
    // checked.
    drainEvents();
    EXPECT_FALSE(session->record->messageTypes().contains("error_report_collect"));

    // Without a report id the request goes to the model and nothing is sent.
    const qint64 later = peer().lastSeq();
    // An empty report id turns the same message into an ordinary one: the model gets it and the
    // connection sends no report.
    peer().expectOk("error_report_collect", { { "session", session->code }, { "reportId", "" } });
    ASSERT_TRUE(waitUntil([&] { return session->record->last("error_report_collect").has_value(); }));
    EXPECT_TRUE(peer().events("error_report", {}, later).isEmpty());
    leave(*session);
}

// Holds every thread of Qt's shared pool until it is released: work handed to the pool waits.
class PoolHold
{
public:
    // Starts as many tasks as the pool has threads and blocks until each of them is running. With
    // 8 threads it starts 8 tasks and acquires 8, so on return no thread is left for other work.
    // The calling thread runs no events meanwhile, so pool work that needs them must not be under
    // way.
    PoolHold()
        : m_threads(QThreadPool::globalInstance()->maxThreadCount())
    {
        for (int i = 0; i < m_threads; ++i)
            QThreadPool::globalInstance()->start([this] {
                // Three steps per task: report that a thread is taken, keep it until release(),
                // then report that it is about to be given back.
                m_running.release();
                m_release.acquire();
                m_done.release();
            });
        m_running.acquire(m_threads);
    }
    // Covers a test that stops early at a failed ASSERT. Without it the pool would stay blocked
    // for the tests after it, and the tasks would go on using semaphores that no longer exist.
    ~PoolHold() { release(); }
    void release()
    {
        // Tests call release() themselves and the destructor calls it again. A second pass would
        // wait on m_done for tasks that have already finished, and never return.
        if (std::exchange(m_released, true))
            return;
        m_release.release(m_threads);
        // The tasks use this object's semaphores, so the call waits until all of them have
        // signalled before the object may go.
        m_done.acquire(m_threads);
    }

private:
    int m_threads;
    bool m_released = false;
    QSemaphore m_running, m_release, m_done;
};

// A report carries the whole log and takes a while to build: the receive loop reads on meanwhile.
TEST_F(SessionTest, AReportRequestIsAnsweredBesideTheReceiveLoop)
{
    auto session = openSession();
    const qint64 since = peer().lastSeq();
    // Declared after the session and so destroyed before it: if an assertion ends the test early,
    // the pool runs again by the time the session is torn down.
    PoolHold hold;
    peer().expectOk("error_report_collect", { { "session", session->code }, { "reportId", "r-beside" } });
    // Returns only when a message sent after the request has been delivered, which shows that the
    // receive loop does not wait for the report. As no pool thread is free, a report that exists
    // by now could only come from this thread.
    awaitMarker(*session, "read while the report waits");
    EXPECT_TRUE(peer().events("error_report", {}, since).isEmpty())
        << "the report was built on the main thread";
    hold.release();
    EXPECT_EQ(
        peer().waitEvent("error_report", {}, since).value("report").toObject().value("reportId").toString(),
        "r-beside");
    leave(*session);
}

// A report with the log at its bound is tens of megabytes of JSON: the pool builds it, and the main
// thread only hands it to the socket. Seen by where its blocks are allocated, not by how long
// anything takes.
TEST_F(SessionTest, AReportRequestIsEncodedOnThePool)
{
    auto session = openSession();
    // 2000 lines of 8192 characters are 16384000 characters, enough to bring the log to its bound.
    const QString fill(8192, u'f');
    for (int i = 0; i < 2000; ++i)
        diagLog("FILL", fill);
    ViewerDiagnosticLog::shared().reportText(); // stored by now
    const qint64 since = peer().lastSeq();
    // Set to zero before the watch goes on. The other way round, bytes already counted could be
    // wiped out.
    pooledLargeBytes = 0;
    watchingPool = true;
    peer().expectOk("error_report_collect", { { "session", session->code }, { "reportId", "r-pooled" } });
    const QJsonObject event = peer().waitEvent("error_report", {}, since);
    // Off again as soon as the report has arrived, so the allocations made by the checks below and
    // by later tests are left out.
    watchingPool = false;
    const qint64 logChars = event.value("report").toObject().value("log").toString().size();
    // Up to three sets of 150 lines (the program's start, the newest sign-in and session) are kept
    // aside and the fill gives way around them: run after other cases, fewer fill lines stay.
    EXPECT_GT(logChars, 1500 * 8192) << "the log was not at its bound";
    // In UTF-8 each of these characters takes at least one byte, so JSON holding the log is at
    // least logChars bytes long. If the pool builds it, the large blocks requested there must add
    // up to no less.
    EXPECT_GE(pooledLargeBytes.load(), logChars) << "the report's JSON was not built on the pool";
    leave(*session);
}

// A long message is decoded on the pool while the receive loop waits for it: the main thread is
// free meanwhile, and what came after the message stays after it. With the pool held, neither the
// listing nor the line behind it reaches the model once the socket has read both.
TEST_F(SessionTest, ALongMessageIsDecodedOnThePoolInItsTurn)
{
    constexpr int count = 4000; // some 600 KB sealed, over the length decoded in place
    auto session = openSession();
    QJsonArray entries;
    for (int i = 0; i < count; ++i) {
        // Each entry has a name and a length of its own, so the last one,
        // cached-thumbnail-3999.png, can be told from the others once the listing has been
        // decoded.
        const QString name = QStringLiteral("cached-thumbnail-%1.png").arg(i);
        entries.append(QJsonObject { { "name", name }, { "fullPath", "C:\\Cache\\" + name },
            { "category", "image" }, { "isDirectory", false }, { "length", i } });
    }
    // Takes effect before the listing is sent, so its decoding cannot start until release().
    PoolHold hold;
    sendFromAgent(*session,
        { { "type", "file_browse_response" },
            { "fileBrowser",
                QJsonObject {
                    { "requestId", "r-long" }, { "path", "C:\\Cache" }, { "entries", entries } } } },
        true);
    // Short and in clear, this message needs no pool thread of its own. If it is missing while the
    // pool is held, it is because it waits its turn behind the listing.
    sendFromAgent(*session, { { "type", "peer_reconnecting" }, { "text", "after the listing" } }, false);
    ASSERT_TRUE(peer().sync()) << "the socket read both messages";
    // Lets the main thread work through what the socket has read. Without this the two checks
    // below would hold simply because nothing had been processed yet.
    drainEvents();
    EXPECT_FALSE(session->record->last("file_browse_response"))
        << "the listing was decoded on the main thread";
    EXPECT_FALSE(session->record->last("peer_reconnecting")) << "the line after the listing overtook it";
    hold.release();
    ASSERT_TRUE(waitUntil([&] { return session->record->last("peer_reconnecting").has_value(); }))
        << "the line after the listing did not arrive";
    // Keeps the message entries only, as video frames may be recorded in between. The last two
    // must then be the listing and the line sent after it.
    const QStringList order = session->record->order.filter(QStringLiteral("message:"));
    EXPECT_EQ(order.mid(order.size() - 2),
        (QStringList {
            QStringLiteral("message:file_browse_response"), QStringLiteral("message:peer_reconnecting") }));
    const std::optional<ParlorMessage> listing = session->record->last("file_browse_response");
    // Checks both the message and its listing before the lines below reach into them.
    ASSERT_TRUE(listing && listing->fileBrowser);
    EXPECT_EQ(listing->fileBrowser->entries.size(), count);
    EXPECT_EQ(
        listing->fileBrowser->entries.last().name, QStringLiteral("cached-thumbnail-%1.png").arg(count - 1));
    leave(*session);
}

// The relay may ask in clear again and again, and each report carries the whole log (here at its
// bound, 2000 lines of 8 KiB): one request is answered at a time and one a minute; the others are
// dropped, counted, and logged sparsely.
TEST_F(SessionTest, ReportRequestsAreAnsweredOneAtATimeAndOneAMinute)
{
    // The session's connection is given the clock's address, so the clock is declared first and
    // outlives it. Its time moves only through advance(), which makes the one-minute limit
    // testable to the second.
    ManualClock clock;
    auto session = openSession(&clock);
    const QString fill(8192, u'f');
    for (int i = 0; i < 2000; ++i)
        diagLog("FILL", fill);
    LogCapture log;
    ViewerDiagnosticLog::shared().reportText(); // stored by now
    const ViewerConnection& connection = *session->connection;
    const auto collect = [&](int count) {
        peer().expectOk("error_report_collect",
            { { "session", session->code }, { "reportId", "r-flood" }, { "count", count } });
    };

    const qint64 since = peer().lastSeq();
    // CPU time of this thread, not elapsed time: waiting costs nothing, and work done on the pool
    // does not show.
    const double cpuBefore = threadCpuSeconds();
    collect(20);
    awaitMarker(*session, "after twenty requests");
    // Waits for the one accepted report to be finished, so that the measurement includes this
    // thread's part in sending it.
    ASSERT_TRUE(waitUntil([&] { return !connection.isAnsweringReportRequest(); }))
        << "the report was not sent";
    const double cpu = threadCpuSeconds() - cpuBefore;
    // Of twenty requests the first is answered and the other nineteen are dropped.
    EXPECT_EQ(connection.receiveFailures().reportRequestsDropped, 19);
    // One report costs the main thread well under a second, even in a sanitizer build; twenty
    // built on it cost a minute.
    EXPECT_LT(cpu, 4.0) << "main-thread CPU seconds for twenty requests";
    const QStringList dropped = log.messages("ERROR_REPORT").filter("collect_dropped");
    EXPECT_EQ(dropped.size(), 10) << "the first ten drops, then one in a hundred";
    // The tenth logged line belongs to the tenth drop. Drops eleven to nineteen raise the counter
    // without leaving a line.
    EXPECT_TRUE(dropped.value(9).endsWith(" count=10")) << dropped.value(9).toStdString();
    EXPECT_EQ(peer().events("error_report", {}, since).size(), 1);

    // One second short of the minute, so this request is dropped and the count goes from 19 to 20.
    // One second later the next is answered, which also shows that a dropped request does not
    // start the minute again.
    clock.advance(59);
    collect(1);
    awaitMarker(*session, "a request 59 s later");
    EXPECT_EQ(connection.receiveFailures().reportRequestsDropped, 20);
    clock.advance(1);
    const qint64 later = peer().lastSeq();
    collect(1);
    EXPECT_FALSE(peer().waitEvent("error_report", {}, later).isEmpty()) << "a request a minute later";
    EXPECT_EQ(connection.receiveFailures().reportRequestsDropped, 20);
    leave(*session);
}

TEST_F(SessionTest, UserErrorReportsCarryTheLogUpToTheirOwnLine)
{
    auto session = openSession();
    // The identifier makes the line unique, so lines from earlier tests cannot be mistaken for it.
    // The text given to diagLog() leaves out the first five characters, "TEST|", because the log
    // puts the tag and the bar in front itself.
    const QString marker = "TEST|reports start " + newHexIdentifier();
    diagLog("TEST", marker.mid(5));
    const QRegularExpression utcTime("^\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\dZ$");
    QList<int> ownLinesSeen;
    // Two reports in a row: the line written for the first has to turn up in the second.
    for (int i = 0; i < 2; ++i) {
        const qint64 since = peer().lastSeq();
        await(session->connection->submitErrorReport(
            session->code, newHexIdentifier(), "viewer", std::nullopt, QString()));
        const QJsonObject report = peer().waitEvent("error_report", {}, since).value("report").toObject();
        EXPECT_TRUE(utcTime.match(report.value("createdAtUtc").toString()).hasMatch())
            << report.value("createdAtUtc").toString().toStdString();
        // Compared as a JSON value. With toString() a field that is missing altogether would look
        // the same as an empty one.
        EXPECT_EQ(report.value("userMemo"), QJsonValue("")) << "an empty note is sent as it is";
        const QString logText = report.value("log").toString();
        const qsizetype start = logText.indexOf(marker);
        ASSERT_GE(start, 0);
        // Counts only behind the marker, which leaves out reports from other tests. The line is
        // logged after the report's text has been taken, so the first report shows 0 and the
        // second 1.
        ownLinesSeen << int(logText.mid(start).count("ERROR_REPORT|submitted component=Viewer"));
    }
    // Each report holds the lines of the reports before it, but not its own.
    EXPECT_EQ(ownLinesSeen, (QList<int> { 0, 1 }));
    ASSERT_TRUE(waitUntil([&] { return session->record->last("error_report_accepted").has_value(); }));
    leave(*session);

    // From here on the session has been left. The call must fail before it logs anything, so the
    // capture has to stay empty for this tag.
    LogCapture log;
    try {
        await(session->connection->submitErrorReport(session->code, newHexIdentifier(), "viewer"));
        ADD_FAILURE() << "a report without a session socket was accepted";
    } catch (const ViewerError& error) {
        EXPECT_EQ(error.description(), testText("error_report.requires_connection"));
    }
    EXPECT_TRUE(log.messages("ERROR_REPORT").isEmpty());
}

// Runs the same checks for an orderly close and for a connection that is cut, since the model must
// hear the same sequence in both cases.
TEST_F(SessionTest, AServerSideCloseIsReportedToTheModelInOrder)
{
    for (const char* mode : { "close", "abort" }) {
        SCOPED_TRACE(mode);
        auto session = openSession();
        LogCapture log;
        // Drops the entries from the opening, so that the comparison below starts with the end of
        // the socket.
        session->record->order.clear();
        const auto generation = session->connection->sessionGeneration();
        peer().expectOk("drop_socket", { { "session", session->code }, { "mode", mode } });
        ASSERT_TRUE(waitUntil([&] { return !session->record->ended.isEmpty(); }));
        // The empty code comes first, then the return from the direct path, then the end. A model
        // that reacts to the last entry thus no longer holds a valid code. calls() leaves out the
        // messages and frames that may lie between them.
        EXPECT_EQ(session->record->calls({ "code:", "transport:", "ended" }), "code: transport:false ended");
        EXPECT_EQ(session->record->ended, QStringList { testText("session.connection_ended") });
        EXPECT_FALSE(session->connection->hasSessionSocket());
        EXPECT_TRUE(session->connection->activeSessionCode().isEmpty());
        EXPECT_FALSE(session->connection->hasSessionEncryption())
            << "the agent forgets the keys with the socket; a resume starts a handshake of its own";
        // Losing the socket leaves the generation as it was, unlike leaveSession(), which raises
        // it by one.
        EXPECT_EQ(session->connection->sessionGeneration(), generation);
        const QStringList errors = log.messages("ERROR");
        ASSERT_EQ(errors.size(), 1);
        EXPECT_TRUE(errors[0].startsWith("T(network.websocket_receive_ended)")) << errors[0].toStdString();
        // Leaving afterwards reports nothing more.
        const QStringList before = session->record->order;
        // The first end has been reported already, so leaving must add no second empty code,
        // transport change or end.
        leave(*session);
        EXPECT_EQ(session->record->order, before);
    }
}

// The server's close frame is answered (the server sees its own code come back, not an abandoned
// connection), and its code and reason are what the log and the model learn, not a normal close.
TEST_F(SessionTest, AServerCloseIsAnsweredAndReportedWithItsCodeAndReason)
{
    // Neither code is the normal 1000: 1011 is the standard's code for a server-side failure, and
    // 4000 lies in the range left to applications. Both have to come through unchanged.
    const struct {
        int code;
        const char* reason;
    } cases[] = { { 1011, "agent crashed" }, { 4000, "session replaced" } };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.code);
        auto session = openSession();
        LogCapture log;
        const qint64 since = peer().lastSeq();
        peer().expectOk("drop_socket",
            { { "session", session->code }, { "mode", "close" }, { "code", c.code },
                { "reason", c.reason } });
        ASSERT_TRUE(waitUntil([&] { return !session->record->ended.isEmpty(); }));
        // This is the close as the peer received it. Its own code comes back only if the viewer
        // answered the close frame.
        const QJsonObject closed
            = peer().waitEvent("viewer_closed", { { "viewer", session->viewer } }, since);
        EXPECT_EQ(closed.value("code").toInt(), c.code) << "the close frame was not answered";

        EXPECT_EQ(log.messages("ERROR").size(), 1);
        const auto& loss = session->connection->lastSocketLoss();
        ASSERT_TRUE(loss.has_value());
        EXPECT_TRUE(loss->opened);
        // The loss holds its error as a stored exception. Throwing it again is the way to get at
        // its type and fields, and the last handler turns any other type into a failed check.
        try {
            std::rethrow_exception(loss->error);
        } catch (const NetworkError& error) {
            EXPECT_EQ(error.cause(), NetworkError::Cause::closedByServer);
            EXPECT_EQ(error.closeCode(), c.code);
            EXPECT_EQ(error.closeReason(), QString::fromLatin1(c.reason));
            // What the log's line says.
            EXPECT_TRUE(error.description().contains(QStringLiteral("code %1, %2").arg(c.code).arg(c.reason)))
                << error.description().toStdString();
        } catch (...) {
            ADD_FAILURE() << "the loss is not a network error";
        }
        leave(*session);
    }
}

TEST_F(SessionTest, LeavingClosesWithViewerLeaveAndReportsNothing)
{
    auto session = openSession();
    // A choice other than the default, so that the return to "automatic" checked below is visible
    // as an effect of leaving.
    await(session->connection->applyTransportPreference(SessionTransportPreference::relay));
    const auto generation = session->connection->sessionGeneration();
    const qint64 since = peer().lastSeq();
    drainEvents();
    // Cleared once the pending events have been handled, so what is recorded from here on belongs
    // to the leave.
    session->record->order.clear();
    leave(*session);
    const QJsonObject closed = peer().waitEvent("viewer_closed", { { "viewer", session->viewer } }, since);
    EXPECT_EQ(closed.value("code").toInt(), 1000);
    EXPECT_EQ(closed.value("reason").toString(), "viewer_leave");
    QStringList calls = session->record->order;
    // Video may still arrive until the socket is closed, so frames are allowed. Anything else,
    // such as an empty code or an end, counts as a report.
    calls.removeAll("frame");
    EXPECT_TRUE(calls.isEmpty()) << calls.join(' ').toStdString();
    EXPECT_EQ(session->connection->sessionGeneration(), generation + 1);
    EXPECT_EQ(session->connection->transportPreference(), SessionTransportPreference::automatic);
    EXPECT_EQ(session->connection->participantCount(), 1);
    EXPECT_FALSE(session->connection->hasSessionSocket());
    EXPECT_FALSE(session->connection->hasSessionEncryption());

    // Without a socket the last words cannot go out, and each says so at once; the removal
    // request's answer is waited for with a time-out of its own.
    EXPECT_THROW(await(session->connection->sendLeave(session->code)), NetworkError);
    EXPECT_THROW(await(session->connection->sendSessionEnd(session->code)), NetworkError);
    await(session->connection->requestClientRemoval(session->code));
}

// A socket still opening (the server took the connection and says nothing) carries no last
// words: they fail at once instead of waiting for the opening's time-out, and the leave ends the
// attempt.
TEST_F(SessionTest, TheLastWordsDoNotWaitForASocketStillOpening)
{
    // Accepts the TCP connection and then never answers, which holds the client's socket in the
    // opening state for as long as the test needs it.
    QTcpServer hanging;
    ASSERT_TRUE(hanging.listen(QHostAddress::LocalHost));
    ViewerConnection::Options options;
    options.baseUrl = QUrl(QStringLiteral("wss://127.0.0.1:%1/parlorvine/ws").arg(hanging.serverPort()));
    options.lookup = [](const QString& key, const QString& language) { return testText(key, language); };
    // Built by hand because its address has to point to the silent server. The sign-in behind
    // token() still goes to the test peer.
    ViewerConnection connection(std::move(options));
    auto record = std::make_shared<SessionRecorder>();
    // A QCoro task starts running when it is called, so the attempt is under way without being
    // awaited. The task is kept because its result is collected at the end.
    QCoro::Task<bool> connecting
        = connection.connectSession(token(), "123456", true, true, recordInto(record));
    ASSERT_TRUE(waitUntil([&] { return hanging.hasPendingConnections(); }))
        << "the attempt never reached the server";
    // The connection already counts the socket as its own while it is opening. A check for its
    // presence alone would therefore not tell that it cannot send yet.
    ASSERT_TRUE(connection.hasSessionSocket());
    const struct {
        const char* name;
        // Stored as functions, so that each send starts inside the loop, where its state can be
        // looked at right after the call.
        std::function<QCoro::Task<void>()> send;
    } lastWords[] = {
        { "viewer_leave", [&] { return connection.sendLeave("123456"); } },
        { "session_end", [&] { return connection.sendSessionEnd("123456"); } },
        { "client_removal_request", [&] { return connection.requestClientRemoval("123456"); } },
    };
    for (const auto& words : lastWords) {
        SCOPED_TRACE(words.name);
        QCoro::Task<void> send = words.send();
        // Failed before the first suspension: nothing waits on the opening.
        ASSERT_TRUE(send.isReady()) << "the send waits on the socket still opening";
        EXPECT_THROW(await(std::move(send)), NetworkError);
    }
    await(connection.leaveSession(), 5000);
    // An attempt ended by leaving finishes with false instead of throwing, and it does so within
    // the limit given here, not after the opening's own time-out.
    EXPECT_FALSE(await(std::move(connecting), 5000));
    EXPECT_FALSE(connection.hasSessionSocket());
}

// A session on which the agent sends nothing (no video, no cursor) is pinged, and the pongs keep
// it: the socket is given up only when nothing at all comes back.
TEST_F(SessionTest, AQuietSessionIsPingedAndKept)
{
    auto session = openSession();
    // Stops the video, so the viewer sees a quiet line and has to send pings.
    peer().expectOk("video", { { "session", session->code }, { "paused", true } });
    const qint64 since = peer().lastSeq();
    // More pings (one after 3 s of quiet) than fit into the 10 s of silence the viewer allows: the
    // sentinel that the quiet lasted.
    const int pings = 5;
    // Five pings at 3 s each take about 15 s, well past the 10 s of silence after which the socket
    // would be given up. The limit of 21 s leaves room for delays.
    ASSERT_TRUE(waitUntil(
        [&] {
            return peer().events("viewer_ping", { { "viewer", session->viewer } }, since).size() >= pings;
        },
        21'000))
        << "the quiet session was not pinged " << pings << " times, only "
        << peer().events("viewer_ping", { { "viewer", session->viewer } }, since).size()
        << "; received meanwhile: "
        << session->record->order.mid(session->record->order.size() - 20).join(' ').toStdString();
    // If the pongs did not count as signs of life, the end would have been reported by now. The
    // peer's list is checked too, so a close seen on one side only does not go unnoticed.
    EXPECT_TRUE(session->record->ended.isEmpty()) << session->record->ended.join(' ').toStdString();
    EXPECT_TRUE(session->connection->hasSessionSocket());
    EXPECT_TRUE(peer().events("viewer_closed", { { "viewer", session->viewer } }, since).isEmpty());
    peer().expectOk("video", { { "session", session->code }, { "paused", false } });
    leave(*session);
}

TEST_F(SessionTest, SessionEndAndClientRemovalAreSentInClearWithTheirTexts)
{
    auto session = openSession();
    const qint64 since = peer().lastSeq();
    await(session->connection->requestClientRemoval(session->code));
    // The status answers the request, so once it is here the request is certain to be among the
    // peer's events, and first() below has an element to return.
    ASSERT_TRUE(waitUntil([&] { return session->record->last("client_removal_status").has_value(); }));
    await(session->connection->sendSessionEnd(session->code));
    const QJsonObject removal
        = sent("client_removal_request", since, false).first().toObject().value("message").toObject();
    EXPECT_EQ(removal.value("text").toString(), testText("session.remove_client_after_end"));
    const QJsonObject end = peer()
                                .waitEvent("viewer_message", { { "type", "session_end" } }, since)
                                .value("message")
                                .toObject();
    // keys() returns the names in alphabetical order. Comparing the full list also rules out any
    // additional field in a message that goes out in clear.
    EXPECT_EQ(end.keys(), (QStringList { "directSequence", "sessionCode", "text", "type" }));
    EXPECT_EQ(end.value("text").toString(), testText("session.ended_by_agent"));
    leave(*session);
}

} // namespace
} // namespace parlor::test
