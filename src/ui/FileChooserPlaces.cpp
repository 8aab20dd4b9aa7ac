#include "ui/FileChooserPlaces.h"

#include <QDir>

namespace parlor
{

QUrl FileChooserPlaces::home() const
{
    return QUrl::fromLocalFile(QDir::homePath());
}

} // namespace parlor
