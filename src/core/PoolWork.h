#pragma once

#include <QFuture>
#include <QtConcurrent/QtConcurrentRun>

#include <utility>

namespace parlor
{

// Frees what OpenSSL keeps per thread (its error queue, about 900 bytes) on the calling thread.
void releaseThreadCryptoState();

// Runs `work` on Qt's shared thread pool and hands back its future. A pool thread outlives the
// work and may still be exiting when the program ends: waiting on a QThread returns before the
// thread's exit hooks have run, so OpenSSL's own exit hook can lose the race with its clean-up
// at exit and the state leaks. Each piece of work therefore releases that state when it is done.
// Keep the future in a variable of its own before awaiting it: GCC 12 destroys temporaries of a
// co_await expression twice when they hold captures.
template <class Work> auto runOnPool(Work work)
{
    return QtConcurrent::run([work = std::move(work)]() mutable {
        struct Release {
            ~Release() { releaseThreadCryptoState(); }
        } release;
        return work();
    });
}

} // namespace parlor
