#include "model/ChatText.h"

namespace parlor
{

namespace
{

QString firstCharacters(const QString& text, qsizetype count)
{
    if (text.size() <= count)
        return text;
    // A surrogate pair counts once and stays whole; a lone surrogate counts once on its own, so
    // a text of them cannot carry twice the units past the cut.
    qsizetype units = 0;
    for (qsizetype characters = 0; characters < count && units < text.size(); ++characters) {
        const bool pair = text.at(units).isHighSurrogate() && units + 1 < text.size()
            && text.at(units + 1).isLowSurrogate();
        units += pair ? 2 : 1;
    }
    return text.left(units);
}

} // namespace

QString normalizedChatText(const QString& text)
{
    QString normalized = text;
    normalized.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    normalized.replace(u'\r', u'\n');
    return firstCharacters(normalized.trimmed(), maximumChatLineCharacters);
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
