/*
 * Runs the error-report sheet and at most one submission at a time. A submission sets the
 * submitting flag, records its id, starts a timer and then sends; a send that succeeds changes
 * nothing more, because only the acknowledgement tells that the report arrived. The
 * acknowledgement, the timer, a failed send or the end of the session then ends the submission,
 * and each of them clears the id and the timer together with the flag.
 */
#include "model/ErrorReportController.h"

#include "connection/ViewerConnection.h"
#include "core/Clock.h"
#include "diagnostics/ViewerDiagnosticLog.h"
#include "model/DetachedTask.h"
#include "model/Localization.h"
#include "model/RequestId.h"
#include "model/TextLimits.h"

namespace parlor
{

namespace
{

const QString reportTag = QStringLiteral("ERROR_REPORT");

} // namespace

ErrorReportController::ErrorReportController(SessionContext session, QObject* parent)
    : QObject(parent)
    , m_session(session)
{
}

ErrorReportController::~ErrorReportController() = default;

void ErrorReportController::openErrorReport()
{
    if (m_session.isSessionConnected() && m_session.sessionCode().size() == 6) {
        setErrorReportMemo(QString());
        setShowsErrorReport(true);
        return;
    }
    m_session.showStatus(Localization::text(QStringLiteral("legacy.03850823497c5be1")));
}

void ErrorReportController::closeErrorReport()
{
    // A submission under way keeps its flag, id and timer, so a sheet reopened during the wait
    // cannot send a second report until the first has ended.
    setShowsErrorReport(false);
}

void ErrorReportController::editMemo(const QString& text)
{
    setErrorReportMemo(leftWhole(text, memoLimit));
}

int ErrorReportController::memoLength() const
{
    return int(graphemeCount(m_errorReportMemo));
}

void ErrorReportController::submitErrorReport()
{
    startDetached<ErrorReportController>(this, [](QPointer<ErrorReportController> self) -> QCoro::Task<void> {
        co_await self->submitErrorReportTask();
    });
}

QCoro::Task<void> ErrorReportController::submitErrorReportTask()
{
    const QString code = m_session.sessionCode();
    // The code is checked again because the session can change while the sheet is open.
    if (m_isSubmittingErrorReport || code.size() != 6)
        co_return;
    setIsSubmittingErrorReport(true);
    m_session.showStatus(Localization::text(QStringLiteral("legacy.4b1c644020a93064")));
    const QString reportId = newRequestId();
    // Kept to match a late failure to its report: if A was ended and B is now waiting, A's failure
    // finds B's id here and is dropped.
    m_reportId = reportId;
    // The cut comes before the trim, so 2000 spaces followed by a word give an empty memo.
    const QString memo = leftWhole(m_errorReportMemo, memoLimit).trimmed();
    // The service may never answer: the sheet and later reports are not held up for good.
    m_acknowledgementWait = m_session.clock().schedule(acknowledgementWaitSeconds, [this, reportId] {
        m_acknowledgementWait.reset();
        m_reportId.clear();
        diagLog(reportTag, QStringLiteral("acknowledgement_timed_out report=") + reportId);
        setIsSubmittingErrorReport(false);
        m_session.showStatus(Localization::text(QStringLiteral("error_report.not_confirmed")));
    });
    // The controller can be destroyed while the send is suspended, so no member may be touched
    // afterwards until this pointer has been tested.
    const QPointer<ErrorReportController> self(this);
    std::exception_ptr failure;
    try {
        co_await m_session.connection().submitErrorReport(
            code, reportId, QStringLiteral("viewer"), std::nullopt, memo);
    } catch (...) {
        failure = std::current_exception();
    }
    // A failure that comes after the wait ran out belongs to no report on its way any more.
    if (!self || !failure || m_reportId != reportId)
        co_return;
    m_reportId.clear();
    m_acknowledgementWait.reset();
    setIsSubmittingErrorReport(false);
    m_session.presentError(failure);
}

void ErrorReportController::reportAccepted()
{
    // The memo is left as it is; the next opening of the sheet empties it.
    m_reportId.clear();
    m_acknowledgementWait.reset();
    setIsSubmittingErrorReport(false);
    setShowsErrorReport(false);
}

void ErrorReportController::reset()
{
    // Without an id, the failure of a send still suspended shows no error after the session has
    // ended.
    m_reportId.clear();
    m_acknowledgementWait.reset();
    setShowsErrorReport(false);
    setIsSubmittingErrorReport(false);
}

} // namespace parlor
