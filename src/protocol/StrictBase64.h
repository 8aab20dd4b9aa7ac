#pragma once

#include <QByteArray>
#include <QByteArrayView>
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
// The same rule over text held as bytes (a byte field of a record read from JSON).
std::optional<QByteArray> decodeStrictBase64(QByteArrayView text);

// Standard Base64 with padding and without line breaks.
QString encodeBase64(const QByteArray& bytes);
// The same text as bytes, written into one array of its exact size: what byte fields carry.
QByteArray encodeBase64Bytes(QByteArrayView bytes);
// The same text written at `out`, which has room for base64Length(bytes.size()) letters; returns
// where they end.
char* encodeBase64Into(QByteArrayView bytes, char* out);
constexpr qsizetype base64Length(qsizetype bytes)
{
    return (bytes + 2) / 3 * 4;
}

} // namespace parlor
