#pragma once

#include "protocol/InputPayload.h"
#include "protocol/ScreenInfoPayload.h"

#include <QCoroTask>
#include <QObject>
#include <QPointF>
#include <QPointer>
#include <QString>

#include <exception>
#include <functional>
#include <optional>

namespace parlor
{

// Hands mouse, wheel and key events to the connection as they come from the views. Mouse moves
// are coalesced: at most one is on its way and at most one waits, always the newest, so a slow
// route never builds a queue of stale pointer positions. Every other event goes at once in a
// task of its own. Main thread only.
class InputSender final : public QObject
{
    Q_OBJECT

public:
    // Sends one event for a session code; throws what the connection throws.
    using Send = std::function<QCoro::Task<void>(InputPayload input, QString sessionCode)>;
    // The session code when input may go now (support active, six-character code), else none.
    using Gate = std::function<std::optional<QString>()>;
    // A send that threw, with the event type it was for.
    using Failure = std::function<void(std::exception_ptr error, QString eventType)>;

    InputSender(Send send, Gate gate, Failure failure, QObject* parent = nullptr);

    // Returns at once; the sending runs in tasks on this thread.
    void send(const InputPayload& input);

    const std::optional<InputPayload>& pendingMouseMove() const { return m_pendingMouseMove; }
    bool isSendingMouseMove() const { return m_isSendingMouseMove; }

private:
    static QCoro::Task<void> runMouseMoveSender(QPointer<InputSender> self);

    Send m_send;
    Gate m_gate;
    Failure m_failure;
    // Outlives a session on purpose: the next move replaces it before anything is sent.
    std::optional<InputPayload> m_pendingMouseMove;
    bool m_isSendingMouseMove = false;
};

// An event of a view that shows one monitor, moved into the coordinates of the whole remote
// desktop: pointer events ("mouse_" types) get x' = (x * streamWidth + streamX) / width and
// y' = (y * streamHeight + streamY) / height; keyboard and paste events keep theirs. Without
// screen information, or with a width or height below 1, the event comes back unchanged.
InputPayload desktopInputPayload(const InputPayload& input, const MonitorInfoPayload& monitor,
    const std::optional<ScreenInfoPayload>& screen);

// A normalised point on one monitor moved into whole-desktop coordinates by the same rule.
QPointF desktopPoint(
    const QPointF& point, const MonitorInfoPayload& monitor, const std::optional<ScreenInfoPayload>& screen);

} // namespace parlor
