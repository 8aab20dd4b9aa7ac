#pragma once

#include <coroutine>
#include <functional>
#include <memory>

namespace parlor
{

// A pending call of Clock::schedule. Destroying the handle cancels the call; that is allowed at
// any time, also from inside the call itself.
class ClockTimer
{
public:
    virtual ~ClockTimer() = default;
};

// The time base of every deadline and timer of the network side. The program uses
// `Clock::system()`; tests hand a ManualClock to the objects they drive, so that an 8 s watchdog
// or a 300 s retry runs out in no time and in a known order.
class Clock
{
public:
    virtual ~Clock() = default;

    // Seconds since an arbitrary fixed point; never goes backwards.
    virtual double uptimeSeconds() const = 0;

    // Calls `fire` once, on the calling thread (which must run a Qt event loop for the system
    // clock), `seconds` from now, unless the returned handle is destroyed first. Negative
    // durations count as 0.
    [[nodiscard]] virtual std::unique_ptr<ClockTimer> schedule(double seconds, std::function<void()> fire)
        = 0;

    // The monotonic clock of `uptimeSeconds()` (core/Uptime.h) with Qt timers. Lives forever.
    static Clock& system();
};

// `co_await sleepFor(clock, seconds)` inside a coroutine: resumes it after `seconds` on the clock.
// The wait ends only by running out; code that must be able to stop a wait keeps a
// ClockTimer from `schedule` instead.
class ClockSleep
{
public:
    ClockSleep(Clock& clock, double seconds)
        : m_clock(clock)
        , m_seconds(seconds)
    {
    }

    bool await_ready() const noexcept { return false; }
    void await_suspend(std::coroutine_handle<> waiting)
    {
        m_timer = m_clock.schedule(m_seconds, [waiting] { waiting.resume(); });
    }
    void await_resume() noexcept { }

private:
    Clock& m_clock;
    double m_seconds;
    std::unique_ptr<ClockTimer> m_timer;
};

inline ClockSleep sleepFor(Clock& clock, double seconds)
{
    return ClockSleep(clock, seconds);
}

} // namespace parlor
