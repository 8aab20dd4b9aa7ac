/*
 * Reads steady_clock, so setting the system's wall time does not shift the result.
 */
#include "core/Uptime.h"

#include <chrono>

namespace parlor
{

double uptimeSeconds()
{
    using namespace std::chrono;
    return duration<double>(steady_clock::now().time_since_epoch()).count();
}

} // namespace parlor
