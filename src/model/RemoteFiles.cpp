#include "model/ViewerModel.h"

#include "connection/ViewerConnection.h"
#include "core/ParlorError.h"
#include "diagnostics/ViewerDiagnosticLog.h"
#include "model/DetachedTask.h"
#include "model/ErrorDescription.h"
#include "model/FileBatch.h"
#include "model/MacFileTransferEngine.h"
#include "model/Relocalization.h"
#include "model/WindowLayout.h"

#include <QDir>

namespace parlor
{

namespace
{

// The engine's send: the session code is read when the message goes out, not when the engine
// was made. Its error goes back to the engine.
QCoro::Task<void> sendTransferMessage(QPointer<ViewerModel> model, QString type, FileTransferPayload payload)
{
    if (!model)
        co_return;
    co_await model->connection().sendFileTransferMessage(model->session()->sessionCode(), type, payload);
}

const QString fileTag = QStringLiteral("FILE");

} // namespace

void ViewerModel::chooseFilesToSend()
{
    if (!m_session->isSupportActive())
        return;
    Q_EMIT filesToSendRequested();
}

void ViewerModel::beginSendingFiles(const QList<QUrl>& urls, bool paste)
{
    if (!m_session->isSupportActive() || urls.isEmpty())
        return;
    const QString source = paste ? QStringLiteral("paste") : QStringLiteral("drop");
    startDetached<ViewerModel>(this, [urls, source, paste](QPointer<ViewerModel> self) -> QCoro::Task<void> {
        const bool confirmed = co_await self->confirmFolderSend(urls);
        // The question does not stop the program: the session may have ended while it was open.
        if (!self || !confirmed || !self->m_session->isSupportActive())
            co_return;
        diagLog(fileTag,
            QStringLiteral("send_begin source=") + source + QStringLiteral(" files=%1").arg(urls.size()));
        std::exception_ptr failure;
        try {
            co_await guarded(self, self->fileTransferEngine().sendFiles(urls, paste));
        } catch (const std::exception&) {
            failure = std::current_exception();
        }
        if (!failure) {
            self->m_session->setStatusText(self->localized(QStringLiteral("file.send_completed")));
            co_return;
        }
        diagLog(fileTag,
            QStringLiteral("send_failed source=") + source + QStringLiteral(" error=")
                + userErrorText(failure));
        self->showSendFailure(failure);
    });
}

MacFileTransferEngine& ViewerModel::fileTransferEngine()
{
    if (!m_fileTransferEngine) {
        const QPointer<ViewerModel> self(this);
        m_fileTransferEngine = std::make_unique<MacFileTransferEngine>(
            [self](QString type, FileTransferPayload payload) {
                return sendTransferMessage(self, std::move(type), std::move(payload));
            },
            // The engine runs on this thread: a card set later, on another turn, could land after
            // the model has hidden it for a failed send.
            [self](std::optional<FileTransferPresentation> presentation) {
                if (self)
                    self->setFileTransferPresentation(presentation);
            },
            MacFileTransferEngine::Options { &m_clock,
                [self] { return self ? self->receivedFilesFolder() : QString(); },
                [self](const QString& key) { return self ? self->localized(key) : key; },
                // The agent is told by the engine; the user reads it here, with the file's name.
                [self](const QString& name, const QString& reason) {
                    if (!self)
                        return;
                    diagLog(fileTag, QStringLiteral("receive_failed error=") + reason);
                    self->showLastingStatus(
                        self->localizedFormat(QStringLiteral("file.receive_failed"), { name, reason }));
                } });
    }
    return *m_fileTransferEngine;
}

void ViewerModel::sendFiles(const QList<QUrl>& urls, const QString& source, std::optional<QPointF> dropPoint)
{
    if (!m_session->isSupportActive() || urls.isEmpty() || !hasSixCharacterCode())
        return;
    startDetached<ViewerModel>(
        this, [urls, source, dropPoint](QPointer<ViewerModel> self) -> QCoro::Task<void> {
            const bool confirmed = co_await self->confirmFolderSend(urls);
            // The question does not stop the program as a modal alert would: the session may have
            // ended while it was open.
            if (!self || !confirmed || !self->featureGateOpen())
                co_return;
            co_await self->runFileBatchTask(
                FileBatch::make(urls, source, dropPoint, self->m_session->sessionCode()));
        });
}

void ViewerModel::sendPastedFiles(const QList<QUrl>& urls)
{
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
        co_await guarded(self, runFileBatch(batch, std::move(routes)));
    } catch (const std::exception&) {
        failure = std::current_exception();
    }
    if (!failure) {
        diagLog(fileTag,
            QStringLiteral("send_commit source=") + batch.source + QStringLiteral(" batch=") + batch.batchId
                + QStringLiteral(" files=%1").arg(batch.itemCount));
        showLastingStatus(localized(QStringLiteral("file.send_completed")));
        co_return;
    }
    diagLog(fileTag,
        QStringLiteral("send_failed source=") + batch.source + QStringLiteral(" batch=") + batch.batchId
            + QStringLiteral(" error=") + diagnosticErrorText(failure));
    showSendFailure(failure);
}

void ViewerModel::showSendFailure(const std::exception_ptr& failure)
{
    // The program's own errors carry words for the user; anything else gets the general text, and
    // so does a file the system would not give us, whose wording (the C library's or Qt's, with
    // the path) is for the log only.
    bool described = false;
    try {
        std::rethrow_exception(failure);
    } catch (const ParlorError& error) {
        described = error.localizationKey() != QLatin1StringView("file.send_failed");
    } catch (...) {
    }
    showLastingStatus(described ? userErrorText(failure) : localized(QStringLiteral("file.send_failed")));
    setFileTransferPresentation(std::nullopt);
}

QCoro::Task<bool> ViewerModel::confirmFolderSend(QList<QUrl> urls)
{
    std::optional<ModelAlert> question = folderSendConfirmation(urls);
    if (!question)
        co_return true;
    const ModelAlertAnswer answer = co_await m_alerts->present(std::move(*question));
    co_return answer.button == 0;
}

QString ViewerModel::receivedFilesFolder() const
{
    return QDir(m_services.downloadsFolder).filePath(QStringLiteral("Parlorvine"));
}

void ViewerModel::openReceivedFilesFolder()
{
    const QString folder = receivedFilesFolder();
    // A folder that cannot be made is still handed on: the file manager says what is wrong.
    QDir().mkpath(folder);
    m_services.revealInFileManager(folder, [self = QPointer<ViewerModel>(this), folder] {
        if (self)
            self->m_session->setStatusText(
                self->localizedFormat(QStringLiteral("folder.open_failed"), { folder }));
    });
}

} // namespace parlor
