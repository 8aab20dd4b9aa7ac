#pragma once

#include "protocol/AudioFramePayload.h"
#include "protocol/JsonField.h"

#include <QString>

#include <optional>

namespace parlor
{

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
