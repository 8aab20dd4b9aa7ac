/*
 * Sends input events in detached tasks and converts points on one monitor to points on the whole
 * desktop. Mouse moves share one waiting slot and one loop that empties it; other events each get
 * their own task. The gate is asked before a send, and a failure goes to the callback given at
 * construction.
 */
#include "model/InputSender.h"

#include "model/DetachedTask.h"

#include <QPointF>

namespace parlor
{

InputSender::InputSender(Send send, Gate gate, Failure failure, QObject* parent)
    : QObject(parent)
    , m_send(std::move(send))
    , m_gate(std::move(gate))
    , m_failure(std::move(failure))
{
}

void InputSender::send(const InputPayload& input)
{
    const std::optional<QString> code = m_gate();
    // A closed gate drops the event; nothing is kept for later.
    if (!code)
        return;
    if (input.eventType != InputEventType::mouseMove) {
        // The task keeps its own copy of the code, so the event goes out under the code that was
        // valid when it came.
        const QString sessionCode = *code;
        startDetached<InputSender>(
            this, [input, sessionCode](QPointer<InputSender> self) -> QCoro::Task<void> {
                std::exception_ptr failure;
                try {
                    co_await self->m_send(input, sessionCode);
                } catch (...) {
                    failure = std::current_exception();
                }
                // The sender may be gone after the await, so it is tested again before its
                // callback is used.
                if (self && failure)
                    self->m_failure(failure, input.eventType);
            });
        return;
    }
    // If moves 2 and 3 arrive while 1 is on its way, 3 overwrites 2, and the loop sends 1 and then
    // 3.
    m_pendingMouseMove = input;
    if (m_isSendingMouseMove)
        return;
    // Set before the task starts, so a further move only fills the slot and does not start a
    // second loop.
    m_isSendingMouseMove = true;
    startDetached<InputSender>(
        this, [](QPointer<InputSender> self) -> QCoro::Task<void> { co_await runMouseMoveSender(self); });
}

QCoro::Task<void> InputSender::runMouseMoveSender(QPointer<InputSender> self)
{
    while (self) {
        if (!self->m_pendingMouseMove) {
            self->m_isSendingMouseMove = false;
            co_return;
        }
        // Asked anew for each move, since the session may have ended while the last one was on its
        // way.
        const std::optional<QString> code = self->m_gate();
        if (!code) {
            // The waiting move stays: it is replaced by the next one before anything is sent.
            self->m_isSendingMouseMove = false;
            co_return;
        }
        // Taken out of the slot before the await, so a move that arrives meanwhile is kept for the
        // next round.
        const InputPayload move = *std::exchange(self->m_pendingMouseMove, std::nullopt);
        std::exception_ptr failure;
        try {
            co_await guarded(self, self->m_send(move, *code));
        } catch (...) {
            failure = std::current_exception();
        }
        if (failure) {
            // The flag and the slot are cleared before the callback runs, so a move sent from
            // inside it starts a fresh loop.
            self->m_isSendingMouseMove = false;
            self->m_pendingMouseMove.reset();
            self->m_failure(failure, QString(InputEventType::mouseMove));
            co_return;
        }
    }
}

namespace
{

bool hasUsableSize(const std::optional<ScreenInfoPayload>& screen)
{
    return screen && screen->width >= 1 && screen->height >= 1;
}

} // namespace

QPointF desktopPoint(
    const QPointF& point, const MonitorInfoPayload& monitor, const std::optional<ScreenInfoPayload>& screen)
{
    if (!hasUsableSize(screen))
        return point;
    // On a desktop 3840 wide, the middle (0.5) of a monitor with streamX 1920 and streamWidth 1920
    // becomes (960 + 1920) / 3840 = 0.75.
    return { (point.x() * double(monitor.streamWidth) + double(monitor.streamX)) / double(screen->width),
        (point.y() * double(monitor.streamHeight) + double(monitor.streamY)) / double(screen->height) };
}

InputPayload desktopInputPayload(const InputPayload& input, const MonitorInfoPayload& monitor,
    const std::optional<ScreenInfoPayload>& screen)
{
    // Without a usable desktop size the event goes as it came, once: there is nothing to scale
    // by, and a width or height below 1 would only divide into infinities.
    if (!hasUsableSize(screen) || !input.eventType.startsWith(QLatin1StringView("mouse_")))
        return input;
    // Only x and y change in the copy; the other fields go through as they came.
    InputPayload moved = input;
    const QPointF point = desktopPoint(QPointF(input.x, input.y), monitor, screen);
    moved.x = point.x();
    moved.y = point.y();
    return moved;
}

} // namespace parlor
