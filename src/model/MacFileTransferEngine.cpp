/*
 * Answers the file transfer calls without transferring anything: incoming messages are counted and
 * logged, resets are counted, and a request to send files ends in an error.
 */
#include "model/MacFileTransferEngine.h"

#include "core/ParlorError.h"
#include "diagnostics/ViewerDiagnosticLog.h"

#include <QUuid>

namespace parlor
{

MacFileTransferEngine::MacFileTransferEngine(Send send, Present present)
    : m_send(std::move(send))
    , m_present(std::move(present))
{
}

QCoro::Task<void> MacFileTransferEngine::handle(ParlorMessage message)
{
    ++m_handled;
    diagLog(QStringLiteral("FILE"), QStringLiteral("message_ignored type=") + message.type);
    co_return;
}

QCoro::Task<void> MacFileTransferEngine::sendFiles(
    QList<QUrl> urls, bool clipboardDirection, std::optional<QString> batchId)
{
    // An empty list is no request: it ends without a log line or an error.
    if (urls.isEmpty())
        co_return;
    // The direction serves only the log line. A clipboard transfer without a batch id gets a
    // random one of 32 lower-case hexadecimal digits.
    const QString direction = clipboardDirection ? QStringLiteral("viewer_to_client_clipboard:")
            + batchId.value_or(QUuid::createUuid().toString(QUuid::Id128).toLower())
                                                 : QStringLiteral("viewer_to_client");
    diagLog(QStringLiteral("FILE"), QStringLiteral("send_unavailable direction=") + direction);
    // Thrown inside a coroutine, so it reaches the caller when the task is awaited, not at the
    // call.
    throw ParlorError(
        QStringLiteral("file.send_unavailable"), QStringLiteral("file sending is not available"));
}

QCoro::Task<void> MacFileTransferEngine::reset()
{
    ++m_resets;
    co_return;
}

} // namespace parlor
