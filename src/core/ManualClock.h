#pragma once

#include "core/Clock.h"

#include <cstdint>
#include <map>
#include <memory>
#include <utility>

namespace parlor
{

// A clock that stands still until it is told to move: time passes only in `advance`, which runs
// every call that falls due on the way, in deadline order (equal deadlines in the order they
// were scheduled), each with the clock reading its own deadline. Calls scheduled from inside a
// call run in the same advance when they fall due before its end. Single-threaded, for tests.
class ManualClock final : public Clock
{
public:
    explicit ManualClock(double start = 1000.0);
    ~ManualClock() override;

    double uptimeSeconds() const override { return m_state->now; }
    std::unique_ptr<ClockTimer> schedule(double seconds, std::function<void()> fire) override;

    void advance(double seconds);

    // Number of scheduled calls that have neither run nor been cancelled.
    int pendingCount() const { return int(m_state->pending.size()); }
    // Seconds from now to the earliest pending call; negative when none is pending.
    double nextDueIn() const;

    struct State {
        double now = 0;
        std::uint64_t nextId = 0;
        // (deadline, id) -> call; the id keeps equal deadlines in scheduling order.
        std::map<std::pair<double, std::uint64_t>, std::function<void()>> pending;
    };

private:
    std::shared_ptr<State> m_state;
};

} // namespace parlor
