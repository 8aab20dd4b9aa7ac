/*
 * Hands on the pointer openViewerModule returns, null included, as the archive module's table of
 * functions.
 */
#include "archive/ArchiveModule.h"

#include "diagnostics/ViewerModule.h"

namespace parlor
{

const ArchiveModule* archiveModule(QString* error)
{
    return static_cast<const ArchiveModule*>(openViewerModule(
        QStringLiteral("ARCHIVE"), PARLORVINE_ARCHIVE_MODULE_PATH, archiveModuleEntryPoint, error));
}

} // namespace parlor
