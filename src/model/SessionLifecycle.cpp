#include "model/ViewerModel.h"

#include "audio/SystemAudioPlayback.h"
#include "audio/VoiceCallController.h"
#include "connection/ViewerConnection.h"
#include "diagnostics/ViewerDiagnosticLog.h"
#include "model/ChatController.h"
#include "model/ClipboardController.h"
#include "model/ConnectionAlertPlayer.h"
#include "model/DetachedTask.h"
#include "model/DrawingController.h"
#include "model/MacFileTransferEngine.h"
#include "model/RecordingController.h"
#include "video/H264VideoDecoder.h"

#include <algorithm>

namespace parlor
{

namespace
{

const QString sessionTag = QStringLiteral("SESSION");

bool isTrue(const std::optional<bool>& value)
{
    return value.value_or(false);
}

} // namespace

void ViewerModel::startParticipantCountUpdate()
{
    startDetached<ViewerModel>(this, [](QPointer<ViewerModel> self) -> QCoro::Task<void> {
        // The count is read when the task runs: a later state message may have changed it.
        co_await self->m_connection->updateParticipantCount(self->m_participantCount);
    });
}

void ViewerModel::handleSupportStarted(const ParlorMessage& message)
{
    diagLog(sessionTag, QStringLiteral("support_active"));
    const bool wasActive = m_isSupportActive;
    if (!wasActive && std::exchange(m_hasStateOfEndedSession, false))
        clearStateOfEndedSession();
    setIsSupportActive(true);
    setParticipantCount(std::max<qint64>(1, message.participantCount.value_or(1)));
    setParticipantJoinEnabled(isTrue(message.joinEnabled));
    setJoinedAsParticipant(isTrue(message.isParticipant));
    startParticipantCountUpdate();
    setStatusText(localized(QStringLiteral("legacy.447d0a2e9c189b1d")));
    setSystemAudioEnabled(m_listenSystemAudioByDefault);
    m_clipboard->startClipboardMonitor();
    m_clipboard->syncClipboardSetting();
    if (!wasActive)
        m_connectionAlertPlayer->startConnectionChime();
    m_windowLayout->applySupportWindowLayout();
}

void ViewerModel::clearStateOfEndedSession()
{
    // The server's end of a session leaves the strokes and the sound of that session in place
    // (the signed-in screen may still show them); the next session, possibly with another
    // computer, must start without them.
    m_drawing->reset();
    setDrawingScreenInfo(std::nullopt);
    if (m_systemAudioPlayback) {
        m_systemAudioPlayback->stop();
        m_systemAudioPlayback.reset();
    }
    setIsSystemAudioEnabledValue(false);
}

void ViewerModel::handleParticipantState(const ParlorMessage& message)
{
    setParticipantCount(std::max<qint64>(1, message.participantCount.value_or(m_participantCount)));
    if (message.joinEnabled)
        setParticipantJoinEnabled(*message.joinEnabled);
    if (message.isParticipant)
        setJoinedAsParticipant(*message.isParticipant);
    startParticipantCountUpdate();
}

void ViewerModel::handleJoinRequest(const ParlorMessage& message)
{
    if (!message.joinRequestId || message.joinRequestId->isEmpty())
        return;
    m_pendingParticipantJoinRequestId = *message.joinRequestId;
    const QString name = message.viewerName.value_or(QString()).trimmed();
    setParticipantJoinRequester(
        name.isEmpty() ? localized(QStringLiteral("legacy.1eaa5fdb8a4b1768")) : QStringLiteral("ID ") + name);
    setShowsParticipantJoinRequest(true);
}

void ViewerModel::handleRejection(const ParlorMessage& message)
{
    if (message.statusCode == u"support_code_expired") {
        diagLog(sessionTag, QStringLiteral("session_expired action=show_session_ended"));
        setIsBusy(true);
        startDetached<ViewerModel>(this, [](QPointer<ViewerModel> self) -> QCoro::Task<void> {
            co_await guarded(self, self->endSessionTask(false));
            self->setIsBusy(false);
        });
        return;
    }
    setStatusText(
        localizedStatus(message.statusCode, message.text, QStringLiteral("status.request_rejected")));
}

void ViewerModel::handleServerSessionEnd(const ParlorMessage&)
{
    diagLog(sessionTag, QStringLiteral("session_ended"));
    setIsBusy(true);
    stopSessionAtOnce();
    resetParticipants();
    startDetached<ViewerModel>(this, [](QPointer<ViewerModel> self) -> QCoro::Task<void> {
        co_await guarded(self, self->m_connection->leaveSession());
        co_await guarded(self, self->m_recording->cancelRecordingRequest(false));
        co_await guarded(self, self->m_recording->stopAndSaveRecording(false, true));
        self->setIsBusy(false);
    });
    clearRemoteScreen();
    startDetached<ViewerModel>(this,
        [](QPointer<ViewerModel> self) -> QCoro::Task<void> { co_await self->fileTransferEngine().reset(); });
    showSessionEnded(false);
}

} // namespace parlor
