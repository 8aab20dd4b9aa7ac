#include "archive/ArchiveModule.h"
#include "diagnostics/ViewerModule.h"

// The one symbol the archive module exports (see ArchiveModule.h).

namespace
{

const parlor::ArchiveModule module { &parlor::zipFolderWithLibarchive,
    &parlor::extractUpdateArchiveWithLibarchive };

} // namespace

extern "C" Q_DECL_EXPORT const void* parlorvine_archive_io(parlor::ViewerDiagnosticLog* log)
{
    parlor::shareHostDiagnosticLog(log);
    return &module;
}
