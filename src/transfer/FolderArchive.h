#pragma once

#include <QString>

namespace parlor
{

// Packs a folder's contents (at the archive's root, not under the folder's own name) into a new
// ZIP file "Parlorvine-<UUID>.zip" in the temporary folder: deflate, ZIP64, UTF-8 names, empty
// folders kept, symbolic links stored as links (never followed), sockets and FIFOs left out.
// Blocking: run through QtConcurrent. Returns the archive's path, or an empty text with `error`
// set (libarchive's own words where it has them, or why the archive module could not be loaded)
// and no archive left behind.
QString zipFolder(const QString& folder, QString* error);

} // namespace parlor
