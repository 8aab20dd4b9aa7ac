#pragma once

#include "protocol/JsonField.h"

#include <QList>
#include <QString>

#include <optional>

namespace parlor
{

// One remote monitor's rectangle inside the streamed frame, in pixels of that frame.
struct MonitorInfoPayload {
    qint64 index = 0;
    bool primary = false;
    qint64 streamX = 0;
    qint64 streamY = 0;
    qint64 streamWidth = 0;
    qint64 streamHeight = 0;

    bool operator==(const MonitorInfoPayload&) const = default;

    static constexpr auto jsonFields()
    {
        using json::field;
        using R = MonitorInfoPayload;
        return std::tuple { field("index", &R::index), field("primary", &R::primary),
            field("streamX", &R::streamX), field("streamY", &R::streamY),
            field("streamWidth", &R::streamWidth), field("streamHeight", &R::streamHeight) };
    }
};

// The remote screen layout ("screen_info"). `monitors` is required: a layout without it is
// rejected whole, while an empty list decodes.
struct ScreenInfoPayload {
    qint64 width = 0;
    qint64 height = 0;
    std::optional<QString> platform;
    QList<MonitorInfoPayload> monitors;

    bool operator==(const ScreenInfoPayload&) const = default;

    static constexpr auto jsonFields()
    {
        using json::field;
        using R = ScreenInfoPayload;
        return std::tuple { field("width", &R::width), field("height", &R::height),
            field("platform", &R::platform), field("monitors", &R::monitors) };
    }
};

} // namespace parlor
