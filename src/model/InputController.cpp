/*
 * Carries input events from the views to the connection and keeps a list of the keys held down.
 * Events go through one InputSender, which calls back here for the connection, the gate and the
 * report of a failure. The release of held keys at the end of a session goes to the connection
 * directly, because it has to be awaited.
 */
#include "model/InputController.h"

#include "connection/ViewerConnection.h"
#include "core/GuardedAwait.h"
#include "diagnostics/ViewerDiagnosticLog.h"
#include "model/ErrorDescription.h"
#include "model/InputSender.h"
#include "protocol/e2ee/E2eeError.h"

#include <QPointer>

#include <utility>

namespace parlor
{

// Both hooks are later called without a test, so each must be set: calling an empty std::function
// throws std::bad_function_call.
InputController::InputController(SessionContext session, Hooks hooks, QObject* parent)
    : QObject(parent)
    , m_session(session)
    , m_hooks(std::move(hooks))
{
}

InputSender& InputController::inputSender()
{
    if (!m_inputSender) {
        // The callbacks run from tasks that may still be waiting when the controller is destroyed,
        // so they hold a guarded pointer and test it. The sender is a child of the controller and
        // is deleted with it.
        const QPointer<InputController> self(this);
        m_inputSender = new InputSender(
            [self](InputPayload input, QString code) -> QCoro::Task<void> {
                if (self)
                    co_await self->m_session.connection().sendInput(std::move(code), std::move(input));
            },
            [self]() -> std::optional<QString> {
                if (!self || !self->m_session.featureGateOpen())
                    return std::nullopt;
                return self->m_session.sessionCode();
            },
            [self](std::exception_ptr error, QString eventType) {
                if (self)
                    self->reportInputSendFailure(error, eventType);
            },
            this);
    }
    return *m_inputSender;
}

void InputController::sendInput(const InputPayload& input)
{
    // A held key repeats its "down": A, A, A is listed once, and a single "up" takes it off.
    if (input.eventType == InputEventType::keyDown && !m_keysDown.contains(input.keyCode))
        m_keysDown.append(input.keyCode);
    else if (input.eventType == InputEventType::keyUp)
        m_keysDown.removeAll(input.keyCode);
    inputSender().send(input);
}

QCoro::Task<void> InputController::releaseHeldKeys()
{
    // The list is emptied before the first await, so a second call meanwhile finds nothing to
    // release again. It is emptied even when the gate is closed and nothing is sent.
    const QList<qint64> held = std::exchange(m_keysDown, {});
    // Read once, so that the releases all carry the same code.
    const std::optional<QString> code
        = m_session.featureGateOpen() ? std::optional<QString>(m_session.sessionCode()) : std::nullopt;
    if (held.isEmpty() || !code)
        co_return;
    const QPointer<InputController> self(this);
    // The last pressed goes up first: A, then the Shift that modified it.
    for (auto key = held.crbegin(); key != held.crend(); ++key) {
        InputPayload release;
        release.eventType = InputEventType::keyUp;
        release.keyCode = *key;
        try {
            co_await guarded(self, m_session.connection().sendInput(*code, release));
        } catch (const std::exception&) {
            // The session is ending: the failure is the log's, not the user's.
            diagLog(QStringLiteral("SESSION"),
                QStringLiteral("key_release_failed error=") + userErrorText(std::current_exception()));
            // The first failure ends the loop; the keys still to come are not tried.
            co_return;
        }
    }
}

void InputController::sendMonitorInput(const InputPayload& input, const MonitorInfoPayload& monitor)
{
    // The layout is asked for with each event, so a change of it counts from the next one.
    sendInput(desktopInputPayload(input, monitor, m_hooks.screenInfo()));
}

void InputController::reportInputSendFailure(const std::exception_ptr& error, const QString& eventType)
{
    bool keysNotReady = false;
    try {
        // Throwing again is how the type behind an exception_ptr is found; the pointer must not be
        // null. Errors of other types leave keysNotReady false.
        std::rethrow_exception(error);
    } catch (const E2eeError& e2ee) {
        keysNotReady = e2ee.code() == E2eeError::Code::keyUnavailable;
    } catch (...) {
    }
    // Inside a desktop transition a failed send is the transition itself; before the session
    // keys are agreed it is the handshake still running. Neither is the user's concern.
    const bool expected = m_hooks.isInDesktopTransition() || (m_session.isSupportActive() && keysNotReady);
    // Missing keys while support is not active are still shown to the user, unless a desktop
    // transition is under way.
    if (!expected) {
        m_session.presentError(error);
        return;
    }
    diagLog(QStringLiteral("SESSION_RECOVERY"),
        QStringLiteral("input_send_interrupted event=") + eventType + QStringLiteral(" error=")
            + userErrorText(error));
}

} // namespace parlor
