#pragma once

#include "protocol/JsonField.h"

#include <QString>

namespace parlor
{

// One Opus audio frame, as the remote computer's sound ("audio_frame") and as a voice call's
// frame ("voice_call"): the same six keys, all required. `opusData` is standard Base64 of one
// Opus packet.
struct AudioFramePayload {
    qint64 sequence = 0;
    qint64 capturedAtUnixMilliseconds = 0;
    qint64 sampleRate = 0;
    qint64 channels = 0;
    qint64 bitrate = 0;
    QString opusData;

    bool operator==(const AudioFramePayload&) const = default;

    static constexpr auto jsonFields()
    {
        using json::field;
        using R = AudioFramePayload;
        return std::tuple { field("sequence", &R::sequence),
            field("capturedAtUnixMilliseconds", &R::capturedAtUnixMilliseconds),
            field("sampleRate", &R::sampleRate), field("channels", &R::channels),
            field("bitrate", &R::bitrate), field("opusData", &R::opusData) };
    }
};

// The voice call's name for the same record.
using VoiceFramePayload = AudioFramePayload;

} // namespace parlor
