#pragma once

#include <QString>

namespace parlor
{

// SHA-256 of a whole file as 64 lower-case hexadecimal digits, read 1 MiB at a time. Blocking:
// callers on the main thread run it through QtConcurrent. `error` gets the reason when the file
// cannot be opened or read; the result is then empty.
QString sha256OfFile(const QString& path, QString* error);

inline constexpr qint64 kHashReadBytes = 1'048'576;

} // namespace parlor
