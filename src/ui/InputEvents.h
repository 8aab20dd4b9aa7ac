#pragma once

#include "protocol/InputPayload.h"

#include <QPointF>
#include <QString>

namespace parlor
{

// The input events the remote views emit. Pointer events carry a normalised image point and no
// modifiers; key events carry x and y 0 and the modifier flags.
struct KeyFlags {
    bool alt = false;
    bool control = false;
    bool shift = false;

    bool operator==(const KeyFlags&) const = default;
};

InputPayload mouseButtonInput(QLatin1StringView type, QPointF point, const QString& button);
InputPayload mouseMoveInput(QPointF point);
InputPayload mouseWheelInput(QPointF point, qint64 delta);
InputPayload keyInput(QLatin1StringView type, int keyCode, KeyFlags flags);

} // namespace parlor
