#include "transfer/ReceivedFileNames.h"

#include <QUuid>

namespace parlor
{

QString safeReceivedName(const QString& offered, const QString& fallback)
{
    const QString normalized = offered.normalized(QString::NormalizationForm_C);
    const QString last = normalized.section(QLatin1Char('/'), -1).normalized(QString::NormalizationForm_C);
    const bool onlyDots = !last.isEmpty() && last.count(QLatin1Char('.')) == last.size();
    if (last.isEmpty() || onlyDots || last.contains(QChar(0)))
        return fallback;
    return last;
}

QString firstFreeName(const QString& name, const std::function<bool(const QString&)>& take)
{
    if (take(name))
        return name;
    // The extension is what follows the last dot, unless that dot opens the name (".profile").
    const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    const QString base = dot > 0 ? name.left(dot) : name;
    const QString extension = dot > 0 ? name.mid(dot) : QString();
    for (int n = 2; n <= 9999; ++n) {
        const QString candidate = base + QStringLiteral(" (%1)").arg(n) + extension;
        if (take(candidate))
            return candidate;
    }
    const QString last = QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper() + extension;
    return take(last) ? last : QString();
}

} // namespace parlor
