#pragma once

#include <QTimer>

#include <coroutine>
#include <memory>
#include <optional>
#include <utility>

namespace parlor
{

// A value that arrives once and one coroutine that waits for it: `co_await shot` suspends until
// `deliver` and then yields the value. Later deliveries are ignored. The waiting coroutine is
// resumed on the next event-loop turn, never inside `deliver`, so the deliverer finishes its
// own work first. Copies share the same value.
template <class T> class OneShot
{
public:
    OneShot()
        : m_state(std::make_shared<State>())
    {
    }

    void deliver(T value) const
    {
        if (m_state->value)
            return;
        m_state->value = std::move(value);
        if (auto waiting = std::exchange(m_state->waiting, {}))
            QTimer::singleShot(0, [waiting] { waiting.resume(); });
    }

    bool isDelivered() const { return m_state->value.has_value(); }

    auto operator co_await() const
    {
        struct Awaiter {
            std::shared_ptr<State> state;
            bool await_ready() const noexcept { return state->value.has_value(); }
            void await_suspend(std::coroutine_handle<> waiting) const { state->waiting = waiting; }
            T await_resume() const { return *state->value; }
        };
        return Awaiter { m_state };
    }

    bool operator==(const OneShot& other) const { return m_state == other.m_state; }

private:
    struct State {
        std::optional<T> value;
        std::coroutine_handle<> waiting;
    };
    std::shared_ptr<State> m_state;
};

} // namespace parlor
