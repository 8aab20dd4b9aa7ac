#pragma once

#include <QPointer>

#include <coroutine>
#include <exception>
#include <type_traits>
#include <utility>

namespace parlor
{

// Thrown out of a guarded wait whose owner was destroyed while it waited. It is no
// std::exception on purpose: failure handlers (`catch (const std::exception&)`) let it pass, so
// it unwinds every task of the owner up to the task's start, which drops it.
struct OwnerGone {
};

namespace detail
{

template <class A> decltype(auto) awaiterOf(A&& awaitable)
{
    if constexpr (requires { std::forward<A>(awaitable).operator co_await(); })
        return std::forward<A>(awaitable).operator co_await();
    else
        return std::forward<A>(awaitable);
}

template <class Owner, class Awaiter> class GuardedAwaiter
{
public:
    GuardedAwaiter(QPointer<Owner> owner, Awaiter awaiter)
        : m_owner(std::move(owner))
        , m_awaiter(std::move(awaiter))
    {
    }

    bool await_ready() { return m_awaiter.await_ready(); }
    template <class Promise> decltype(auto) await_suspend(std::coroutine_handle<Promise> waiting)
    {
        return m_awaiter.await_suspend(waiting);
    }
    decltype(auto) await_resume()
    {
        if (!m_owner) {
            // The outcome (a value or a failure) concerns an owner that is gone; nobody is left to
            // act on it.
            try {
                m_awaiter.await_resume();
            } catch (...) {
            }
            throw OwnerGone {};
        }
        return m_awaiter.await_resume();
    }

private:
    QPointer<Owner> m_owner;
    Awaiter m_awaiter;
};

} // namespace detail

// `co_await guarded(self, work)`: awaits `work` and yields its result, but only while `self`
// still exists when the wait ends; otherwise it throws OwnerGone, so the coroutine touches
// nothing of the destroyed owner. A temporary `work` lives until the wait has ended.
template <class Owner, class Awaitable> auto guarded(const QPointer<Owner>& owner, Awaitable&& work)
{
    using Awaiter = std::decay_t<decltype(detail::awaiterOf(std::forward<Awaitable>(work)))>;
    return detail::GuardedAwaiter<Owner, Awaiter>(owner, detail::awaiterOf(std::forward<Awaitable>(work)));
}

// Ends the coroutine with OwnerGone when `owner` is gone (after a wait that cannot be guarded).
template <class Owner> void ensureAlive(const QPointer<Owner>& owner)
{
    if (!owner)
        throw OwnerGone {};
}

} // namespace parlor
