/*
 * Binds the generic JSON record codec to ParlorMessage, whose own jsonFields supplies the keys,
 * and passes failures through unchanged.
 */
#include "protocol/ParlorMessageCoding.h"

#include "protocol/JsonCodec.h"

namespace parlor
{

std::optional<QByteArray> encodeParlorMessage(const ParlorMessage& message)
{
    return json::encodeRecord(message);
}

std::optional<ParlorMessage> decodeParlorMessage(QByteArrayView json, json::DecodeFailure* failure)
{
    return json::decodeRecord<ParlorMessage>(json, failure);
}

} // namespace parlor
