#pragma once

#include "core/SerialQueue.h"

#include <functional>
#include <mutex>
#include <optional>

namespace parlor
{

// A stream that keeps only the newest waiting value: the producer never waits, and a value handed
// in while another still waits replaces it. The consumer runs on `queue`, one value at a time, in
// order. Once finished, further values are ignored; what already waits is still consumed.
template <typename T> class NewestValueStream
{
public:
    NewestValueStream(SerialQueue& queue, std::function<void(T&&)> consume)
        : m_queue(queue)
        , m_consume(std::move(consume))
    {
    }

    NewestValueStream(const NewestValueStream&) = delete;
    NewestValueStream& operator=(const NewestValueStream&) = delete;

    // Any thread. Returns false when the stream is finished and the value was not taken.
    bool yield(T value)
    {
        std::lock_guard lock(m_mutex);
        if (m_finished)
            return false;
        if (m_waiting)
            ++m_replacedCount;
        m_waiting = std::move(value);
        if (!m_drainScheduled) {
            m_drainScheduled = true;
            m_queue.async([this] { drain(); });
        }
        return true;
    }

    // Any thread. Work queued on `queue` after this runs after every value taken before it.
    void finish()
    {
        std::lock_guard lock(m_mutex);
        m_finished = true;
    }

    int replacedCount() const
    {
        std::lock_guard lock(m_mutex);
        return m_replacedCount;
    }

private:
    void drain()
    {
        for (;;) {
            T next;
            {
                std::lock_guard lock(m_mutex);
                if (!m_waiting) {
                    m_drainScheduled = false;
                    return;
                }
                next = std::move(*m_waiting);
                m_waiting.reset();
            }
            m_consume(std::move(next));
        }
    }

    SerialQueue& m_queue;
    const std::function<void(T&&)> m_consume;
    mutable std::mutex m_mutex;
    std::optional<T> m_waiting;
    bool m_drainScheduled = false;
    bool m_finished = false;
    int m_replacedCount = 0;
};

} // namespace parlor
