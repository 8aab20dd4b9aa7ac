#pragma once

#include "video/H264DecodeContext.h"

#include <QImage>

#include <deque>
#include <memory>
#include <mutex>
#include <optional>

namespace parlor
{

// What other threads report to the video decoder: the decode session's results, and the end of
// each delivery on the receiving thread. These do not line up behind the frames already queued
// on the decoder's queue: the queue takes them before and after every frame it processes (and
// whenever it is idle), so that during a burst of frames images still flow to the screen and only
// a few decoded images are held at once.
class DecoderInbox
{
public:
    struct Event {
        enum class Kind { image, decodeError, deliveryFinished };
        Kind kind;
        QImage image;
        double conversionMs = 0;
        int status = 0;
        std::shared_ptr<const H264DecodeContext> context;
    };

    // Any thread. Returns true when the inbox was empty: the caller then asks the queue to look.
    bool put(Event event)
    {
        std::lock_guard lock(m_mutex);
        m_events.push_back(std::move(event));
        return m_events.size() == 1;
    }

    std::optional<Event> take()
    {
        std::lock_guard lock(m_mutex);
        if (m_events.empty())
            return std::nullopt;
        Event event = std::move(m_events.front());
        m_events.pop_front();
        return event;
    }

private:
    std::mutex m_mutex;
    std::deque<Event> m_events;
};

} // namespace parlor
