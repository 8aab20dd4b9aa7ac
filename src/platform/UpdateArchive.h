#pragma once

#include <QByteArray>
#include <QString>

#include <functional>

namespace parlor
{

// Whether `signature` (64 bytes) is the Ed25519 signature of the whole file under `publicKey`
// (32 raw bytes). The file is mapped and checked in one pass, as Ed25519 requires. Blocking.
bool verifyUpdateSignature(const QString& file, const QByteArray& signature, const QByteArray& publicKey);

// Unpacks a gzip-compressed tar archive into the new folder `destination`, refusing absolute
// paths, ".." and paths through symbolic links. `progress` gets the share of the compressed
// bytes read so far (0 to 1). Blocking; done by the archive module (archive/ArchiveModule.h).
// Throws ParlorError "update.failed" with the reason (also a module that cannot be loaded);
// `destination` is then gone again (unless it was there before, which is refused).
void extractUpdateArchive(
    const QString& archive, const QString& destination, const std::function<void(double)>& progress = {});

} // namespace parlor
