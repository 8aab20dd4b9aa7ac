// Error reports: the diagnostic log with a few facts about the computer and the program, sent in
// clear on the session socket as "error_report_submit".
#include "connection/ViewerConnection.h"

#include "connection/ServiceEndpoint.h"
#include "connection/ViewerError.h"
#include "core/PoolWork.h"
#include "core/ViewerVersion.h"
#include "diagnostics/ViewerDiagnosticLog.h"
#include "protocol/MessageType.h"
#include "protocol/ParlorMessageCoding.h"

#include <QCoroFuture>
#include <QDateTime>

namespace parlor
{

namespace
{

const QString reportedVersion = QString::fromLatin1(viewerVersionText);

} // namespace

QCoro::Task<void> ViewerConnection::submitErrorReport(QString sessionCode, QString reportId,
    QString requestedBy, std::optional<QString> createdAtUtc, std::optional<QString> userMemo)
{
    auto socket = m_sessionSocket;
    if (!socket)
        throw ViewerError::server(text(QStringLiteral("error_report.requires_connection")));

    ErrorReportPayload report;
    report.reportId = std::move(reportId);
    report.requestedBy = std::move(requestedBy);
    report.component = QStringLiteral("Viewer");
    report.machineName = machineDisplayName();
    report.version = reportedVersion;
    report.createdAtUtc
        = createdAtUtc ? *createdAtUtc : QDateTime::currentDateTimeUtc().toString(Qt::ISODate);
    report.userMemo = std::move(userMemo);
    ParlorMessage message = ParlorMessage::outgoing(MessageType::errorReportSubmit, std::move(sessionCode));
    message.errorReport = std::move(report);
    // With the log full a report is tens of megabytes: it is taken from the log's queue (every line
    // logged before this point) and encoded on the pool, while the main thread goes on.
    QFuture<std::optional<QByteArray>> encoding = runOnPool([message = std::move(message)]() mutable {
        message.errorReport->log = ViewerDiagnosticLog::shared().reportText();
        return encodeParlorMessage(message);
    });
    co_await qCoro(encoding).waitForFinished();
    co_await socket->sendText(sendableJson(encoding.result()));
    diagLog(QStringLiteral("ERROR_REPORT"), QStringLiteral("submitted component=Viewer"));
}

} // namespace parlor
