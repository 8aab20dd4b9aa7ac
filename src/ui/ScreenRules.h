#pragma once

#include "protocol/ScreenInfoPayload.h"

#include <QPointF>
#include <QString>

#include <optional>

namespace parlor
{

// Small rules of the screens that tests reach without a window.

// The power confirmation: the title key of its destructive button and the key of its message
// for a power action; an action outside the three known ones gets a generic title and no
// message (an empty key).
QString powerActionTitleKey(const QString& action);
QString powerActionMessageKey(const QString& action);

// Why the sign-in button is disabled, as a key to show beside it: the ID (blank when only spaces
// and tabs, as the model counts it) or the password is missing, or both. Empty while a sign-in
// runs (the button says so itself) and when nothing is missing.
QString signInHintKey(const QString& viewerID, const QString& password, bool busy);

// The caption of a running transfer: whole percent, truncated ("42%" for 0.426).
QString transferPercentCaption(double progress);

// A drop point on the main view while monitors are detached shows only the primary monitor: the
// point is moved into whole-desktop coordinates of the streamed frame. Unchanged without a
// monitor, without screen information or with a screen of zero size.
QPointF desktopPointOfMonitor(QPointF point, const std::optional<MonitorInfoPayload>& monitor,
    const std::optional<ScreenInfoPayload>& screen);

// A stroke id: a new UUID's 32 hexadecimal digits, lower case, without hyphens.
QString newStrokeId();

} // namespace parlor
