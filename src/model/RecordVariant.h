#pragma once

#include "protocol/JsonCodec.h"

#include <QJsonDocument>
#include <QList>
#include <QVariant>

namespace parlor
{

// A record as QML reads it: the map of its JSON form, keys equal to its fields.
template <class R> QVariant recordVariant(const R& record)
{
    const std::optional<QByteArray> text = json::encodeRecord(record);
    return text ? QJsonDocument::fromJson(*text).toVariant() : QVariant();
}

} // namespace parlor
