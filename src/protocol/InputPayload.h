#pragma once

#include "protocol/JsonField.h"

#include <QString>

#include <optional>

namespace parlor
{

// One input event ("input_event"). Positions are fractions of the displayed image (0..1 from the
// left and top edges); key events carry x and y 0 and no button, mouse events false modifiers.
struct InputPayload {
    QString eventType;
    double x = 0;
    double y = 0;
    std::optional<QString> button;
    qint64 delta = 0;
    qint64 keyCode = 0;
    bool alt = false;
    bool control = false;
    bool shift = false;

    bool operator==(const InputPayload&) const = default;

    static constexpr auto jsonFields()
    {
        using json::field;
        using R = InputPayload;
        return std::tuple { field("eventType", &R::eventType), field("x", &R::x), field("y", &R::y),
            field("button", &R::button), field("delta", &R::delta), field("keyCode", &R::keyCode),
            field("alt", &R::alt), field("control", &R::control), field("shift", &R::shift) };
    }
};

namespace InputEventType
{
inline constexpr QLatin1StringView mouseDown { "mouse_down" };
inline constexpr QLatin1StringView mouseUp { "mouse_up" };
inline constexpr QLatin1StringView mouseMove { "mouse_move" };
inline constexpr QLatin1StringView mouseWheel { "mouse_wheel" };
inline constexpr QLatin1StringView keyDown { "key_down" };
inline constexpr QLatin1StringView keyUp { "key_up" };
} // namespace InputEventType

} // namespace parlor
