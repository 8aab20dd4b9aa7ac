/*
 * Hands the module's path and entry point name to openViewerModule and types the result.
 */
#include "audio/AudioModule.h"

#include "diagnostics/ViewerModule.h"

namespace parlor
{

const AudioModule* audioModule(QString* error)
{
    return static_cast<const AudioModule*>(openViewerModule(
        QStringLiteral("AUDIO"), PARLORVINE_AUDIO_MODULE_PATH, audioModuleEntryPoint, error));
}

} // namespace parlor
