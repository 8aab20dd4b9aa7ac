#pragma once

#include "direct/DirectTransport.h"

#include <QFuture>

#include <functional>
#include <memory>

namespace parlor
{

// Loads the direct module and lets it bring GStreamer up on a worker thread, once per process:
// the first call starts it and returns at once, every call hands back the same future. The
// future ends with the module, or null when it could not be loaded (directTransportModule says
// why). Started once the first window has shown a frame, so the sign-in screen waits for none of
// it, and well before a session's negotiation needs it.
QFuture<const DirectTransportModule*> preloadDirectTransportModule();

// The transport of one connect from the module of `module`, made with `make`. While the module
// is still loading, a stand-in takes the connect's calls: a start is kept and run by the real
// transport once the module is there (its failure asks for recovery with "offer_error"), so the
// session's own messages are never held behind the load; a signal waits for it. A module that
// cannot be loaded calls `unavailable` and leaves the session on the relay: null when that is
// already known, a stand-in that starts nothing otherwise. Main thread only.
std::shared_ptr<DirectTransport> makePreloadedDirectTransport(QFuture<const DirectTransportModule*> module,
    std::function<std::shared_ptr<DirectTransport>(const DirectTransportModule&)> make,
    std::function<void()> unavailable);

} // namespace parlor
