#pragma once

#include "connection/ServiceEndpoint.h"
#include "protocol/ParlorMessage.h"

namespace parlor::test
{

// Outgoing payloads as the model builds them, for the route and session tests.

inline InputPayload mouseMove(double x, double y)
{
    InputPayload input;
    input.eventType = QStringLiteral("mouse_move");
    input.x = x;
    input.y = y;
    return input;
}

inline FileTransferPayload cancelOf(const QString& transferId)
{
    FileTransferPayload payload;
    payload.transferId = transferId;
    payload.direction = QStringLiteral("viewer_to_client");
    payload.name = QStringLiteral("notes.txt");
    return payload;
}

inline ClipboardPayload clipboardText(const QString& text)
{
    ClipboardPayload clipboard;
    clipboard.action = QStringLiteral("ownership");
    clipboard.kind = QStringLiteral("text");
    clipboard.changeId = newHexIdentifier();
    clipboard.text = text;
    clipboard.displayName = QStringLiteral("Tester");
    return clipboard;
}

// The announcement of the viewer's clipboard setting, the first thing the model sends on a socket.
inline ClipboardPayload clipboardSetting()
{
    ClipboardPayload clipboard = clipboardText(QStringLiteral("true"));
    clipboard.action = QStringLiteral("sync_enabled");
    clipboard.kind = QStringLiteral("setting");
    return clipboard;
}

inline VoiceCallPayload voiceAudio(qint64 sequence)
{
    VoiceCallPayload voice;
    voice.callId = QStringLiteral("call-1");
    voice.action = QStringLiteral("audio");
    voice.frame = VoiceFramePayload { sequence, 0, 48000, 1, 24000, QStringLiteral("AAAA") };
    return voice;
}

} // namespace parlor::test
