#pragma once

#include <QString>

#include <functional>

namespace parlor
{

// Copies the folder `source` to `destination` (which must not exist): folders, regular files
// and symbolic links (as links, never followed), each with its permission bits. Other kinds of
// item (sockets, FIFOs, devices) are refused. `beforeFile` runs before each file or link.
// Blocking: call it off the main thread. Throws ParlorError "install.error_copy".
void copyBundle(
    const QString& source, const QString& destination, const std::function<void()>& beforeFile = {});

// Checks that `copy` holds exactly what `source` holds: the same items of the same kinds, the
// same permission bits, files with the same SHA-256, links with the same target. Blocking.
// Throws ParlorError "install.error_verify" naming the first item that differs.
void verifyBundleCopy(const QString& source, const QString& copy);

} // namespace parlor
