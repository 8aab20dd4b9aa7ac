#pragma once

#include "model/ObservableProperty.h"
#include "model/SessionContext.h"

#include <QCoroTask>
#include <QObject>
#include <QString>

#include <memory>

namespace parlor
{

class ClockTimer;

namespace test
{
class ErrorReportTestSeam;
}

// The error report: the sheet with the viewer's memo, and the report sent to the service with
// the diagnostic log. The service acknowledges it with "error_report_accepted"; when that never
// comes, the submitting state ends `acknowledgementWaitSeconds` after the send (the memo stays)
// and the status line says so, so that the sheet is not locked and a later report can go.
class ErrorReportController final : public QObject
{
    Q_OBJECT
    PARLOR_QML_STATE(bool, showsErrorReport, setShowsErrorReport) = false;
    PARLOR_QML_STATE(QString, errorReportMemo, setErrorReportMemo);
    PARLOR_QML_STATE(bool, isSubmittingErrorReport, setIsSubmittingErrorReport) = false;
    Q_PROPERTY(int memoLength READ memoLength NOTIFY errorReportMemoChanged)

public:
    // User-perceived characters, as the service counts them.
    static constexpr qsizetype memoLimit = 2000;
    static constexpr double acknowledgementWaitSeconds = 30;

    ErrorReportController(SessionContext session, QObject* parent);
    ~ErrorReportController() override;

    // Opens the sheet on an empty memo while the session is connected under a six-character
    // code; otherwise says in the status line that a report needs a connection.
    Q_INVOKABLE void openErrorReport();
    // The cancel button and Escape, also while a report is on its way (it is not withdrawn).
    Q_INVOKABLE void closeErrorReport();
    // The memo editor's text: kept whole up to the limit, else its first `memoLimit` characters.
    Q_INVOKABLE void editMemo(const QString& text);
    int memoLength() const;

    Q_INVOKABLE void submitErrorReport();
    QCoro::Task<void> submitErrorReportTask();

    // The service's acknowledgement: the report arrived, the sheet closes.
    void reportAccepted();
    // The end of a session: closes the sheet and ends a submission that was waiting.
    void reset();

private:
    friend class test::ErrorReportTestSeam;

    SessionContext m_session;
    QString m_reportId; // the report on its way
    std::unique_ptr<ClockTimer> m_acknowledgementWait;
};

} // namespace parlor
