/*
 * Passes folder packing to the archive module, returning an empty path when none loads.
 */
#include "transfer/FolderArchive.h"

#include "archive/ArchiveModule.h"

namespace parlor
{

QString zipFolder(const QString& folder, QString* error)
{
    const ArchiveModule* archives = archiveModule(error);
    return archives ? archives->zipFolder(folder, error) : QString();
}

} // namespace parlor
