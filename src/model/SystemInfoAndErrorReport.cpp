/*
 * Names the remote computer for display and sends two requests through the connection, one for its
 * system information and one for an error report. Each request gets a new id and raises a busy
 * flag before it is sent. Only a failure is handled at the end of the task, by lowering the flag
 * and showing the error; after a successful send the flag is still up.
 */
#include "model/ViewerModel.h"

#include "connection/ViewerConnection.h"
#include "diagnostics/ViewerDiagnosticLog.h"
#include "model/DetachedTask.h"
#include "model/ErrorDescription.h"
#include "model/TextLimits.h"
#include "protocol/ChatMessagePayload.h"
#include "protocol/ClipboardPayload.h"

#include <QDateTime>

namespace parlor
{

namespace
{

// What one report note may hold.
constexpr qsizetype maximumMemoCharacters = 2000;

} // namespace

// A machine name of nothing but spaces counts as missing; then the session code is shown, and
// without a code a fixed text.
QString ViewerModel::remoteDisplayName() const
{
    const QString machine = m_remoteMachineName.trimmed();
    if (!machine.isEmpty())
        return machine;
    const QString code = m_session->formattedSessionCode();
    if (code.isEmpty())
        return localized(QStringLiteral("legacy.b4b7e8ee8c18094d"));
    return localizedFormat(QStringLiteral("session.code_label"), { code });
}

// --- system information ------------------------------------------------------------------------

void ViewerModel::openSystemInfo()
{
    if (!m_session->isSupportActive())
        return;
    setShowsSystemInfo(true);
    requestSystemInfo();
}

void ViewerModel::requestSystemInfo()
{
    if (!featureGateOpen())
        return;
    m_systemInfoRequestId = newRequestId();
    setIsLoadingSystemInfo(true);
    m_session->setStatusText(localized(QStringLiteral("legacy.654b17169b15716c")));
    const QString code = m_session->sessionCode();
    // The task carries its own copy of the id, since the member takes a new value with each
    // request.
    const QString requestId = m_systemInfoRequestId;
    startDetached<ViewerModel>(this, [code, requestId](QPointer<ViewerModel> self) -> QCoro::Task<void> {
        std::exception_ptr failure;
        try {
            co_await self->m_connection->requestSystemInfo(code, requestId);
        } catch (...) {
            failure = std::current_exception();
        }
        // The model may have been destroyed during the wait, so self is tested before it is used
        // again.
        if (!self || !failure)
            co_return;
        self->setIsLoadingSystemInfo(false);
        self->presentError(failure);
    });
}

// --- error report ----------------------------------------------------------------------------

void ViewerModel::openErrorReport()
{
    if (m_session->isSessionConnected() && hasSixCharacterCode()) {
        setErrorReportMemo(QString());
        setShowsErrorReport(true);
        return;
    }
    m_session->setStatusText(localized(QStringLiteral("legacy.03850823497c5be1")));
}

void ViewerModel::submitErrorReport()
{
    startDetached<ViewerModel>(this,
        [](QPointer<ViewerModel> self) -> QCoro::Task<void> { co_await self->submitErrorReportTask(); });
}

QCoro::Task<void> ViewerModel::submitErrorReportTask()
{
    // The flag is raised before the first wait, so a second submit made while it is up ends here
    // and sends nothing.
    if (m_isSubmittingErrorReport || !hasSixCharacterCode())
        co_return;
    setIsSubmittingErrorReport(true);
    m_session->setStatusText(localized(QStringLiteral("legacy.4b1c644020a93064")));
    const QString reportId = newRequestId();
    // The memo is cut first and trimmed after: with 10 leading spaces in a text of 2100
    // characters, at most 1990 are sent.
    const QString memo = leftWhole(m_errorReportMemo, maximumMemoCharacters).trimmed();
    const QPointer<ViewerModel> self(this);
    std::exception_ptr failure;
    try {
        co_await m_connection->submitErrorReport(
            m_session->sessionCode(), reportId, QStringLiteral("viewer"), std::nullopt, memo);
    } catch (...) {
        failure = std::current_exception();
    }
    // After the wait this test must come before any use of a member, as the coroutine can outlive
    // the model.
    if (!self || !failure)
        co_return;
    setIsSubmittingErrorReport(false);
    presentError(failure);
}

} // namespace parlor
