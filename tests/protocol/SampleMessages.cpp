/*
 * Builds the messages that the protocol tests share. Each one starts from withType(), which
 * supplies the type and a common session code, then receives its payload and is stored under a
 * short name. Apart from "envelope", that name equals the JSON key of the payload, and the
 * field-rule tests depend on this to find a record. Many payloads are filled by position, so their
 * values must follow the member order of the struct, and optional members get a value so that
 * their keys appear in the text.
 */
#include "SampleMessages.h"

#include "protocol/MessageType.h"

namespace parlor::test
{

namespace
{

// Leaves the remaining envelope fields to outgoing(), which also sets the sequence number to 0.
ParlorMessage withType(QLatin1StringView type)
{
    return ParlorMessage::outgoing(QString(type), QStringLiteral("482913"));
}

} // namespace

// Sets just the event type and the position; the rest keeps its defaults. Callers may reach
// straight into the input payload, because it is always present here.
ParlorMessage sampleInputEvent()
{
    ParlorMessage message = withType(MessageType::inputEvent);
    InputPayload input;
    input.eventType = QString(InputEventType::mouseMove);
    // The two coordinates equal 803/1920 and 670/1080, fractions without a short decimal form, so
    // the number text needs its full precision to survive a round trip.
    input.x = 0.4182291666666667;
    input.y = 0.62037037037037035;
    message.input = input;
    return message;
}

// Builds a new list on every call, so a caller may change its copy without affecting other tests.
QList<SampleMessage> fullSampleMessages()
{
    QList<SampleMessage> samples;

    ParlorMessage envelope = withType(MessageType::supportStarted);
    // Replaces the 0 that outgoing() supplied.
    envelope.directSequence = 17;
    envelope.machineName = "FRONT-DESK/PC 2";
    envelope.viewerName = QString::fromUtf8("J\xc3\xbcrgen");
    // False is a value like any other for an optional field, so the key is still written. The same
    // holds for isParticipant below.
    envelope.accepted = false;
    // The line break and the quotes both have to be escaped in the JSON text and come back
    // unchanged.
    envelope.text = "line one\nline \"two\"";
    envelope.statusCode = "support_code_expired";
    envelope.participantCount = 2;
    envelope.joinRequestId = "req-1";
    envelope.joinEnabled = true;
    envelope.isParticipant = false;
    envelope.powerAction = "safe_restart";
    samples.append({ "envelope", envelope });

    ParlorMessage e2ee = withType(MessageType::e2eeData);
    // The counter is 2^53 + 1, the first positive integer that a double cannot represent, so a
    // round trip through floating point would change it.
    e2ee.e2ee = E2eePayload { 1, "epoch-3", "viewer-a", "agent-b", "AAEC", "AwQF", 9007199254740993LL, "BgcI",
        "CQoL", "DA0O" };
    samples.append({ "e2ee", e2ee });

    ParlorMessage input = withType(MessageType::inputEvent);
    // By position, -240 is the delta and 65 the key code, followed by alt, control and shift.
    input.input = InputPayload { "mouse_down", 0.25, 0.75, "left", -240, 65, true, false, true };
    samples.append({ "input", input });

    ParlorMessage stats = withType(MessageType::videoStats);
    // Neighbouring numbers differ, so reading one into the place of the next would change the
    // decoded message.
    stats.videoStats
        = VideoStatsPayload { 1.5, 2.25, 3.125, 0.5, 0.75, "BGRA", 59.94, 1, 2, 7, 123456, 3, 4, 1 };
    samples.append({ "videoStats", stats });

    ParlorMessage p2p = withType(MessageType::p2pCandidate);
    // The carriage returns and line feeds are control characters, which JSON allows inside a
    // string only in escaped form.
    p2p.p2p = P2PSignalPayload { "neg-1", "v=0\r\no=- 1 2 IN IP4 127.0.0.1\r\n",
        "candidate:1 1 udp 2122260223 127.0.0.1 50000 typ host", "0", 65535, "webrtc-h264-v1" };
    samples.append({ "p2p", p2p });

    ParlorMessage report = withType(MessageType::errorReportSubmit);
    report.errorReport = ErrorReportPayload { "rep-1", "agent", "Viewer", "TECH-PC", "0.1.0",
        "2024-05-01T10:00:00Z", "screen froze", "t|TAG|message\nt|TAG|second" };
    samples.append({ "errorReport", report });

    ParlorMessage info = withType(MessageType::systemInfoResponse);
    SystemInfoPayload systemInfo;
    systemInfo.requestId = "sys-1";
    systemInfo.isAutomatic = true;
    systemInfo.collectedAtUtc = "2024-05-01T10:00:00Z";
    systemInfo.error = "partial";
    systemInfo.summary = QList<SystemInfoEntry> { { "OS", "Name", "Windows 11" } };
    // At least one entry is required, because the nested rule for hardware works on the first
    // element. The second entry stays untouched when the first is exchanged.
    systemInfo.hardware = QList<SystemInfoEntry> { { "CPU", "Cores", "8" }, { "RAM", "Total", "16 GB" } };
    // An empty list is present, not absent: the key is written with [] and counts among the
    // expected keys.
    systemInfo.network = QList<SystemInfoEntry> {};
    systemInfo.security = QList<SystemInfoEntry> { { "AV", "State", "on" } };
    systemInfo.devices = QList<SystemInfoEntry> { { "USB", "Hub", "generic" } };
    systemInfo.findings = QList<SystemInfoFinding> { { "warning", "Disk", "90% full" } };
    info.systemInfo = systemInfo;
    samples.append({ "systemInfo", info });

    ParlorMessage drawing = withType(MessageType::drawing);
    drawing.drawing
        = DrawingPayload { "msg-1", "stroke-1", "append", "pen", "author-1", "Tech", 1, 0.125, 0.875, 2.5f };
    samples.append({ "drawing", drawing });

    ParlorMessage clipboard = withType(MessageType::clipboard);
    clipboard.clipboard
        = ClipboardPayload { "ownership", "text", "chg-1", "", "C:\\Users\\a/b", "Tech", 0, false };
    samples.append({ "clipboard", clipboard });

    ParlorMessage chat = withType(MessageType::chatMessage);
    // The slash in this text is written as \/ and must read back as a plain slash.
    chat.chat
        = ChatMessagePayload { "chat-1", "client", "Remote User", "2024-05-01T10:00:00Z", "hello </script>" };
    samples.append({ "chat", chat });

    ParlorMessage screen = withType(MessageType::screenInfo);
    // The monitors lie side by side: the second starts at 1920, where the first ends, and together
    // they give the width of 3840.
    screen.screenInfo = ScreenInfoPayload { 3840, 1080, "windows",
        { { 0, true, 0, 0, 1920, 1080 }, { 1, false, 1920, 0, 1920, 1080 } } };
    samples.append({ "screenInfo", screen });

    ParlorMessage recording = withType(MessageType::recordingRequest);
    recording.recording = RecordingPayload { "rec-1", true };
    samples.append({ "recording", recording });

    ParlorMessage shape = withType(MessageType::cursorShape);
    shape.cursorShape = CursorShapePayload { true, 3, 4, "iVBORw0KGgo=" };
    samples.append({ "cursorShape", shape });

    ParlorMessage position = withType(MessageType::cursorPosition);
    position.cursorPosition = CursorPositionPayload { true, 1, 0.5, 0.25, "CLIENT", "Remote User" };
    samples.append({ "cursorPosition", position });

    ParlorMessage subscription = withType(MessageType::audioSubscribe);
    subscription.viewerName = "viewer-7";
    subscription.audioSubscription = AudioSubscriptionPayload { true, "data_saver" };
    samples.append({ "audioSubscription", subscription });

    ParlorMessage voice = withType(MessageType::voiceCall);
    voice.viewerName = "viewer-7";
    // The reason is filled in only because each optional member needs a value, even if it does not
    // suit a "frame" action. The capture time is too large for 32 bits.
    voice.voiceCall = VoiceCallPayload { "call-1", "frame", "busy",
        VoiceFramePayload { 5, 1714557600000, 48000, 1, 24000, "T3B1cw==" } };
    samples.append({ "voiceCall", voice });

    ParlorMessage audio = withType(MessageType::audioFrame);
    audio.audioFrame = AudioFramePayload { 9, 1714557600123, 48000, 2, 64000, "T3B1cw==" };
    samples.append({ "audioFrame", audio });

    ParlorMessage transfer = withType(MessageType::fileTransferChunk);
    // Length and offset both exceed the unsigned 32-bit range; the offset is exactly 2^32 and
    // would become 0 if cut to 32 bits. An error next to success is no realistic state, but it
    // keeps every key present.
    transfer.fileTransfer = FileTransferPayload { "tr-1", "viewer_to_client", "report.pdf", false,
        5000000000LL, 4294967296LL, 1048576, true, false, QString(64, u'a'), "AAECAw==", "disk full", true };
    samples.append({ "fileTransfer", transfer });

    ParlorMessage browser = withType(MessageType::fileBrowseResponse);
    // The entries list must not be empty, because its nested rule works on the first element.
    browser.fileBrowser = FileBrowserPayload { "fb-1", "C:\\Users", "access denied",
        { { "Documents", "C:\\Users\\Documents", "folder", true, 0 },
            { "a.txt", "C:\\Users\\a.txt", "file", false, 12 } } };
    samples.append({ "fileBrowser", browser });

    return samples;
}

} // namespace parlor::test
