#pragma once

#include "protocol/ChatMessagePayload.h"
#include "protocol/ClipboardPayload.h"
#include "protocol/CursorPayloads.h"
#include "protocol/DrawingPayload.h"
#include "protocol/E2eePayload.h"
#include "protocol/ErrorReportPayload.h"
#include "protocol/FileBrowserPayload.h"
#include "protocol/FileTransferPayload.h"
#include "protocol/InputPayload.h"
#include "protocol/JsonField.h"
#include "protocol/P2PSignalPayload.h"
#include "protocol/RecordingPayload.h"
#include "protocol/ScreenInfoPayload.h"
#include "protocol/SystemAudioPayloads.h"
#include "protocol/SystemInfoPayload.h"
#include "protocol/VideoStatsPayload.h"
#include "protocol/VoiceCallPayload.h"

#include <QString>

#include <optional>

namespace parlor
{

// The envelope of every text message of a support session, in clear, sealed inside "e2ee_data" or
// on the direct transport's channels. Only `type` is required; a message carries at most one
// payload, the one its type names (MessageType.h). Messages the viewer builds carry
// `directSequence` 0 and the session code; only the direct transport replaces the sequence, on its
// own copy. Encoding and decoding: ParlorMessageCoding.h.
struct ParlorMessage {
    QString type;
    std::optional<qint64> directSequence;
    std::optional<QString> sessionCode;
    std::optional<QString> machineName;
    std::optional<QString> viewerName;
    std::optional<bool> accepted;
    std::optional<QString> text;
    std::optional<QString> statusCode;
    std::optional<qint64> participantCount;
    std::optional<QString> joinRequestId;
    std::optional<bool> joinEnabled;
    std::optional<bool> isParticipant;
    std::optional<QString> powerAction;
    std::optional<E2eePayload> e2ee;
    std::optional<InputPayload> input;
    std::optional<VideoStatsPayload> videoStats;
    std::optional<P2PSignalPayload> p2p;
    std::optional<ErrorReportPayload> errorReport;
    std::optional<SystemInfoPayload> systemInfo;
    std::optional<DrawingPayload> drawing;
    std::optional<ClipboardPayload> clipboard;
    std::optional<ChatMessagePayload> chat;
    std::optional<ScreenInfoPayload> screenInfo;
    std::optional<RecordingPayload> recording;
    std::optional<CursorShapePayload> cursorShape;
    std::optional<CursorPositionPayload> cursorPosition;
    std::optional<AudioSubscriptionPayload> audioSubscription;
    std::optional<VoiceCallPayload> voiceCall;
    std::optional<AudioFramePayload> audioFrame;
    std::optional<FileTransferPayload> fileTransfer;
    std::optional<FileBrowserPayload> fileBrowser;

    // A message as the viewer builds it: the type, `directSequence` 0 and the session code; the
    // sender then fills the fields of its type.
    static ParlorMessage outgoing(QString type, QString sessionCode)
    {
        ParlorMessage message;
        message.type = std::move(type);
        message.directSequence = 0;
        message.sessionCode = std::move(sessionCode);
        return message;
    }

    // For tests and for comparing decoded values; the wire has no notion of message equality.
    bool operator==(const ParlorMessage&) const = default;

    static constexpr auto jsonFields()
    {
        using json::field;
        using R = ParlorMessage;
        return std::tuple { field("type", &R::type), field("directSequence", &R::directSequence),
            field("sessionCode", &R::sessionCode), field("machineName", &R::machineName),
            field("viewerName", &R::viewerName), field("accepted", &R::accepted), field("text", &R::text),
            field("statusCode", &R::statusCode), field("participantCount", &R::participantCount),
            field("joinRequestId", &R::joinRequestId), field("joinEnabled", &R::joinEnabled),
            field("isParticipant", &R::isParticipant), field("powerAction", &R::powerAction),
            field("e2ee", &R::e2ee), field("input", &R::input), field("videoStats", &R::videoStats),
            field("p2p", &R::p2p), field("errorReport", &R::errorReport), field("systemInfo", &R::systemInfo),
            field("drawing", &R::drawing), field("clipboard", &R::clipboard), field("chat", &R::chat),
            field("screenInfo", &R::screenInfo), field("recording", &R::recording),
            field("cursorShape", &R::cursorShape), field("cursorPosition", &R::cursorPosition),
            field("audioSubscription", &R::audioSubscription), field("voiceCall", &R::voiceCall),
            field("audioFrame", &R::audioFrame), field("fileTransfer", &R::fileTransfer),
            field("fileBrowser", &R::fileBrowser) };
    }
};

} // namespace parlor
