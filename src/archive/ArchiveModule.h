#pragma once

#include <QString>

#include <functional>

namespace parlor
{

// Packing folders (file transfer) and unpacking updates live in a module of their own: libarchive
// brings libxml2 and a row of compressors, which the sign-in screen must not wait for. The
// module is opened by the first folder sent or update unpacked; zipFolder (transfer/
// FolderArchive.h) and extractUpdateArchive (platform/UpdateArchive.h) go through it and report
// a module that cannot be loaded as their own failure.
struct ArchiveModule {
    QString (*zipFolder)(const QString& folder, QString* error);
    void (*extractUpdateArchive)(
        const QString& archive, const QString& destination, const std::function<void(double)>& progress);
};

// The module, loaded on the first call (any thread); null when it cannot be loaded, `error` then
// says why.
const ArchiveModule* archiveModule(QString* error = nullptr);

inline constexpr char archiveModuleEntryPoint[] = "parlorvine_archive_io";

// The module's implementations on libarchive (see zipFolder and extractUpdateArchive).
QString zipFolderWithLibarchive(const QString& folder, QString* error);
void extractUpdateArchiveWithLibarchive(
    const QString& archive, const QString& destination, const std::function<void(double)>& progress);

} // namespace parlor
