#include "model/ChatText.h"

#include "core/ShownText.h"
#include "model/TextLimits.h"

namespace parlor
{

QString normalizedChatText(const QString& text)
{
    QString normalized = text;
    normalized.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    normalized.replace(u'\r', u'\n');
    return boundedDisplayText(normalized.trimmed(), maximumChatLineCharacters);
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
