#pragma once

#include "core/ViewerVersion.h"

#include <QObject>
#include <QString>
#include <QtQml/qqmlregistration.h>

namespace parlor
{

// The program's version for the screens (`ViewerVersion.text` in QML), from the build's one
// definition.
class ViewerVersionInfo : public QObject
{
    Q_OBJECT
    QML_NAMED_ELEMENT(ViewerVersion)
    QML_SINGLETON
    Q_PROPERTY(QString text READ text CONSTANT)

public:
    using QObject::QObject;

    static QString text() { return QString::fromLatin1(viewerVersionText); }
};

} // namespace parlor
