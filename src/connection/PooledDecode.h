#pragma once

#include "protocol/ParlorMessage.h"

#include <QByteArray>
#include <QCoroTask>

#include <optional>

namespace parlor
{

// Decoding grows with the text: a listing of a hundred thousand entries is some 15 MB and takes
// the optimised build a quarter of a second, the socket's largest message twice that. A text
// longer than this is decoded on Qt's pool while its caller waits, so the receive loop keeps its
// order and the main thread draws and takes input meanwhile; a shorter one costs less than a
// frame and is decoded where it is.
inline constexpr qsizetype decodedInPlaceBytes = 256 * 1024;

// decodeParlorMessage, on the pool for a long text.
QCoro::Task<std::optional<ParlorMessage>> decodeMessageText(QByteArray text);

// decodeStrictBase64, on the pool for a long text.
QCoro::Task<std::optional<QByteArray>> decodeBase64Text(QByteArray text);

} // namespace parlor
