/*
 * Exports the table through which the host makes a transport and prepares GStreamer.
 */
#include "diagnostics/ViewerModule.h"
#include "direct/P2PDirectTransport.h"
#include "direct/WebRtcPeer.h"

// The one symbol the direct module exports (see DirectTransport.h).

namespace
{

std::shared_ptr<parlor::DirectTransport> makeTransport(
    parlor::Clock& clock, const parlor::DirectTransportOptions& options)
{
    return std::make_shared<parlor::P2PDirectTransport>(clock, options);
}

// Static, so the pointer handed out stays valid while the module is loaded.
const parlor::DirectTransportModule module { &makeTransport, &parlor::WebRtcPeer::prepare };

} // namespace

extern "C" Q_DECL_EXPORT const void* parlorvine_direct_webrtc(parlor::ViewerDiagnosticLog* log)
{
    // Done before the host can call anything through the table.
    parlor::shareHostDiagnosticLog(log);
    return &module;
}
