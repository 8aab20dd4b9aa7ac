#pragma once

#include <QImage>
#include <QString>

#include <optional>

namespace parlor
{

// Cursors are small; a declared size above this is no cursor of ours, and decoding it would
// cost memory out of proportion (a PNG can declare 65535 x 65535 in a few bytes).
inline constexpr int maximumCursorSide = 512;
// A 512 x 512 RGBA PNG stays below 1.1 MiB even without compression; four Base64 characters
// carry three bytes.
inline constexpr qsizetype maximumCursorBase64Characters = (1152 * 1024 + 2) / 3 * 4;

// The bitmap of a "cursor_shape" image (standard Base64 of an image file, PNG from the agent) in
// premultiplied ARGB, or nothing for text that is not one or is larger than a cursor.
std::optional<QImage> decodeCursorImage(const QString& base64);

} // namespace parlor
