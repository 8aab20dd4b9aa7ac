#pragma once

// The engine's private records, shared by its sending and receiving halves.

#include "transfer/MacFileTransferEngine.h"

#include <QFile>
#include <QSet>

#include <coroutine>
#include <mutex>
#include <stdexcept>

namespace parlor
{

// One transfer being received. `handle` writes the partial file; `targetPath` is the name it was
// meant to get, held against other transfers until this one ends.
struct MacFileTransferEngine::IncomingState {
    FileTransferPayload payload;
    QString temporaryURL;
    std::unique_ptr<QFile> handle;
    qint64 received = 0;
    QString targetPath;
    // Runs out when no chunk arrived for kIncomingIdleSeconds; only while the transfer is listed.
    std::unique_ptr<ClockTimer> idle;

    // The transfer as its ending tells the agent: the offer's fields, the bytes received, no data.
    FileTransferPayload ending() const;

    // A transfer nobody holds any more leaves no partial file, also when its engine was destroyed
    // while the completion was being checked.
    ~IncomingState() { discard(); }

    // Closes the handle and deletes the partial file, ignoring failures of both.
    void discard()
    {
        idle.reset();
        handle.reset();
        // Forgotten once removed: the name may be another transfer's partial file later.
        if (!temporaryURL.isEmpty())
            QFile::remove(std::exchange(temporaryURL, QString()));
    }
};

// A coroutine waiting for a reply: resumed by the next change of a table or by its poll timer,
// whichever comes first, and only once.
struct MacFileTransferEngine::Waiter {
    std::coroutine_handle<> handle;
    std::unique_ptr<ClockTimer> timer;
    bool done = false;

    static void wake(const std::shared_ptr<Waiter>& waiter)
    {
        if (waiter->done)
            return;
        waiter->done = true;
        waiter->timer.reset();
        waiter->handle.resume();
    }
};

class MacFileTransferEngine::ChangeOrPoll
{
public:
    explicit ChangeOrPoll(MacFileTransferEngine& engine)
        : m_engine(engine)
    {
    }

    bool await_ready() const noexcept { return false; }
    void await_suspend(std::coroutine_handle<> waiting)
    {
        auto waiter = std::make_shared<Waiter>();
        waiter->handle = waiting;
        m_engine.m_waiters.push_back(waiter);
        MacFileTransferEngine* engine = &m_engine;
        std::weak_ptr<Waiter> weak = waiter;
        waiter->timer = m_engine.m_clock.schedule(kPollSeconds, [engine, weak] {
            if (auto strong = weak.lock()) {
                std::erase(engine->m_waiters, strong);
                Waiter::wake(strong);
            }
        });
    }
    void await_resume() const noexcept { }

private:
    MacFileTransferEngine& m_engine;
};

// The archives of the folder sends in progress, removed by whichever ends first: the send or the
// engine. Shared with the packing on the thread pool, which may finish after the engine is gone:
// the send itself resumes only on a later turn of the event loop, which a program that is ending
// never runs.
struct MacFileTransferEngine::PackedArchives {
    std::mutex mutex;
    QSet<QString> paths;
    bool closed = false;

    // Takes a finished archive; false, with the archive removed, once the engine is gone.
    bool adopt(const QString& path)
    {
        const std::lock_guard lock(mutex);
        if (closed) {
            QFile::remove(path);
            return false;
        }
        paths.insert(path);
        return true;
    }
    void release(const QString& path)
    {
        const std::lock_guard lock(mutex);
        paths.remove(path);
        QFile::remove(path);
    }
    void close()
    {
        const std::lock_guard lock(mutex);
        closed = true;
        for (const QString& path : std::as_const(paths))
            QFile::remove(path);
        paths.clear();
    }
};

// Thrown into an operation whose engine was destroyed while it waited.
struct TransferEngineGone : std::runtime_error {
    TransferEngineGone()
        : std::runtime_error("the file-transfer engine was closed")
    {
    }
};

inline void ensureAlive(const std::weak_ptr<int>& alive)
{
    if (alive.expired())
        throw TransferEngineGone();
}

} // namespace parlor
