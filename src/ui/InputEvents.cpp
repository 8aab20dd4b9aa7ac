/*
 * Builds the payloads for pointer and key events, filling in the fields each kind uses and leaving
 * the rest at their InputPayload defaults. Values are copied without a range check, so points must
 * arrive already normalised.
 */
#include "ui/InputEvents.h"

namespace parlor
{

InputPayload mouseButtonInput(QLatin1StringView type, QPointF point, const QString& button)
{
    InputPayload payload;
    payload.eventType = type;
    payload.x = point.x();
    payload.y = point.y();
    payload.button = button;
    return payload;
}

InputPayload mouseMoveInput(QPointF point)
{
    InputPayload payload;
    payload.eventType = InputEventType::mouseMove;
    payload.x = point.x();
    payload.y = point.y();
    return payload;
}

InputPayload mouseWheelInput(QPointF point, qint64 delta)
{
    InputPayload payload;
    payload.eventType = InputEventType::mouseWheel;
    payload.x = point.x();
    payload.y = point.y();
    payload.delta = delta;
    return payload;
}

// The flags go out as passed; HeldModifierKeys therefore settles the changed key's own flag before
// calling.
InputPayload keyInput(QLatin1StringView type, int keyCode, KeyFlags flags)
{
    InputPayload payload;
    payload.eventType = type;
    payload.keyCode = keyCode;
    payload.alt = flags.alt;
    payload.control = flags.control;
    payload.shift = flags.shift;
    return payload;
}

} // namespace parlor
