#include "model/ChatText.h"

namespace parlor
{

QString normalizedChatText(const QString& text)
{
    QString normalized = text;
    normalized.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    normalized.replace(u'\r', u'\n');
    normalized = normalized.trimmed();
    qsizetype keep = maximumChatLineCharacters;
    if (normalized.size() <= keep)
        return normalized;
    // Characters, not UTF-16 units: a surrogate pair counts once and stays whole.
    qsizetype units = 0;
    for (qsizetype characters = 0; characters < keep && units < normalized.size(); ++characters)
        units += normalized.at(units).isHighSurrogate() && units + 1 < normalized.size() ? 2 : 1;
    return normalized.left(units);
}

std::optional<QDateTime> chatSentAt(const std::optional<QString>& sentAtUtc)
{
    if (!sentAtUtc || sentAtUtc->isEmpty())
        return std::nullopt;
    // An internet date-time: a date, a time and a zone ("Z" or an offset). Qt's ISO reader also
    // takes a bare date or a time without zone (read as local time); neither says when.
    if (!sentAtUtc->contains(u'T'))
        return std::nullopt;
    QDateTime parsed = QDateTime::fromString(*sentAtUtc, Qt::ISODateWithMs);
    if (!parsed.isValid())
        parsed = QDateTime::fromString(*sentAtUtc, Qt::ISODate);
    if (!parsed.isValid())
        return std::nullopt;
    if (parsed.timeSpec() == Qt::LocalTime)
        return std::nullopt;
    return parsed;
}

} // namespace parlor
