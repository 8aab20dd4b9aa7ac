#pragma once

#include "protocol/JsonDecodeError.h"
#include "protocol/ParlorMessage.h"

#include <QByteArray>
#include <QByteArrayView>

#include <optional>

namespace parlor
{

// The UTF-8 JSON text of a message: keys in field order, absent fields left out, "/" escaped.
// Gives nothing when a floating-point field anywhere in the message is NaN or infinite; the sender
// then has nothing to send.
std::optional<QByteArray> encodeParlorMessage(const ParlorMessage& message);

// The message in a UTF-8 JSON text, or nothing when the text is not a JSON object, lacks a string
// `type`, holds a value of the wrong kind or an out-of-range integer under any known key, or holds
// a payload without one of its required keys. Nothing of a rejected text is used; `failure`, when
// given, says why (for the log).
std::optional<ParlorMessage> decodeParlorMessage(QByteArrayView json, json::DecodeFailure* failure = nullptr);

} // namespace parlor
