#pragma once

#include "model/FileTransferPresentation.h"
#include "model/ObservableProperty.h"
#include "model/SessionContext.h"

#include <QCoroTask>
#include <QList>
#include <QObject>
#include <QPointF>
#include <QString>
#include <QUrl>
#include <QVariant>

#include <memory>
#include <optional>

namespace parlor
{

class ClockTimer;
class MacFileTransferEngine;
struct FileBatch;
struct ParlorMessage;

namespace test
{
class FileTransferTestSeam;
}

// Files between the two computers: the ones the user sends (chosen, dropped or pasted, after the
// folder question), the ones the agent sends into the received-files folder, and the progress
// card of either. The transfer engine is made on first use and lives as long as the model.
class FileTransferController final : public QObject
{
    Q_OBJECT
    Q_PROPERTY(QVariant fileTransferPresentation READ fileTransferPresentationValue NOTIFY
            fileTransferPresentationChanged)
    PARLOR_STATE(
        std::optional<FileTransferPresentation>, fileTransferPresentation, setFileTransferPresentation);

public:
    FileTransferController(SessionContext session, QObject* parent);
    ~FileTransferController() override;

    // The screens show an open panel for files to send and hand the choice to beginSendingFiles.
    Q_INVOKABLE void chooseFilesToSend();
    Q_INVOKABLE void beginSendingFiles(const QList<QUrl>& urls, bool paste);
    MacFileTransferEngine& fileTransferEngine();
    // The engine, when one was made.
    MacFileTransferEngine* existingFileTransferEngine() const { return m_fileTransferEngine.get(); }

    // Files dropped ("drop", with the whole-desktop point) or pasted ("paste", no point) onto the
    // remote screen: announced, transferred and committed as one batch, after the folder question.
    void sendFiles(const QList<QUrl>& urls, const QString& source, std::optional<QPointF> dropPoint);
    Q_INVOKABLE void sendPastedFiles(const QList<QUrl>& urls);
    Q_INVOKABLE void sendDroppedFiles(const QList<QUrl>& urls, double x, double y);
    // True (go on) when `urls` holds no folder, else the answer to the folder question.
    QCoro::Task<bool> confirmFolderSend(QList<QUrl> urls);
    // A send of `urls` that failed: its reason on the status line and on the card.
    void showSendFailure(const std::exception_ptr& failure, const QList<QUrl>& urls);
    // Items the user confirmed after their session ended: nothing went, and the status line says so.
    void showSendUnavailable();

    QString receivedFilesFolder() const;
    Q_INVOKABLE void openReceivedFilesFolder();

    // A "file_transfer_*" message, for the engine.
    void handleFileTransferMessage(const ParlorMessage& message);
    // The remote screen is cleared: the card goes with it.
    void hidePresentation();
    // Shows the failure of a transfer on the card, under `name`, for as long as a status is read;
    // the engine's cards meanwhile wait behind it.
    void showFailureCard(const QString& name, const QString& reason);
    // The user sends something new: the failed card has been seen, and gives way.
    void dismissFailureCard();

Q_SIGNALS:
    void filesToSendRequested();
    // A file the agent sent ended: received (`reason` empty) or not, and why not.
    void incomingFileEnded(const QString& offeredName, const QString& storedName, const QString& reason);

private:
    friend class test::FileTransferTestSeam;

    QVariant fileTransferPresentationValue() const;
    void presentFromEngine(std::optional<FileTransferPresentation> presentation);
    void incomingEnded(
        const QString& offeredName, const QString& storedName, const QString& reason, const QString& detail);
    QCoro::Task<void> runFileBatchTask(FileBatch batch);

    SessionContext m_session;
    std::unique_ptr<MacFileTransferEngine> m_fileTransferEngine;
    // While a failure is on the card: its time, and what the engine showed meanwhile.
    std::unique_ptr<ClockTimer> m_failureCardTimer;
    std::optional<FileTransferPresentation> m_cardAfterFailure;
};

} // namespace parlor
