/*
 * Reacts to the server's messages that start support, reject a request or end the session, by
 * driving the session state and the model's other controllers. State that the screens show changes
 * at once, while leaving the session and saving a recording run in detached tasks. The busy flag
 * goes up before such an ending task starts and comes down as its last step. Leftovers of an ended
 * session are marked by a flag and cleared when support next starts.
 */
#include "model/ViewerModel.h"

#include "audio/VoiceCallController.h"
#include "connection/ViewerConnection.h"
#include "diagnostics/ViewerDiagnosticLog.h"
#include "model/ChatController.h"
#include "model/ClipboardController.h"
#include "model/ConnectionAlertPlayer.h"
#include "model/DetachedTask.h"
#include "model/DrawingController.h"
#include "model/Localization.h"
#include "model/MacFileTransferEngine.h"
#include "model/RecordingController.h"
#include "video/H264VideoDecoder.h"

#include <algorithm>

namespace parlor
{

namespace
{

const QString sessionTag = QStringLiteral("SESSION");

} // namespace

void ViewerModel::handleSupportStarted(const ParlorMessage& message)
{
    diagLog(sessionTag, QStringLiteral("support_active"));
    // Read before the state is set below, because the message can arrive while support is already
    // active. In that case the leftovers are not cleared and the chime does not play again.
    const bool wasActive = m_session->isSupportActive();
    // The flag is tested second, so it is used up only by a fresh start, and one fresh start
    // clears the leftovers once.
    if (!wasActive && std::exchange(m_hasStateOfEndedSession, false))
        clearStateOfEndedSession();
    m_session->setIsSupportActive(true);
    m_session->startParticipants(message);
    m_session->showRoutineStatus(localized(QStringLiteral("legacy.447d0a2e9c189b1d")));
    m_systemAudio->startListeningWithSupport(wasActive);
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
    m_monitors->forgetScreenInfo();
    m_systemAudio->reset();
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
    // While support is active the same status code does not end the session; it falls through to
    // the plain status text at the end.
    if (message.statusCode == u"participant_session_missing" && !m_session->isSupportActive()) {
        // A join with a code no session has: nothing waits on this socket, and the code shown
        // belongs to no session. Back to the signed-in screen, with the reason.
        diagLog(sessionTag, QStringLiteral("join_code_not_found action=leave"));
        // Taken before the ending task runs, so the message can name the code whatever that task
        // does to it. It is empty if the code does not have six characters.
        const QString shownCode = m_session->formattedSessionCode();
        setIsBusy(true);
        startDetached<ViewerModel>(this, [shownCode](QPointer<ViewerModel> self) -> QCoro::Task<void> {
            co_await guarded(self, self->endSessionTask(true));
            // Set only after the ending task has finished, so that its own effect on the ended
            // state and the status line does not outlast the reason given here.
            self->m_session->setIsSessionEnded(false);
            self->m_session->setStatusText(Localization::format(
                self->localized(QStringLiteral("session.join_code_not_found")), { shownCode }));
            self->setIsBusy(false);
        });
        return;
    }
    m_session->setStatusText(
        localizedStatus(message.statusCode, message.text, QStringLiteral("status.request_rejected")));
}

// Stops the session and resets the participants first, then starts the slower work without waiting
// for it.
void ViewerModel::handleServerSessionEnd(const ParlorMessage&)
{
    diagLog(sessionTag, QStringLiteral("session_ended"));
    setIsBusy(true);
    stopSessionAtOnce();
    m_session->resetParticipants();
    startDetached<ViewerModel>(this, [](QPointer<ViewerModel> self) -> QCoro::Task<void> {
        // The steps run one after another: leaving, withdrawing a recording request, then saving
        // the recording. The busy flag drops after the last.
        co_await guarded(self, self->m_connection->leaveSession());
        co_await guarded(self, self->m_recording->cancelRecordingRequest(false));
        co_await guarded(self, self->m_recording->stopAndSaveRecording(false, true));
        self->setIsBusy(false);
    });
    clearRemoteScreen();
    // A task of its own, so the reset of file transfers does not wait for the recording to be
    // saved; the busy flag does not cover it.
    startDetached<ViewerModel>(this, [](QPointer<ViewerModel> self) -> QCoro::Task<void> {
        co_await self->m_fileTransfer->fileTransferEngine().reset();
    });
    showSessionEnded(false);
}

} // namespace parlor
