#pragma once

#include "protocol/JsonField.h"

#include <QString>

#include <optional>

namespace parlor
{

// One audio frame of a voice call: the same six keys as AudioFramePayload, all required.
struct VoiceFramePayload {
    qint64 sequence = 0;
    qint64 capturedAtUnixMilliseconds = 0;
    qint64 sampleRate = 0;
    qint64 channels = 0;
    qint64 bitrate = 0;
    QString opusData;

    bool operator==(const VoiceFramePayload&) const = default;

    static constexpr auto jsonFields()
    {
        using json::field;
        using R = VoiceFramePayload;
        return std::tuple { field("sequence", &R::sequence),
            field("capturedAtUnixMilliseconds", &R::capturedAtUnixMilliseconds),
            field("sampleRate", &R::sampleRate), field("channels", &R::channels),
            field("bitrate", &R::bitrate), field("opusData", &R::opusData) };
    }
};

// One "voice_call" message; the call steps named by `action` belong to the voice-call controller.
struct VoiceCallPayload {
    QString callId;
    QString action;
    std::optional<QString> reason;
    std::optional<VoiceFramePayload> frame;

    bool operator==(const VoiceCallPayload&) const = default;

    static constexpr auto jsonFields()
    {
        using json::field;
        using R = VoiceCallPayload;
        return std::tuple { field("callId", &R::callId), field("action", &R::action),
            field("reason", &R::reason), field("frame", &R::frame) };
    }
};

} // namespace parlor
