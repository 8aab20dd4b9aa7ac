/*
 * Carries dropped and pasted files from the user's action to the status line. Both entry points
 * meet in `sendFiles`, which starts a detached task that asks about folders and then builds the
 * batch. `runFileBatchTask` connects the batch's routes to the connection and the transfer engine,
 * waits for the whole run and turns its outcome into log lines and status text.
 */
#include "model/ViewerModel.h"

#include "connection/ViewerConnection.h"
#include "core/ParlorError.h"
#include "diagnostics/ViewerDiagnosticLog.h"
#include "model/DetachedTask.h"
#include "model/ErrorDescription.h"
#include "model/FileBatch.h"
#include "model/MacFileTransferEngine.h"

namespace parlor
{

namespace
{

const QString fileTag = QStringLiteral("FILE");

} // namespace

void ViewerModel::sendFiles(const QList<QUrl>& urls, const QString& source, std::optional<QPointF> dropPoint)
{
    if (!m_isSupportActive || urls.isEmpty() || !hasSixCharacterCode())
        return;
    // The arguments are captured by copy, because the caller's references may be gone by the time
    // the question is answered.
    startDetached<ViewerModel>(
        this, [urls, source, dropPoint](QPointer<ViewerModel> self) -> QCoro::Task<void> {
            const bool confirmed = co_await self->confirmFolderSend(urls);
            // The question does not stop the program as a modal alert would: the session may have
            // ended while it was open.
            if (!self || !confirmed || !self->featureGateOpen())
                co_return;
            // Built only after the answer, so it takes the session code of this moment. Clipboard
            // and input messages then keep that code, even if the model's own code changes during
            // the run.
            co_await self->runFileBatchTask(FileBatch::make(urls, source, dropPoint, self->m_sessionCode));
        });
}

void ViewerModel::sendPastedFiles(const QList<QUrl>& urls)
{
    // Having no drop point, a paste sends no click before the announcement, and the log gives its
    // target as the foreground.
    sendFiles(urls, QStringLiteral("paste"), std::nullopt);
}

void ViewerModel::sendDroppedFiles(const QList<QUrl>& urls, double x, double y)
{
    sendFiles(urls, QStringLiteral("drop"), QPointF(x, y));
}

QCoro::Task<void> ViewerModel::runFileBatchTask(FileBatch batch)
{
    diagLog(fileTag,
        QStringLiteral("send_begin source=") + batch.source + QStringLiteral(" files=%1").arg(batch.itemCount)
            + QStringLiteral(" batch=") + batch.batchId + QStringLiteral(" target=")
            + (batch.dropPoint ? QStringLiteral("drop_point") : QStringLiteral("foreground")));
    const QPointer<ViewerModel> self(this);
    FileBatchRoutes routes;
    // Each route tests the model when it is called, not when it is made; with the model gone it
    // finishes without sending and without an error.
    routes.sendClipboard = [self](ClipboardPayload payload, QString code) -> QCoro::Task<void> {
        if (self)
            co_await self->m_connection->sendClipboard(std::move(code), std::move(payload));
    };
    routes.sendInput = [self](InputPayload input, QString code) -> QCoro::Task<void> {
        if (self)
            co_await self->m_connection->sendInput(std::move(code), std::move(input));
    };
    routes.sendFiles
        = [self](QList<QUrl> urls, bool clipboard, std::optional<QString> batchId) -> QCoro::Task<void> {
        if (self)
            co_await self->fileTransferEngine().sendFiles(std::move(urls), clipboard, std::move(batchId));
    };
    std::exception_ptr failure;
    try {
        // The batch is copied, not moved, because the log lines below still read it.
        co_await guarded(self, runFileBatch(batch, std::move(routes)));
    } catch (const std::exception&) {
        // Only exceptions derived from std::exception become a status text; others leave this
        // task.
        failure = std::current_exception();
    }
    if (!failure) {
        diagLog(fileTag,
            QStringLiteral("send_commit source=") + batch.source + QStringLiteral(" batch=") + batch.batchId
                + QStringLiteral(" files=%1").arg(batch.itemCount));
        setStatusText(localized(QStringLiteral("file.send_completed")));
        co_return;
    }
    // Used for the log whatever the error is, but for the status line only when the type test
    // below succeeds.
    const QString description = userErrorText(failure);
    diagLog(fileTag,
        QStringLiteral("send_failed source=") + batch.source + QStringLiteral(" batch=") + batch.batchId
            + QStringLiteral(" error=") + description);
    // The program's own errors carry words for the user; anything else gets the general text.
    bool described = false;
    try {
        // An exception_ptr does not show its type, so the failure is thrown again just to be
        // sorted.
        std::rethrow_exception(failure);
    } catch (const ParlorError&) {
        described = true;
    } catch (...) {
    }
    setStatusText(described ? description : localized(QStringLiteral("file.send_failed")));
    // A failed run may leave a card in mid-progress, so it is taken down; after a success the card
    // is not touched here.
    setFileTransferPresentation(std::nullopt);
}

QCoro::Task<bool> ViewerModel::confirmFolderSend(QList<QUrl> urls)
{
    std::optional<ModelAlert> question = folderSendConfirmation(urls);
    if (!question)
        co_return true;
    const ModelAlertAnswer answer = co_await m_alerts->present(std::move(*question));
    // Index 0 is the "send all" button; any other answer counts as a refusal.
    co_return answer.button == 0;
}

} // namespace parlor
