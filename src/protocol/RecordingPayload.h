#pragma once

#include "protocol/JsonField.h"

#include <QString>

namespace parlor
{

// Recording consent and state. A "recording_decision" carries its decision in the envelope's
// `accepted`, not in `active`.
struct RecordingPayload {
    QString requestId;
    bool active = false;

    bool operator==(const RecordingPayload&) const = default;

    static constexpr auto jsonFields()
    {
        using json::field;
        using R = RecordingPayload;
        return std::tuple { field("requestId", &R::requestId), field("active", &R::active) };
    }
};

} // namespace parlor
