#pragma once

#include "core/Clock.h"

#include <QTimer>

#include <algorithm>
#include <coroutine>
#include <memory>
#include <vector>

namespace parlor
{

// The stop signal of long-running work: tasks test `isCancelled` after each wait, and `cancel`
// also ends every sleep taken through it at once (on the next event-loop turn), so stopped work
// finishes promptly instead of sleeping out its delay. Destroying it cancels it. Shared between
// the tasks and whoever may stop them.
class TaskCancellation
{
public:
    static std::shared_ptr<TaskCancellation> create() { return std::make_shared<TaskCancellation>(); }

    TaskCancellation() = default;
    TaskCancellation(const TaskCancellation&) = delete;
    TaskCancellation& operator=(const TaskCancellation&) = delete;
    ~TaskCancellation() { cancel(); }

    bool isCancelled() const { return m_cancelled; }

    void cancel()
    {
        m_cancelled = true;
        for (Sleeper* sleeper : std::exchange(m_sleepers, {}))
            sleeper->wake();
    }

    // `co_await cancellation.sleep(clock, seconds)`: resumes after `seconds` on the clock, or
    // soon after `cancel`. Once cancelled, it does not sleep at all.
    struct Sleeper {
        TaskCancellation& owner;
        Clock& clock;
        double seconds;
        std::coroutine_handle<> waiting;
        std::unique_ptr<ClockTimer> timer;

        bool await_ready() const noexcept { return owner.m_cancelled; }
        void await_suspend(std::coroutine_handle<> handle)
        {
            waiting = handle;
            owner.m_sleepers.push_back(this);
            timer = clock.schedule(seconds, [this] {
                std::erase(owner.m_sleepers, this);
                wake();
            });
        }
        void await_resume() const noexcept { }

        void wake()
        {
            timer.reset();
            if (auto handle = std::exchange(waiting, {}))
                QTimer::singleShot(0, [handle] { handle.resume(); });
        }
    };
    Sleeper sleep(Clock& clock, double seconds) { return Sleeper { *this, clock, seconds, {}, {} }; }

private:
    bool m_cancelled = false;
    std::vector<Sleeper*> m_sleepers;
};

} // namespace parlor
