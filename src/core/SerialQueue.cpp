/*
 * One worker thread drains a deque that callers fill under a mutex; a condition variable wakes it
 * for new work or for stopping.
 */
#include "core/SerialQueue.h"

#include <pthread.h>

namespace parlor
{

SerialQueue::SerialQueue(QString label)
    : m_label(std::move(label))
{
    m_thread = std::thread([this] { run(); });
    const QByteArray name = m_label.right(15).toUtf8();
    pthread_setname_np(m_thread.native_handle(), name.constData());
}

SerialQueue::~SerialQueue()
{
    {
        std::lock_guard lock(m_mutex);
        // Set under the lock, so the worker cannot miss the wake-up between its check and its
        // wait.
        m_stopping = true;
    }
    m_wake.notify_one();
    if (m_thread.joinable())
        m_thread.join();
}

void SerialQueue::async(std::function<void()> work)
{
    {
        std::lock_guard lock(m_mutex);
        m_work.push_back(std::move(work));
    }
    m_wake.notify_one();
}

void SerialQueue::run()
{
    for (;;) {
        std::function<void()> next;
        {
            std::unique_lock lock(m_mutex);
            m_wake.wait(lock, [this] { return m_stopping || !m_work.empty(); });
            // Tests the deque rather than m_stopping, so work already queued still runs.
            if (m_work.empty())
                return; // stopping, and nothing left to run
            next = std::move(m_work.front());
            m_work.pop_front();
        }
        // Runs unlocked, so the work may itself call async().
        next();
    }
}

} // namespace parlor
