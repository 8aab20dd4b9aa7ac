#include "model/ViewerModel.h"

#include "audio/VoiceCallController.h"
#include "connection/ViewerConnection.h"
#include "diagnostics/ViewerDiagnosticLog.h"
#include "model/ChatController.h"
#include "model/ClipboardController.h"
#include "model/ConnectionAlertPlayer.h"
#include "model/CursorImage.h"
#include "model/DetachedTask.h"
#include "model/DrawingController.h"
#include "model/ErrorDescription.h"
#include "model/InputController.h"
#include "model/MacFileTransferEngine.h"
#include "model/RecordingController.h"
#include "video/H264VideoDecoder.h"

#include <utility>

namespace parlor
{

namespace
{

const QString sessionTag = QStringLiteral("SESSION");
// Lets "session_end" or "viewer_leave" reach the server before the teardown closes the socket.
constexpr double closingPauseSeconds = 0.15;
// How long the agent has to confirm that it removed its client program.
constexpr double clientRemovalTimeoutSeconds = 6.0;

} // namespace

void ViewerModel::confirmEndSession(bool quitting)
{
    if (!m_session->isSupportActive()) {
        if (quitting)
            m_services.terminate();
        return;
    }
    const bool several = m_session->joinedAsParticipant() || m_session->participantCount() > 1;
    ModelAlert alert;
    alert.style = QStringLiteral("warning");
    if (several) {
        alert.messageText = localized(QStringLiteral("legacy.f5dd865e9b6593d3"));
        alert.informativeText = localized(
            quitting ? QStringLiteral("legacy.091650d986f3088e") : QStringLiteral("legacy.aaf0cd80dfb132a3"));
        alert.buttons = { localized(QStringLiteral("legacy.f5dd865e9b6593d3")),
            localized(QStringLiteral("legacy.61a9de83590f666c")) };
    } else {
        alert.messageText = localized(QStringLiteral("legacy.942da852f4c35362"));
        alert.informativeText = localized(
            quitting ? QStringLiteral("legacy.eff61ff6f076f9c5") : QStringLiteral("legacy.8ee61f2ae518d3f3"));
        alert.buttons = { localized(QStringLiteral("legacy.fb516694ab4345f4")),
            localized(QStringLiteral("legacy.e6d028e81c3ffc74")),
            localized(QStringLiteral("legacy.61a9de83590f666c")) };
    }
    const OneShot<ModelAlertAnswer> reply = m_alerts->present(std::move(alert));
    startDetached<ViewerModel>(
        this, [reply, several, quitting](QPointer<ViewerModel> self) -> QCoro::Task<void> {
            const ModelAlertAnswer answer = co_await guarded(self, reply);
            if (several) {
                if (answer.button == 0)
                    co_await self->leaveSessionTask(quitting);
            } else if (answer.button == 0 || answer.button == 1) {
                co_await self->endSessionForEveryoneTask(answer.button == 1, quitting);
            }
        });
}

void ViewerModel::leaveAndQuit()
{
    if (!hasSixCharacterCode()) {
        m_services.terminate();
        return;
    }
    if (m_session->isEndingSession()) {
        m_quitWhenEnded = true;
        return;
    }
    startDetached<ViewerModel>(
        this, [](QPointer<ViewerModel> self) -> QCoro::Task<void> { co_await self->leaveSessionTask(true); });
}

bool ViewerModel::beginEndingSession()
{
    if (m_session->isEndingSession() || !hasSixCharacterCode())
        return false;
    m_session->setIsEndingSession(true);
    return true;
}

QCoro::Task<void> ViewerModel::finishEndingSession(bool leaveOnly, QString failureEvent, bool quitting)
{
    const bool announced = co_await guarded(
        QPointer<ViewerModel>(this), announceEndAndTearDown(leaveOnly, std::move(failureEvent)));
    if (quitting || std::exchange(m_quitWhenEnded, false)) {
        m_services.terminate();
    } else if (!leaveOnly && !announced) {
        // The server never heard the end: the remote computer's side of the session goes on until
        // the server gives up on this viewer, and the technician must know that.
        m_session->setStatusText(localized(QStringLiteral("session.end_not_delivered")));
    }
    m_session->setIsEndingSession(false);
}

QCoro::Task<void> ViewerModel::leaveSessionTask(bool quitting)
{
    if (!beginEndingSession())
        co_return;
    co_await guarded(QPointer<ViewerModel>(this),
        finishEndingSession(true, QStringLiteral("viewer_leave_send_failed"), quitting));
}

QCoro::Task<void> ViewerModel::endSessionForEveryoneTask(bool removeClient, bool quitting)
{
    if (!beginEndingSession())
        co_return;
    const QPointer<ViewerModel> self(this);
    if (removeClient) {
        m_session->setStatusText(localized(QStringLiteral("client_removal.requesting")));
        // A newer wait ends an older one with false.
        if (m_clientRemovalWaiter)
            finishClientRemovalWait(std::nullopt, false);
        const quint64 waiterId = ++m_nextClientRemovalWaiterId;
        const OneShot<bool> waiter;
        m_clientRemovalWaiter = waiter;
        m_clientRemovalWaiterId = waiterId;
        m_clientRemovalTimeout = TaskCancellation::create();
        const std::shared_ptr<TaskCancellation> timeout = m_clientRemovalTimeout;
        const QString code = m_session->sessionCode();
        startDetached<ViewerModel>(
            this, [waiterId, code, timeout](QPointer<ViewerModel> model) -> QCoro::Task<void> {
                bool sent = true;
                try {
                    co_await guarded(model, model->m_connection->requestClientRemoval(code));
                } catch (const std::exception&) {
                    sent = false;
                }
                if (sent) {
                    co_await guarded(model, timeout->sleep(model->m_clock, clientRemovalTimeoutSeconds));
                }
                model->finishClientRemovalWait(waiterId, false);
            });
        const bool removed = co_await guarded(self, waiter);
        if (!removed && std::exchange(m_quitWhenEnded, false)) {
            // The program is quitting meanwhile: the client stays, this viewer leaves.
            co_await guarded(
                self, finishEndingSession(true, QStringLiteral("viewer_leave_send_failed"), true));
            co_return;
        }
        if (!removed) {
            m_alerts->setErrorMessage(localized(QStringLiteral("client_removal.prepare_failed")));
            m_alerts->setShowsError(true);
            m_session->setStatusText(localized(QStringLiteral("legacy.447d0a2e9c189b1d")));
            m_session->setIsEndingSession(false);
            co_return;
        }
    }
    co_await guarded(self, finishEndingSession(false, QStringLiteral("session_end_send_failed"), quitting));
}

QCoro::Task<bool> ViewerModel::announceEndAndTearDown(bool leaveOnly, QString failureEvent)
{
    const QPointer<ViewerModel> self(this);
    const QString code = m_session->sessionCode();
    // Sealed messages after a leave would reach an agent that no longer counts this viewer in.
    // (An end for everyone keeps its order: the teardown unsubscribes while the agent is still
    // there.)
    if (leaveOnly)
        co_await guarded(self, m_systemAudio->unsubscribeSystemAudio());
    co_await guarded(self, m_input->releaseHeldKeys());
    // The agent would otherwise wait out its limits for each file it is sending us or receiving
    // from us.
    if (MacFileTransferEngine* engine = m_fileTransfer->existingFileTransferEngine())
        co_await guarded(self, engine->cancelEveryTransfer());
    std::exception_ptr failure;
    try {
        if (leaveOnly)
            co_await guarded(self, m_connection->sendLeave(code));
        else
            co_await guarded(self, m_connection->sendSessionEnd(code));
    } catch (const std::exception&) {
        failure = std::current_exception();
    }
    if (failure)
        diagLog(sessionTag, failureEvent + QStringLiteral(" error=") + userErrorText(failure));
    else
        co_await guarded(self, pause(closingPauseSeconds));
    co_await guarded(self, endSessionTask(leaveOnly));
    co_return !failure;
}

void ViewerModel::finishClientRemovalWait(std::optional<quint64> waiterId, bool accepted)
{
    if (!m_clientRemovalWaiter)
        return;
    if (waiterId && *waiterId != m_clientRemovalWaiterId)
        return;
    const OneShot<bool> waiter = *std::exchange(m_clientRemovalWaiter, std::nullopt);
    m_clientRemovalWaiterId = 0;
    // The answered wait needs its time-out no more; the waiter id makes a late one harmless.
    if (const std::shared_ptr<TaskCancellation> timeout = std::exchange(m_clientRemovalTimeout, nullptr))
        timeout->cancel();
    waiter.deliver(accepted);
}

void ViewerModel::endSession(bool skipRecordingMessages)
{
    startDetached<ViewerModel>(
        this, [skipRecordingMessages](QPointer<ViewerModel> self) -> QCoro::Task<void> {
            co_await self->endSessionTask(skipRecordingMessages);
        });
}

void ViewerModel::stopSessionAtOnce()
{
    ++m_connectGeneration;
    m_desktopTransitionRecoveryUntil = 0;
    cancelReconnectTask();
    m_session->setIsSessionConnected(false);
    m_session->setIsSupportActive(false);
    voiceCall().endCall(false, QStringLiteral("Call_Ended"));
    m_connectionAlertPlayer->stopConnectionChime();
    m_session->setIsDirectConnected(false);
    m_session->setIsReconnecting(false);
    m_clipboard->stopClipboardMonitor();
}

void ViewerModel::clearRemoteScreen()
{
    setReceivedVideoPacketCount(0);
    m_videoStats.receivedStandardVideoFrameCount = 0;
    setRemoteFrame(QImage());
    m_cursorImages->cancel(); // an image still decoding belonged to the screen just cleared
    setRemoteCursorImage(QImage());
    setRemoteCursorPosition(std::nullopt);
    m_fileTransfer->hidePresentation();
}

void ViewerModel::showSessionEnded(bool forgetRemoteComputer)
{
    videoDecoder().resetDecoder();
    resetVideoStatistics();
    m_systemInformation->reset();
    m_errorReport->reset();
    if (forgetRemoteComputer) {
        m_drawing->reset();
        setRemoteMachineName(QString());
        setRemotePlatform(QString());
        m_monitors->forgetScreenInfo();
    }
    // Else the drawing and the sound stay until the next support starts.
    m_hasStateOfEndedSession = !forgetRemoteComputer;
    m_monitors->closeDetachedMonitorWindows();
    m_chat->resetChat();
    m_remoteFiles->reset();
    m_session->setSessionCode(QString());
    m_session->setIsSessionEnded(true);
    m_session->setStatusText(localized(QStringLiteral("legacy.d98adb3d86dd7902")));
    m_windowLayout->applyMainWindowLayout();
}

QCoro::Task<void> ViewerModel::endSessionTask(bool skipRecordingMessages)
{
    const QPointer<ViewerModel> self(this);
    // Everything up to the first suspension happens at once, so traffic that arrives while the
    // teardown waits already finds the session disconnected.
    stopSessionAtOnce();
    m_input->forgetHeldKeys();
    m_session->setSecurityVerificationCode(QString());
    setTransportPreference(SessionTransportPreference::automatic);
    m_session->resetParticipants();

    co_await guarded(self, m_recording->cancelRecordingRequest(!skipRecordingMessages));
    co_await guarded(self, m_recording->stopAndSaveRecording(!skipRecordingMessages, !skipRecordingMessages));

    co_await guarded(self, m_systemAudio->unsubscribeSystemAudio());
    m_systemAudio->stopPlayback();

    co_await guarded(self, m_connection->leaveSession());

    clearRemoteScreen();
    co_await guarded(self, m_fileTransfer->fileTransferEngine().reset());

    // Unlike the server's session end, this one takes the drawing and the remote computer's
    // identity with it.
    showSessionEnded(true);
}

} // namespace parlor
