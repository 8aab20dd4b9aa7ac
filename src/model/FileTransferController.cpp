#include "model/FileTransferController.h"

#include "connection/ViewerConnection.h"
#include "core/Clock.h"
#include "core/ParlorError.h"
#include "diagnostics/ViewerDiagnosticLog.h"
#include "model/DetachedTask.h"
#include "model/ErrorDescription.h"
#include "model/FileBatch.h"
#include "model/Localization.h"
#include "model/MacFileTransferEngine.h"
#include "model/ModelAlerts.h"
#include "model/Relocalization.h"
#include "model/SessionController.h"
#include "model/ViewerModelServices.h"
#include "protocol/ParlorMessage.h"

#include <QDir>
#include <QFileInfo>

namespace parlor
{

namespace
{

// The engine's send: the session code is read when the message goes out, not when the engine
// was made. Its error goes back to the engine.
QCoro::Task<void> sendTransferMessage(QPointer<FileTransferController> controller, SessionContext session,
    QString type, FileTransferPayload payload)
{
    if (!controller)
        co_return;
    co_await session.connection().sendFileTransferMessage(session.sessionCode(), type, payload);
}

const QString fileTag = QStringLiteral("FILE");

} // namespace

FileTransferController::FileTransferController(SessionContext session, QObject* parent)
    : QObject(parent)
    , m_session(session)
{
}

FileTransferController::~FileTransferController() = default;

QVariant FileTransferController::fileTransferPresentationValue() const
{
    if (!m_fileTransferPresentation)
        return {};
    return QVariantMap { { QStringLiteral("name"), m_fileTransferPresentation->name },
        { QStringLiteral("progress"), m_fileTransferPresentation->progress },
        { QStringLiteral("completed"), m_fileTransferPresentation->completed },
        { QStringLiteral("failure"), m_fileTransferPresentation->failure } };
}

void FileTransferController::hidePresentation()
{
    m_failureCardTimer.reset();
    m_cardAfterFailure.reset();
    setFileTransferPresentation(std::nullopt);
}

void FileTransferController::presentFromEngine(std::optional<FileTransferPresentation> presentation)
{
    if (m_failureCardTimer)
        m_cardAfterFailure = std::move(presentation);
    else
        setFileTransferPresentation(std::move(presentation));
}

void FileTransferController::showFailureCard(const QString& name, const QString& reason)
{
    // The failed transfer's own card ends here; another one's comes back with its next step.
    m_cardAfterFailure.reset();
    setFileTransferPresentation(FileTransferPresentation { name, 0.0, false, reason });
    m_failureCardTimer
        = m_session.clock().schedule(SessionController::statusReadSeconds, [this] { dismissFailureCard(); });
}

void FileTransferController::dismissFailureCard()
{
    if (!m_failureCardTimer)
        return;
    m_failureCardTimer.reset();
    setFileTransferPresentation(std::exchange(m_cardAfterFailure, std::nullopt));
}

void FileTransferController::incomingEnded(
    const QString& offeredName, const QString& storedName, const QString& reason, const QString& detail)
{
    if (!reason.isEmpty()) {
        diagLog(fileTag,
            QStringLiteral("receive_failed error=") + reason
                + (detail.isEmpty() ? QString() : QStringLiteral(" detail=") + detail));
        m_session.showStatus(Localization::format(
            Localization::text(QStringLiteral("file.receive_failed")), { storedName, reason }));
        showFailureCard(storedName, reason);
    }
    Q_EMIT incomingFileEnded(offeredName, storedName, reason);
}

void FileTransferController::handleFileTransferMessage(const ParlorMessage& message)
{
    if (!message.fileTransfer)
        return;
    startDetached<FileTransferController>(
        this, [message](QPointer<FileTransferController> self) -> QCoro::Task<void> {
            co_await self->fileTransferEngine().handle(message);
        });
}

void FileTransferController::chooseFilesToSend()
{
    if (!m_session.isSupportActive())
        return;
    Q_EMIT filesToSendRequested();
}

void FileTransferController::beginSendingFiles(const QList<QUrl>& urls, bool paste)
{
    if (!m_session.isSupportActive() || urls.isEmpty())
        return;
    const QString source = paste ? QStringLiteral("paste") : QStringLiteral("drop");
    startDetached<FileTransferController>(
        this, [urls, source, paste](QPointer<FileTransferController> self) -> QCoro::Task<void> {
            const bool confirmed = co_await self->confirmFolderSend(urls);
            if (!self || !confirmed)
                co_return;
            // The question does not stop the program: the session may have ended while it was open.
            if (!self->m_session.isSupportActive()) {
                self->showSendUnavailable();
                co_return;
            }
            self->dismissFailureCard();
            diagLog(fileTag,
                QStringLiteral("send_begin source=") + source + QStringLiteral(" files=%1").arg(urls.size()));
            std::exception_ptr failure;
            try {
                co_await guarded(self, self->fileTransferEngine().sendFiles(urls, paste));
            } catch (const std::exception&) {
                failure = std::current_exception();
            }
            if (!failure) {
                self->m_session.setStatusText(Localization::text(QStringLiteral("file.send_completed")));
                co_return;
            }
            diagLog(fileTag,
                QStringLiteral("send_failed source=") + source + QStringLiteral(" error=")
                    + userErrorText(failure));
            self->showSendFailure(failure, urls);
        });
}

MacFileTransferEngine& FileTransferController::fileTransferEngine()
{
    if (!m_fileTransferEngine) {
        const QPointer<FileTransferController> self(this);
        m_fileTransferEngine = std::make_unique<MacFileTransferEngine>(
            [self, session = m_session](QString type, FileTransferPayload payload) {
                return sendTransferMessage(self, session, std::move(type), std::move(payload));
            },
            // The engine runs on this thread: a card set later, on another turn, could land after
            // the model has hidden it for a failed send.
            [self](std::optional<FileTransferPresentation> presentation) {
                if (self)
                    self->presentFromEngine(std::move(presentation));
            },
            MacFileTransferEngine::Options { &m_session.clock(),
                [self] { return self ? self->receivedFilesFolder() : QString(); },
                [self](const QString& key) { return self ? Localization::text(key) : key; },
                // The agent is told by the engine; the user reads it here, with the file's name.
                [self](const MacFileTransferEngine::IncomingEnding& ending) {
                    if (self)
                        self->incomingEnded(
                            ending.offeredName, ending.storedName, ending.reason, ending.detail);
                } });
    }
    return *m_fileTransferEngine;
}

void FileTransferController::sendFiles(
    const QList<QUrl>& urls, const QString& source, std::optional<QPointF> dropPoint)
{
    if (!m_session.isSupportActive() || urls.isEmpty() || !m_session.hasSixCharacterCode())
        return;
    startDetached<FileTransferController>(
        this, [urls, source, dropPoint](QPointer<FileTransferController> self) -> QCoro::Task<void> {
            const bool confirmed = co_await self->confirmFolderSend(urls);
            if (!self || !confirmed)
                co_return;
            // The question does not stop the program as a modal alert would: the session may have
            // ended while it was open.
            if (!self->m_session.featureGateOpen()) {
                self->showSendUnavailable();
                co_return;
            }
            self->dismissFailureCard();
            co_await self->runFileBatchTask(
                FileBatch::make(urls, source, dropPoint, self->m_session.sessionCode()));
        });
}

void FileTransferController::sendPastedFiles(const QList<QUrl>& urls)
{
    sendFiles(urls, QStringLiteral("paste"), std::nullopt);
}

void FileTransferController::sendDroppedFiles(const QList<QUrl>& urls, double x, double y)
{
    sendFiles(urls, QStringLiteral("drop"), QPointF(x, y));
}

QCoro::Task<void> FileTransferController::runFileBatchTask(FileBatch batch)
{
    diagLog(fileTag,
        QStringLiteral("send_begin source=") + batch.source + QStringLiteral(" files=%1").arg(batch.itemCount)
            + QStringLiteral(" batch=") + batch.batchId + QStringLiteral(" target=")
            + (batch.dropPoint ? QStringLiteral("drop_point") : QStringLiteral("foreground")));
    const QPointer<FileTransferController> self(this);
    FileBatchRoutes routes;
    routes.sendClipboard = [self](ClipboardPayload payload, QString code) -> QCoro::Task<void> {
        if (self)
            co_await self->m_session.connection().sendClipboard(std::move(code), std::move(payload));
    };
    routes.sendInput = [self](InputPayload input, QString code) -> QCoro::Task<void> {
        if (self)
            co_await self->m_session.connection().sendInput(std::move(code), std::move(input));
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
        m_session.showStatus(Localization::text(QStringLiteral("file.send_completed")));
        co_return;
    }
    diagLog(fileTag,
        QStringLiteral("send_failed source=") + batch.source + QStringLiteral(" batch=") + batch.batchId
            + QStringLiteral(" error=") + diagnosticErrorText(failure));
    showSendFailure(failure, batch.urls);
}

void FileTransferController::showSendFailure(const std::exception_ptr& failure, const QList<QUrl>& urls)
{
    // The program's own errors carry words for the user; anything else gets the general text, and
    // so does a file the system would not give us, whose wording (the C library's or Qt's, with
    // the path) is for the log only. A send stopped because the viewer left the session is what
    // the user asked for (the agent was told), and the session's end is what the screen says.
    bool described = false;
    try {
        std::rethrow_exception(failure);
    } catch (const MacFileTransferError& error) {
        if (error.kind() == MacFileTransferError::Kind::cancelled)
            return;
        described = true;
    } catch (const ParlorError& error) {
        described = error.localizationKey() != QLatin1StringView("file.send_failed");
    } catch (...) {
    }
    // The item that failed: the one whose card is up, or the only one; a failure before any card
    // of several items names none rather than the wrong one.
    QString name;
    for (const QUrl& url : urls) {
        const QString itemName
            = QFileInfo(url.toLocalFile()).fileName().normalized(QString::NormalizationForm_C);
        if (urls.size() == 1
            || (m_fileTransferPresentation && !m_fileTransferPresentation->completed
                && m_fileTransferPresentation->name == itemName))
            name = itemName;
    }
    const QString reason
        = described ? userErrorText(failure) : Localization::text(QStringLiteral("file.send_failed"));
    m_session.showStatus(reason);
    showFailureCard(name, reason);
}

void FileTransferController::showSendUnavailable()
{
    diagLog(fileTag, QStringLiteral("send_dropped reason=no_session"));
    m_session.showStatus(Localization::text(QStringLiteral("file.send_unavailable")));
}

QCoro::Task<bool> FileTransferController::confirmFolderSend(QList<QUrl> urls)
{
    std::optional<ModelAlert> question = folderSendConfirmation(urls);
    if (!question)
        co_return true;
    const ModelAlertAnswer answer = co_await m_session.alerts().present(std::move(*question));
    co_return answer.button == 0;
}

QString FileTransferController::receivedFilesFolder() const
{
    return QDir(m_session.services().downloadsFolder).filePath(QStringLiteral("Parlorvine"));
}

void FileTransferController::openReceivedFilesFolder()
{
    const QString folder = receivedFilesFolder();
    // A folder that cannot be made is still handed on: the file manager says what is wrong.
    QDir().mkpath(folder);
    m_session.services().revealInFileManager(folder, [self = QPointer<FileTransferController>(this), folder] {
        if (self)
            self->m_session.setStatusText(
                Localization::format(Localization::text(QStringLiteral("folder.open_failed")), { folder }));
    });
}

} // namespace parlor
