#pragma once

#include <QtGlobal>

namespace parlor::test
{

// The big-file cases on the direct file channel send 16 MiB by default: aiortc takes every
// 1,200-byte packet in Python, which on a loaded two-core machine runs well under 1 MiB/s.
// PARLORVINE_DIRECT_FILE_MIB=64 runs them at another size (whole MiB, at least 1).
inline qint64 bigDirectFileBytes()
{
    bool ok = false;
    const int mib = qEnvironmentVariableIntValue("PARLORVINE_DIRECT_FILE_MIB", &ok);
    return qint64(ok && mib > 0 ? mib : 16) << 20;
}

} // namespace parlor::test
