#pragma once

#include "protocol/JsonField.h"

#include <QString>

namespace parlor
{

// "audio_subscribe": whether the agent should send this viewer the remote computer's sound.
// `quality` is the raw text of a SystemAudioQuality; an unknown text still decodes.
struct AudioSubscriptionPayload {
    bool enabled = false;
    QString quality;

    bool operator==(const AudioSubscriptionPayload&) const = default;

    static constexpr auto jsonFields()
    {
        using json::field;
        using R = AudioSubscriptionPayload;
        return std::tuple { field("enabled", &R::enabled), field("quality", &R::quality) };
    }
};

// One received system-audio frame; `opusData` is standard Base64 of one Opus packet.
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

} // namespace parlor
