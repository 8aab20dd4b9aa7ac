#pragma once

// What one piece of work costs the whole process: processor time on every thread, and how far the
// peak resident memory rose above what was resident when the work began. For the tests of bounds
// that only hold cost: the hostile input's cost is asserted, so that removing the bound fails.

#include <QByteArray>
#include <QFile>

#include <ctime>

namespace parlor::test
{

struct ProcessCost {
    double cpuSeconds = 0;
    double peakRiseMiB = 0;
};

// The calling thread's processor time in seconds: what a bound on the main thread's cost is checked
// against, since a loaded machine does not inflate it as it does the time on the clock.
inline double threadCpuSeconds()
{
    timespec now {};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return double(now.tv_sec) + double(now.tv_nsec) / 1e9;
}

inline double processCpuSeconds()
{
    timespec now {};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return double(now.tv_sec) + double(now.tv_nsec) / 1e9;
}

// A "Vm...:" line of /proc/self/status, in MiB; 0 when it cannot be read.
inline double statusMiB(const char* key)
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return 0;
    const QByteArray prefix = QByteArray(key) + ':';
    for (const QByteArray& line : status.readAll().split('\n')) {
        if (line.startsWith(prefix))
            return line.mid(prefix.size()).trimmed().split(' ').first().toDouble() / 1024.0;
    }
    return 0;
}

// Runs `work` and returns its cost. The peak (VmHWM) is set back to the resident memory first
// (Linux 4.0 and later), so an earlier peak does not count.
template <typename Work> ProcessCost measureCost(Work&& work)
{
    QFile clearRefs(QStringLiteral("/proc/self/clear_refs"));
    if (clearRefs.open(QIODevice::WriteOnly))
        clearRefs.write("5");
    clearRefs.close();
    const double resident = statusMiB("VmRSS");
    const double started = processCpuSeconds();
    work();
    return { processCpuSeconds() - started, statusMiB("VmHWM") - resident };
}

} // namespace parlor::test
