#pragma once

#include <QString>
#include <QUuid>

namespace parlor
{

// A new request id: a random UUID's 32 hexadecimal digits, lower case, without hyphens.
inline QString newRequestId()
{
    return QUuid::createUuid().toString(QUuid::Id128).toLower();
}

} // namespace parlor
