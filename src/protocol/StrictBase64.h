#pragma once

#include <QByteArray>
#include <QString>
#include <QStringView>

#include <optional>

namespace parlor
{

// Byte values inside JSON are standard Base64: the RFC 4648 alphabet, padded with "=" to a multiple
// of four characters, nothing else (no line breaks, no blanks, no URL-safe letters, no missing
// padding, no bits set beyond the last byte). Text that is not exactly that gives no value; the caller treats
// it as missing.
std::optional<QByteArray> decodeStrictBase64(QStringView text);

// Standard Base64 with padding and without line breaks.
QString encodeBase64(const QByteArray& bytes);

} // namespace parlor
