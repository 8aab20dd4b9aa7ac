#pragma once

#include <QColor>
#include <QObject>
#include <QString>
#include <QtQml/qqmlregistration.h>

namespace parlor
{

// What the session's sheets show of a value beyond its text: a byte count in the viewer's
// language, the colour of a finding's severity.
class SheetFormats final : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON

public:
    using QObject::QObject;

    // "18.3 kB": decimal units, as a file manager shows a file's size; `language` is the
    // viewer's ("ko" or "en").
    Q_INVOKABLE static QString dataSize(double bytes, const QString& language);
    // The dot of a finding: "critical" red, "warning" orange, "ok" green, anything else (other
    // letter case included) blue.
    Q_INVOKABLE static QColor severityColor(const QString& severity);
};

} // namespace parlor
