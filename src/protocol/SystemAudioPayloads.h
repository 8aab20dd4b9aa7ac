#pragma once

#include "protocol/AudioFramePayload.h"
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

} // namespace parlor
