#pragma once

#include "protocol/JsonCodec.h"

#include <QJsonDocument>
#include <QList>
#include <QVariant>

namespace parlor
{

// A record as QML reads it: the map (or list of maps) of its JSON form, keys equal to its fields.
template <class R> QVariant recordVariant(const R& record)
{
    const std::optional<QByteArray> text = json::encodeRecord(record);
    return text ? QJsonDocument::fromJson(*text).toVariant() : QVariant();
}

template <class R> QVariant recordListVariant(const QList<R>& records)
{
    QVariantList list;
    list.reserve(records.size());
    for (const R& record : records)
        list.append(recordVariant(record));
    return list;
}

} // namespace parlor
