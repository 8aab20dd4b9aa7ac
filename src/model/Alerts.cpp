#include "model/ViewerModel.h"

#include "connection/ViewerConnection.h"
#include "diagnostics/ViewerDiagnosticLog.h"
#include "model/DetachedTask.h"
#include "model/ErrorDescription.h"
#include "model/WindowLayout.h"

#include <QWindow>

namespace parlor
{

void ViewerModel::presentError(const std::exception& error)
{
    presentErrorMessage(userErrorText(error));
}

void ViewerModel::presentError(const std::exception_ptr& error)
{
    presentErrorMessage(userErrorText(error));
}

void ViewerModel::presentErrorMessage(const QString& message)
{
    setErrorMessage(message);
    setStatusText(localized(QStringLiteral("legacy.e2e851f9e6f23c9b")));
    setShowsError(true);
}

QCoro::Task<bool> ViewerModel::presentModalAlert(ModelAlert alert)
{
    const ModelAlertAnswer answer = co_await m_alerts->present(std::move(alert));
    co_return answer.button == 1;
}

} // namespace parlor
