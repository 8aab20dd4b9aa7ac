/*
 * Holds the transport's defaults for implementations without a file limit or far-side clock, reads
 * the options from the environment, and opens the module.
 */
#include "direct/DirectTransport.h"

#include "diagnostics/ViewerModule.h"

namespace parlor
{

DirectTransport::~DirectTransport() = default;

QCoro::Task<bool> DirectTransport::fileRoom()
{
    co_return true;
}

std::optional<double> DirectTransport::farSideLastHeardAt() const
{
    return std::nullopt;
}

DirectTransportOptions DirectTransportOptions::fromEnvironment()
{
    DirectTransportOptions options;
    // Exactly "1" switches it on; unset, "true" or "yes" leave it off.
    options.iceLoopback = qEnvironmentVariable("PARLORVINE_ICE_LOOPBACK") == QLatin1String("1");
    return options;
}

const DirectTransportModule* directTransportModule(QString* error)
{
    // The table arrives untyped, so both binaries must agree on DirectTransportModule's layout.
    return static_cast<const DirectTransportModule*>(openViewerModule(
        QStringLiteral("DIRECT"), PARLORVINE_DIRECT_MODULE_PATH, directTransportModuleEntryPoint, error));
}

} // namespace parlor
