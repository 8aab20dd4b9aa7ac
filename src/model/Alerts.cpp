#include "model/ViewerModel.h"

#include "connection/ViewerConnection.h"
#include "diagnostics/ViewerDiagnosticLog.h"
#include "model/DetachedTask.h"
#include "model/ErrorDescription.h"
#include "model/WindowLayout.h"

#include <QWindow>

namespace parlor
{

// The user reads the error's kind in their language; the log keeps its own wording (for a network
// error the platform's text, which the user never sees).
void ViewerModel::presentError(const std::exception& error)
{
    diagLog(
        QStringLiteral("ERROR"), QStringLiteral("presented description=") + QString::fromUtf8(error.what()));
    presentErrorMessage(userErrorText(error));
}

void ViewerModel::presentError(const std::exception_ptr& error)
{
    diagLog(QStringLiteral("ERROR"), QStringLiteral("presented description=") + diagnosticErrorText(error));
    presentErrorMessage(userErrorText(error));
}

void ViewerModel::presentErrorMessage(const QString& message)
{
    setErrorMessage(message);
    m_session->setStatusText(localized(QStringLiteral("legacy.e2e851f9e6f23c9b")));
    setShowsError(true);
}

void ViewerModel::showLastingStatus(const QString& text)
{
    m_session->setStatusText(text);
    m_lastingStatusUntil = m_clock.uptimeSeconds() + statusReadSeconds;
}

QCoro::Task<bool> ViewerModel::presentModalAlert(ModelAlert alert)
{
    const ModelAlertAnswer answer = co_await m_alerts->present(std::move(alert));
    co_return answer.button == 1;
}

} // namespace parlor
