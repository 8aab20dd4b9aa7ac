#pragma once

#include <QAbstractEventDispatcher>
#include <QCoreApplication>
#include <QCoroTask>
#include <QDeadlineTimer>
#include <QEventLoop>
#include <QThread>
#include <QTimer>

#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>

namespace parlor::test
{

// Generous: the tests run beside other builds on a loaded two-core machine. Waiting ends as soon
// as the awaited event happens; the limit only turns a hang into a failure.
inline constexpr int eventTimeoutMs = 30'000;

// Runs the event loop until `done` holds; false when the limit ran out first. Between events the
// thread sleeps: QCoreApplication::processEvents(flags, ms) drops WaitForMoreEvents and would spin
// on the CPU for the whole wait (which a benchmark would count as the viewer's). The tick wakes
// it to look at the deadline and at conditions that no event of this thread changes.
inline bool waitUntil(const std::function<bool()>& done, int timeoutMs = eventTimeoutMs)
{
    QDeadlineTimer deadline(timeoutMs);
    QTimer tick;
    tick.start(50);
    QAbstractEventDispatcher* dispatcher = QThread::currentThread()->eventDispatcher();
    while (!done()) {
        if (deadline.hasExpired())
            return false;
        dispatcher->processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
    }
    return true;
}

// Lets every event already queued (and those it queues in turn) run.
inline void drainEvents()
{
    for (int i = 0; i < 20; ++i)
        QCoreApplication::processEvents(QEventLoop::AllEvents);
}

namespace detail
{

template <typename T> struct AwaitState {
    bool done = false;
    std::exception_ptr error;
    std::optional<T> value;
};

template <typename T> QCoro::Task<void> collect(QCoro::Task<T> task, std::shared_ptr<AwaitState<T>> state)
{
    try {
        state->value.emplace(co_await task);
    } catch (...) {
        state->error = std::current_exception();
    }
    state->done = true;
}

inline QCoro::Task<void> collect(QCoro::Task<void> task, std::shared_ptr<AwaitState<bool>> state)
{
    try {
        co_await task;
        state->value = true;
    } catch (...) {
        state->error = std::current_exception();
    }
    state->done = true;
}

} // namespace detail

// Awaits a task from plain test code, by running the event loop, and returns its result or
// rethrows its error. (QCoro::waitFor never returns when the task throws.)
template <typename T> T await(QCoro::Task<T>&& task, int timeoutMs = eventTimeoutMs)
{
    auto state = std::make_shared<detail::AwaitState<T>>();
    detail::collect(std::move(task), state);
    if (!waitUntil([&] { return state->done; }, timeoutMs))
        throw std::runtime_error(
            "the awaited task did not finish within " + std::to_string(timeoutMs) + " ms");
    if (state->error)
        std::rethrow_exception(state->error);
    return std::move(*state->value);
}

inline void await(QCoro::Task<void>&& task, int timeoutMs = eventTimeoutMs)
{
    auto state = std::make_shared<detail::AwaitState<bool>>();
    detail::collect(std::move(task), state);
    if (!waitUntil([&] { return state->done; }, timeoutMs))
        throw std::runtime_error(
            "the awaited task did not finish within " + std::to_string(timeoutMs) + " ms");
    if (state->error)
        std::rethrow_exception(state->error);
}

} // namespace parlor::test
