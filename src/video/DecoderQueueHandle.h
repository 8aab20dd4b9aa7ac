#pragma once

#include "core/SerialQueue.h"

#include <functional>
#include <mutex>
#include <thread>

namespace parlor
{

// Posting onto the decoder's queue from other threads (the session's, the delivery thread) for
// as long as the queue exists: once closed, work is dropped instead of reaching a queue that is
// being torn down.
class DecoderQueueHandle
{
public:
    explicit DecoderQueueHandle(SerialQueue* queue)
        : m_queue(queue)
        , m_thread(queue->sync([] { return std::this_thread::get_id(); }))
    {
    }

    void post(std::function<void()> work)
    {
        std::lock_guard lock(m_mutex);
        if (m_queue)
            m_queue->async(std::move(work));
    }

    // Also after `close`, for work that is still running there.
    bool isCurrent() const { return std::this_thread::get_id() == m_thread; }

    void close()
    {
        std::lock_guard lock(m_mutex);
        m_queue = nullptr;
    }

private:
    std::mutex m_mutex;
    SerialQueue* m_queue;
    const std::thread::id m_thread;
};

} // namespace parlor
