#include "core/ManualClock.h"

#include <algorithm>

namespace parlor
{

namespace
{

class ManualClockTimer final : public ClockTimer
{
public:
    ManualClockTimer(std::weak_ptr<ManualClock::State> state, std::pair<double, std::uint64_t> key)
        : m_state(std::move(state))
        , m_key(key)
    {
    }
    ~ManualClockTimer() override
    {
        if (auto state = m_state.lock())
            state->pending.erase(m_key);
    }

private:
    std::weak_ptr<ManualClock::State> m_state;
    std::pair<double, std::uint64_t> m_key;
};

} // namespace

ManualClock::ManualClock(double start)
    : m_state(std::make_shared<State>())
{
    m_state->now = start;
}

ManualClock::~ManualClock() = default;

std::unique_ptr<ClockTimer> ManualClock::schedule(double seconds, std::function<void()> fire)
{
    const std::pair<double, std::uint64_t> key { m_state->now + std::max(0.0, seconds), m_state->nextId++ };
    m_state->pending.emplace(key, std::move(fire));
    return std::make_unique<ManualClockTimer>(m_state, key);
}

void ManualClock::advance(double seconds)
{
    const double end = m_state->now + std::max(0.0, seconds);
    // A repeating call's deadlines are sums taken one second at a time, and rounding makes them
    // drift from the one sum `end` by up to a few nanoseconds: a call due "at" the end still runs.
    const double lastDue = end + 1e-6;
    while (!m_state->pending.empty() && m_state->pending.begin()->first.first <= lastDue) {
        auto node = m_state->pending.extract(m_state->pending.begin());
        m_state->now = std::max(m_state->now, node.key().first);
        // Taken out before the call, so that the handle's cancellation during it finds nothing.
        node.mapped()();
    }
    m_state->now = std::max(m_state->now, end);
}

double ManualClock::nextDueIn() const
{
    if (m_state->pending.empty())
        return -1;
    return m_state->pending.begin()->first.first - m_state->now;
}

} // namespace parlor
