#pragma once

#include "protocol/JsonField.h"

#include <QString>

namespace parlor
{

// One drawing action ("drawing", both directions). The point is a fraction of the monitor's width
// and height; `thickness` is a 32-bit float on the wire as in the model.
struct DrawingPayload {
    QString messageId;
    QString strokeId;
    QString action;
    QString tool;
    QString authorId;
    QString authorDisplayName;
    qint64 monitorIndex = 0;
    double x = 0;
    double y = 0;
    float thickness = 0;

    bool operator==(const DrawingPayload&) const = default;

    static constexpr auto jsonFields()
    {
        using json::field;
        using R = DrawingPayload;
        return std::tuple { field("messageId", &R::messageId), field("strokeId", &R::strokeId),
            field("action", &R::action), field("tool", &R::tool), field("authorId", &R::authorId),
            field("authorDisplayName", &R::authorDisplayName), field("monitorIndex", &R::monitorIndex),
            field("x", &R::x), field("y", &R::y), field("thickness", &R::thickness) };
    }
};

namespace DrawingAction
{
inline constexpr QLatin1StringView begin { "begin" };
inline constexpr QLatin1StringView append { "append" };
inline constexpr QLatin1StringView end { "end" };
inline constexpr QLatin1StringView undoMine { "undo_mine" };
inline constexpr QLatin1StringView clearMine { "clear_mine" };
inline constexpr QLatin1StringView clearAll { "clear_all" };
inline constexpr QLatin1StringView modeStopped { "mode_stopped" };
} // namespace DrawingAction

namespace DrawingTool
{
inline constexpr QLatin1StringView pen { "pen" };
inline constexpr QLatin1StringView arrow { "arrow" };
inline constexpr QLatin1StringView rectangle { "rectangle" };
} // namespace DrawingTool

} // namespace parlor
