#pragma once

#include <QObject>
#include <QUrl>
#include <QtQml/qqmlregistration.h>

namespace parlor
{

// Where the file chooser starts: the user's home folder (QML has no standard paths of its own in
// Qt 6.4 without the QtCore module).
class FileChooserPlaces : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON
    Q_PROPERTY(QUrl home READ home CONSTANT)

public:
    using QObject::QObject;
    QUrl home() const;
};

} // namespace parlor
