#pragma once

namespace parlor
{

// Seconds since an arbitrary fixed point, from the monotonic clock: the time base of every
// measurement and deadline. Code that waits on time takes it through the connection's clock
// interface instead, so tests can drive it.
double uptimeSeconds();

} // namespace parlor
