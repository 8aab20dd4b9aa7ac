/*
 * Stateless helpers that format byte counts and pick severity colours for QML.
 */
#include "ui/SheetFormats.h"

#include <QLocale>

namespace parlor
{

QString SheetFormats::dataSize(double bytes, const QString& language)
{
    // A language other than "ko" is formatted as English.
    const QLocale locale(language == u"ko" ? QLocale::Korean : QLocale::English);
    // The cast drops a fraction of a byte; one decimal is shown.
    return locale.formattedDataSize(qint64(bytes), 1, QLocale::DataSizeSIFormat);
}

QColor SheetFormats::severityColor(const QString& severity)
{
    if (severity == u"critical")
        return QColor(255, 59, 48);
    if (severity == u"warning")
        return QColor(255, 149, 0);
    if (severity == u"ok")
        return QColor(52, 199, 89);
    return QColor(0, 122, 255);
}

} // namespace parlor
