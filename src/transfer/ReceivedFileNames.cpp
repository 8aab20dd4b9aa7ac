/*
 * Makes a name offered by the agent fit to store and show, then finds a variant of a name that the
 * caller accepts. Neither function touches the disk itself; firstFreeName leaves that to `take`.
 */
#include "transfer/ReceivedFileNames.h"

#include "core/ShownText.h"

#include <QUuid>

namespace parlor
{

namespace
{

bool disguises(QChar c)
{
    switch (c.category()) {
    case QChar::Other_Control:
    case QChar::Separator_Line:
    case QChar::Separator_Paragraph:
        return true;
    default:
        break;
    }
    const char16_t u = c.unicode();
    // Listed by number because their category, Other_Format, also holds characters that real names
    // use, such as the zero-width joiner.
    return u == 0x061C || u == 0x200E || u == 0x200F || (u >= 0x202A && u <= 0x202E)
        || (u >= 0x2066 && u <= 0x2069);
}

} // namespace

QString safeReceivedName(const QString& offered, const QString& fallback)
{
    const QString normalized = offered.normalized(QString::NormalizationForm_C);
    QString last = normalized.section(QLatin1Char('/'), -1).normalized(QString::NormalizationForm_C);
    const bool onlyDots = !last.isEmpty() && last.count(QLatin1Char('.')) == last.size();
    if (last.isEmpty() || onlyDots || last.contains(QChar(0)))
        return fallback;
    for (QChar& c : last) {
        if (disguises(c))
            c = u'_';
    }
    // Runs after the replacement above: a direction mark before ".bashrc" has already become "_",
    // so no second one is added.
    if (last.startsWith(u'.'))
        last.prepend(u'_');
    // A name is at most 255 bytes, so the count of characters never bites; the marks do.
    return boundedDisplayText(last, kMaxReceivedNameBytes + 1);
}

QString firstFreeName(const QString& name, const std::function<bool(const QString&)>& take)
{
    if (take(name))
        return name;
    // The extension is what follows the last dot, unless that dot opens the name (".profile").
    const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    // "archive.tar.gz" gives "archive.tar (2).gz", and ".profile", with its dot at 0, gives
    // ".profile (2)".
    const QString base = dot > 0 ? name.left(dot) : name;
    const QString extension = dot > 0 ? name.mid(dot) : QString();
    for (int n = 2; n <= 9999; ++n) {
        const QString candidate = base + QStringLiteral(" (%1)").arg(n) + extension;
        if (take(candidate))
            return candidate;
    }
    // Replaces the base instead of extending it; only the extension is kept.
    const QString last = QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper() + extension;
    return take(last) ? last : QString();
}

} // namespace parlor
