#include "model/InputController.h"

#include "connection/ViewerConnection.h"
#include "diagnostics/ViewerDiagnosticLog.h"
#include "model/ErrorDescription.h"
#include "model/InputSender.h"
#include "protocol/e2ee/E2eeError.h"

#include <QPointer>

namespace parlor
{

InputController::InputController(SessionContext session, Hooks hooks, QObject* parent)
    : QObject(parent)
    , m_session(session)
    , m_hooks(std::move(hooks))
{
}

InputSender& InputController::inputSender()
{
    if (!m_inputSender) {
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
    inputSender().send(input);
}

void InputController::sendMonitorInput(const InputPayload& input, const MonitorInfoPayload& monitor)
{
    sendInput(desktopInputPayload(input, monitor, m_hooks.screenInfo()));
}

void InputController::reportInputSendFailure(const std::exception_ptr& error, const QString& eventType)
{
    bool keysNotReady = false;
    try {
        std::rethrow_exception(error);
    } catch (const E2eeError& e2ee) {
        keysNotReady = e2ee.code() == E2eeError::Code::keyUnavailable;
    } catch (...) {
    }
    // Inside a desktop transition a failed send is the transition itself; before the session
    // keys are agreed it is the handshake still running. Neither is the user's concern.
    const bool expected = m_hooks.isInDesktopTransition() || (m_session.isSupportActive() && keysNotReady);
    if (!expected) {
        m_session.presentError(error);
        return;
    }
    diagLog(QStringLiteral("SESSION_RECOVERY"),
        QStringLiteral("input_send_interrupted event=") + eventType + QStringLiteral(" error=")
            + userErrorText(error));
}

} // namespace parlor
