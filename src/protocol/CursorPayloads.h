#pragma once

#include "protocol/JsonField.h"

#include <QString>

namespace parlor
{

// The remote cursor image ("cursor_shape"); `pngData` is standard Base64 of a PNG.
struct CursorShapePayload {
    bool visible = false;
    qint64 hotspotX = 0;
    qint64 hotspotY = 0;
    QString pngData;

    bool operator==(const CursorShapePayload&) const = default;

    static constexpr auto jsonFields()
    {
        using json::field;
        using R = CursorShapePayload;
        return std::tuple { field("visible", &R::visible), field("hotspotX", &R::hotspotX),
            field("hotspotY", &R::hotspotY), field("pngData", &R::pngData) };
    }
};

// The remote cursor position ("cursor_position") as fractions of one monitor. `origin` "client",
// in any letter case, means the remote computer's own side moved it.
struct CursorPositionPayload {
    bool visible = false;
    qint64 monitorIndex = 0;
    double x = 0;
    double y = 0;
    QString origin;
    QString controllerName;

    bool operator==(const CursorPositionPayload&) const = default;

    static constexpr auto jsonFields()
    {
        using json::field;
        using R = CursorPositionPayload;
        return std::tuple { field("visible", &R::visible), field("monitorIndex", &R::monitorIndex),
            field("x", &R::x), field("y", &R::y), field("origin", &R::origin),
            field("controllerName", &R::controllerName) };
    }
};

} // namespace parlor
