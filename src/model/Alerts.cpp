/*
 * Hands lasting status text to the session object and reduces a modal alert's answer to a yes or
 * no.
 */
#include "model/ViewerModel.h"

#include "connection/ViewerConnection.h"
#include "diagnostics/ViewerDiagnosticLog.h"
#include "model/DetachedTask.h"
#include "model/ErrorDescription.h"
#include "model/WindowLayout.h"

#include <QWindow>

namespace parlor
{

void ViewerModel::showLastingStatus(const QString& text)
{
    m_session->showLastingStatus(text);
}

QCoro::Task<bool> ViewerModel::presentModalAlert(ModelAlert alert)
{
    const ModelAlertAnswer answer = co_await m_alerts->present(std::move(alert));
    // Button 1 alone counts as true; each other answer gives false.
    co_return answer.button == 1;
}

} // namespace parlor
