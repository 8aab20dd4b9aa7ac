#pragma once

#include "connection/ErrorText.h"
#include "core/GuardedAwait.h"
#include "diagnostics/ViewerDiagnosticLog.h"

#include <QCoroTask>
#include <QPointer>
#include <QTimer>

#include <coroutine>
#include <exception>
#include <functional>

namespace parlor
{

// `co_await NextEventLoopTurn{}` resumes the coroutine on a later turn of the current thread's
// event loop, after whatever the caller is doing now has finished.
struct NextEventLoopTurn {
    bool await_ready() const noexcept { return false; }
    void await_suspend(std::coroutine_handle<> waiting) const
    {
        QTimer::singleShot(0, [waiting] { waiting.resume(); });
    }
    void await_resume() const noexcept { }
};

// Starts `body` as an unstructured task on the owner's thread. The body begins on the next
// event-loop turn, so state that the caller changes after starting it is already in place (a
// queued task, not a call), and only while the owner still exists. It gets the owner as a
// QPointer and must guard each of its own waits (`guarded`): the owner may be destroyed while it
// waits. OwnerGone ends the task quietly; any other failure that escapes the body is logged and
// dropped, since nobody awaits a detached task.
template <class Owner>
void startDetached(Owner* owner, std::function<QCoro::Task<void>(QPointer<Owner>)> body)
{
    // The coroutine takes its arguments by value, so the body (and what it captured) lives in
    // the coroutine frame until the body has finished.
    [](QPointer<Owner> self, std::function<QCoro::Task<void>(QPointer<Owner>)> run) -> QCoro::Task<void> {
        try {
            co_await guarded(self, NextEventLoopTurn {});
            co_await run(self);
        } catch (const OwnerGone&) {
        } catch (const std::exception& error) {
            diagLog(QStringLiteral("TASK"), QStringLiteral("unhandled_error error=") + errorText(error));
        }
    }(QPointer<Owner>(owner), std::move(body));
}

} // namespace parlor
