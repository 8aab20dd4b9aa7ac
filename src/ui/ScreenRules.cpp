/*
 * Free functions that turn screen state into text keys, captions, coordinates and ids. They keep
 * nothing between calls, and apart from the stroke id each result depends on the arguments alone.
 * An empty key means there is nothing to show.
 */
#include "ui/ScreenRules.h"

#include <QUuid>

#include <algorithm>
#include <cmath>

namespace parlor
{

QString powerActionTitleKey(const QString& action)
{
    if (action == QLatin1StringView("restart"))
        return QStringLiteral("legacy.9ab0890ad388c98e");
    if (action == QLatin1StringView("safe_restart"))
        return QStringLiteral("legacy.a050eade80c13ec9");
    if (action == QLatin1StringView("shutdown"))
        return QStringLiteral("legacy.9ee7a025b6b23fe2");
    return QStringLiteral("legacy.6cf6e3c2b499b90f");
}

QString signInHintKey(const QString& viewerID, const QString& password, bool busy)
{
    if (busy)
        return QString();
    // `std::all_of` is true for an empty range, so an empty ID counts as blank too.
    const bool noID
        = std::all_of(viewerID.cbegin(), viewerID.cend(), [](QChar c) { return c == u' ' || c == u'\t'; });
    // Unlike in the ID, spaces count here: a password of one space is not missing.
    const bool noPassword = password.isEmpty();
    if (noID && noPassword)
        return QStringLiteral("login.enter_id_and_password");
    if (noID)
        return QStringLiteral("login.enter_id");
    if (noPassword)
        return QStringLiteral("login.enter_password");
    return QString();
}

QString powerActionMessageKey(const QString& action)
{
    if (action == QLatin1StringView("restart"))
        return QStringLiteral("legacy.0487b1db65142f8b");
    if (action == QLatin1StringView("safe_restart"))
        return QStringLiteral("legacy.17ac45f38641f418");
    if (action == QLatin1StringView("shutdown"))
        return QStringLiteral("legacy.c5ab56b661bf5b64");
    return QString();
}

QString transferPercentCaption(double progress)
{
    // Truncating after the multiplication can lose a point to binary rounding: 0.29 * 100 is
    // 28.999999999999996 and shows as "28%".
    const double percent = std::trunc(progress * 100);
    if (!std::isfinite(percent))
        return QStringLiteral("0%");
    // The clamp keeps the value within qint64, since casting a larger double is undefined.
    return QString::number(qint64(std::clamp(percent, -1e15, 1e15))) + QLatin1Char('%');
}

QPointF desktopPointOfMonitor(QPointF point, const std::optional<MonitorInfoPayload>& monitor,
    const std::optional<ScreenInfoPayload>& screen)
{
    if (!monitor || !screen || screen->width < 1 || screen->height < 1)
        return point;
    // The point is a fraction of the monitor. With a 1920 wide monitor at streamX 1920 on a 3840
    // wide screen, x 0.5 becomes (960 + 1920) / 3840 = 0.75.
    return QPointF(
        (point.x() * double(monitor->streamWidth) + double(monitor->streamX)) / double(screen->width),
        (point.y() * double(monitor->streamHeight) + double(monitor->streamY)) / double(screen->height));
}

QString newStrokeId()
{
    return QUuid::createUuid().toString(QUuid::Id128).toLower();
}

} // namespace parlor
