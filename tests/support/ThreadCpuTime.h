#pragma once

#include <time.h>

namespace parlor::test
{

// The calling thread's processor time in seconds: what a bound on cost is checked against, since a
// loaded machine does not inflate it as it does the time on the clock.
inline double threadCpuSeconds()
{
    timespec now {};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return double(now.tv_sec) + double(now.tv_nsec) / 1.0e9;
}

} // namespace parlor::test
