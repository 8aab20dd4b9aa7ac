/*
 * Carries a recording through consent, capture, saving and the notice that follows. The button
 * starts or ends the sequence, while messages from the remote side enter through the decision and
 * stop handlers. The consent wait sleeps on a one-shot answer that the decision, a cancel, the
 * timeout or the destructor delivers; what was decided lies apart in the decision member, which
 * must be stored before the answer is delivered. Request ids tie messages to the request or
 * recording they belong to. The recorder is owned by the controller until a stop takes it out and
 * finishes it.
 */
#include "model/RecordingController.h"

#include "core/Clock.h"
#include "model/Localization.h"
#include "model/ModelAlerts.h"
#include "model/RequestId.h"
#include "model/ViewerModelServices.h"
#include "protocol/ParlorMessage.h"

#include "connection/ViewerConnection.h"
#include "core/Uptime.h"
#include "diagnostics/ViewerDiagnosticLog.h"
#include "model/DetachedTask.h"
#include "model/ErrorDescription.h"
#include "model/RecordingFileName.h"
#include "video/SessionVideoRecorder.h"

#include <QCoroFuture>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QPointer>

#include <algorithm>

namespace parlor
{

namespace
{

const QString recordingTag = QStringLiteral("RECORDING");
// A recording of a support session needs room; below this the request is not even sent.
constexpr qint64 minimumFreeBytes = 500LL * 1024 * 1024;
constexpr double consentTimeoutSeconds = 30.0;
// The answer codes of a two-button alert, first and second button.
constexpr int firstButtonResponse = 1000;
constexpr int secondButtonResponse = 1001;

} // namespace

RecordingController::RecordingController(SessionContext session, Hooks hooks, QObject* parent)
    : QObject(parent)
    , m_session(session)
    , m_hooks(std::move(hooks))
{
    // The button title is computed from these four properties and has no stored value, so a change
    // of one of them must announce the title as well.
    for (auto changed : { &RecordingController::isRecordingConsentPendingChanged,
             &RecordingController::isSavingRecordingChanged, &RecordingController::isRecordingChanged,
             &RecordingController::recordingElapsedSecondsChanged })
        connect(this, changed, this, &RecordingController::recordingButtonTitleChanged);
}

RecordingController::~RecordingController()
{
    // The tick's callback holds a bare `this`, so the timer must not outlast the controller.
    m_recordingClock.reset();
    // A wait for consent ends now and finds the controller gone.
    if (m_recordingAnswered)
        m_recordingAnswered->deliver(false);
}

// Gives the path only; hasRoomForRecording creates the folder.
QString RecordingController::recordingsFolder() const
{
    return QDir(m_session.services().moviesFolder).filePath(QStringLiteral("Parlorvine"));
}

// The first state that holds wins, so a title for a new state must be placed with regard to the
// ones above it.
QString RecordingController::recordingButtonTitle() const
{
    if (m_isRecordingConsentPending)
        return Localization::text(QStringLiteral("recording.cancel_request"));
    if (m_isSavingRecording)
        return Localization::text(QStringLiteral("recording.saving"));
    if (m_isRecording) {
        // 7384 seconds give 2, 3 and 4: two full hours leave 184 seconds, which are 3 minutes and
        // 4 seconds.
        const int seconds = m_recordingElapsedSeconds;
        return Localization::format(Localization::text(QStringLiteral("recording.elapsed")),
            { seconds / 3600, (seconds % 3600) / 60, seconds % 60 });
    }
    return Localization::text(QStringLiteral("recording.record"));
}

// Returns to the caller at the task's first suspension; the outcome shows in the properties and
// the status text.
void RecordingController::toggleRecording()
{
    startDetached<RecordingController>(this, [](QPointer<RecordingController> self) -> QCoro::Task<void> {
        co_await self->toggleRecordingTask();
    });
}

// A press means cancel, stop or start, depending on the state at that moment. The start goes
// through three steps in a fixed order: room on the disk, consent, recorder. A step that fails
// sets its own status, so nothing is reported here.
QCoro::Task<void> RecordingController::toggleRecordingTask()
{
    const QPointer<RecordingController> self(this);
    if (m_isRecordingConsentPending) {
        // Must come before the cancel, which wakes the task waiting in askRecordingConsent. That
        // task sees a refusal and consults this flag to say that the request was cancelled and not
        // denied.
        m_recordingCancelledByViewer = true;
        co_await guarded(self, cancelRecordingRequest(true));
        m_session.showStatus(Localization::text(QStringLiteral("recording.request_cancelled")));
        co_return;
    }
    if (m_isRecording) {
        co_await stopAndSaveRecording(true, true);
        co_return;
    }
    // Taken before the consent wait and passed on to startRecorder, where it sets the video's
    // width and height and is the first frame written.
    const QImage frame = m_hooks.currentFrame();
    if (!m_session.isSupportActive() || frame.isNull()) {
        m_session.showStatus(Localization::text(QStringLiteral("recording.requires_screen")));
        co_return;
    }
    const QString folder = recordingsFolder();
    // Checked before the request, so the remote side is not asked to agree to a recording that
    // could not be stored.
    if (!hasRoomForRecording(folder))
        co_return;
    const QString requestId = newRequestId();
    if (!co_await guarded(self, askRecordingConsent(requestId)))
        co_return;
    co_await startRecorder(folder, frame, requestId);
}

// Creates the folder if needed, then compares the free space with the minimum. On false the status
// already tells the reason.
bool RecordingController::hasRoomForRecording(const QString& folder)
{
    std::optional<qint64> freeBytes;
    try {
        // Throwing here sends a folder that cannot be created down the same path as a failed
        // capacity query: one log entry and one status.
        if (!QDir().mkpath(folder))
            throw ParlorError(
                QStringLiteral("recording.folder_failed"), QStringLiteral("cannot create ") + folder);
        freeBytes = m_session.services().availableCapacity(folder);
    } catch (const std::exception& error) {
        diagLog(recordingTag, QStringLiteral("storage_check_failed error=") + userErrorText(error));
        m_session.showStatus(Localization::text(QStringLiteral("recording.folder_failed")));
        return false;
    }
    // 524287999 free bytes are refused and 524288000 pass. When the capacity is unknown the
    // recording goes ahead.
    if (freeBytes && *freeBytes < minimumFreeBytes) {
        m_session.showStatus(Localization::text(QStringLiteral("recording.insufficient_space")));
        return false;
    }
    return true;
}

// Yields true only when the remote side agreed and support is still active. Each way to false sets
// a status first and leaves no request pending.
QCoro::Task<bool> RecordingController::askRecordingConsent(QString requestId)
{
    const QPointer<RecordingController> self(this);
    m_recordingRequestId = requestId;
    // The decision outlives the wait that it answered, so one from an earlier request has to go
    // before this request can be answered.
    m_recordingDecision.reset();
    m_recordingCancelledByViewer = false;
    // Armed before the request goes out: an answer may arrive before the send returns.
    const OneShot<bool> answered;
    m_recordingAnswered = answered;
    setIsRecordingConsentPending(true);
    diagLog(recordingTag,
        QStringLiteral("request_sent request=") + requestId.left(8) + QStringLiteral(" transport=relay"));
    bool sent = true;
    try {
        co_await guarded(self,
            m_session.connection().sendRecordingMessage(
                m_session.sessionCode(), QStringLiteral("recording_request"), requestId, false));
    } catch (const std::exception&) {
        sent = false;
    }
    if (!sent) {
        // No answer can be expected for a request that was not sent, so the one-shot is dropped
        // and the request's state undone.
        m_recordingAnswered.reset();
        setIsRecordingConsentPending(false);
        m_recordingRequestId.clear();
        m_session.showStatus(Localization::text(QStringLiteral("recording.request_failed")));
        co_return false;
    }

    // The remote side's decision and the viewer's cancel deliver the answer; so does the clock.
    const std::unique_ptr<ClockTimer> timeout
        = m_session.clock().schedule(consentTimeoutSeconds, [answered] { answered.deliver(false); });
    // The delivered value is ignored; it only ends the wait. The timeout delivers without storing
    // a decision, so an empty decision afterwards means that nobody answered, while a refusal or a
    // cancel has left false there.
    co_await guarded(self, answered);
    m_recordingAnswered.reset();
    if (!m_recordingDecision) {
        diagLog(recordingTag,
            QStringLiteral("timeout_cancel_sent request=") + requestId.left(8)
                + QStringLiteral(" transport=relay"));
        co_await guarded(self, cancelRecordingRequest(true));
        // The cancel stores false as its decision. Removing it keeps the timeout from leaving a
        // refusal behind.
        m_recordingDecision.reset();
        m_session.showStatus(Localization::text(QStringLiteral("recording.consent_timeout")));
        co_return false;
    }
    // Read before the members are cleared, which happens on agreement and refusal alike.
    const bool allowed = *m_recordingDecision;
    setIsRecordingConsentPending(false);
    // From here on a repeated or late decision that carries this request's id no longer matches
    // and is dropped by handleRecordingDecision.
    m_recordingRequestId.clear();
    m_recordingDecision.reset();
    // Up to 30 seconds may have passed, so support is tested again. If the remote side agreed but
    // support ended, the status names the ended connection and not a denial.
    if (!allowed || !m_session.isSupportActive()) {
        const QString otherwise
            = allowed ? QStringLiteral("recording.connection_ended") : QStringLiteral("recording.denied");
        m_session.showStatus(Localization::text(
            m_recordingCancelledByViewer ? QStringLiteral("recording.request_cancelled") : otherwise));
        co_return false;
    }
    co_return true;
}

// The meeting point of the remote decision and the viewer's cancel. The decision is stored before
// the wake-up because the waiting task reads it when it resumes. Called without a decision, it
// wakes the wait with nothing stored, which is then handled like a timeout.
void RecordingController::answerRecordingRequest(std::optional<bool> decision)
{
    if (decision)
        m_recordingDecision = decision;
    if (m_recordingAnswered)
        m_recordingAnswered->deliver(true);
}

// The parameters are taken by value: a coroutine keeps its own copies across suspensions, where
// references could dangle.
QCoro::Task<void> RecordingController::startRecorder(QString folder, QImage frame, QString requestId)
{
    const QPointer<RecordingController> self(this);
    std::shared_ptr<SessionVideoRecorder> recorder;
    QString failure;
    // The name is reserved by creating the file: two recordings started within one second (or
    // in the repeated hour when the clocks go back) get different files instead of one.
    const QString path = reserveRecordingFile(folder, QDateTime::currentDateTime(), &failure);
    // An empty path means that no file could be reserved; the recorder is then not tried and the
    // failure path below reports it.
    if (!path.isEmpty()) {
        try {
            recorder = co_await guarded(self,
                qCoro(SessionVideoRecorder::start(path, frame.width(), frame.height())).waitForFinished());
        } catch (const std::exception& error) {
            failure = userErrorText(error);
        }
        // The name was reserved by creating a file, so a failed start has to take that file away
        // again.
        if (!recorder)
            QFile::remove(path);
    }
    if (!recorder) {
        diagLog(recordingTag, QStringLiteral("start_failed error=") + failure);
        m_session.showStatus(Localization::text(QStringLiteral("recording.start_failed")));
        co_return;
    }

    // The recorder is in place before the recording flag rises, so a stop triggered by that change
    // finds something to finish. The flag in turn precedes the clock, whose tick gives up when it
    // is false.
    m_videoRecorder = recorder;
    m_hooks.feedRecorder(recorder);
    m_activeRecordingRequestId = requestId;
    setIsRecording(true);
    setRecordingElapsedSeconds(0);
    startRecordingClock();
    // With a start at 200.00 and a present reading of 200.05 the frame is placed at 0.05 seconds.
    // Readings the other way round give 0, not a negative time.
    recorder->append(RecordingFrame { frame, std::max(0.0, uptimeSeconds() - recorder->startedAt()) });
    try {
        co_await guarded(self,
            m_session.connection().sendRecordingMessage(
                m_session.sessionCode(), QStringLiteral("recording_state"), requestId, true));
    } catch (const std::exception&) {
        // The remote side learns of the recording from its frames too; the recording goes on.
    }
    m_session.showStatus(Localization::text(QStringLiteral("recording.started")));
}

// Withdraws the pending request and wakes its wait with a refusal. Without a pending request it
// returns at once, so a repeated call sends no second message. With `sendMessages` false the
// remote side is not told.
QCoro::Task<void> RecordingController::cancelRecordingRequest(bool sendMessages)
{
    if (!m_isRecordingConsentPending)
        co_return;
    setIsRecordingConsentPending(false);
    answerRecordingRequest(false);
    const QString requestId = m_recordingRequestId;
    if (sendMessages && !requestId.isEmpty()) {
        const QPointer<RecordingController> self(this);
        try {
            co_await guarded(self,
                m_session.connection().sendRecordingMessage(
                    m_session.sessionCode(), QStringLiteral("recording_cancel"), requestId, false));
        } catch (const std::exception& error) {
            diagLog(recordingTag, QStringLiteral("cancel_send_failed error=") + userErrorText(error));
        }
    }
    m_recordingRequestId.clear();
}

// Ends the recording and closes its file. `sendState` decides whether the remote side is told
// first, `showCompletion` whether the user gets a notice with the file's place. The status tells
// of a failure even without `showCompletion`.
QCoro::Task<void> RecordingController::stopAndSaveRecording(bool sendState, bool showCompletion)
{
    stopRecordingClock();
    // Without a recorder there is no file to finish; the flag is lowered so that the button does
    // not go on counting.
    if (!m_videoRecorder) {
        setIsRecording(false);
        co_return;
    }
    const QPointer<RecordingController> self(this);
    const QString requestId = std::exchange(m_activeRecordingRequestId, QString());
    // Taking the recorder out before anything suspends makes this call its only finisher: the
    // user's stop, a remote stop and the clock's stop can come close together, and the later ones
    // leave at the test above.
    const std::shared_ptr<SessionVideoRecorder> recorder = std::exchange(m_videoRecorder, nullptr);
    // The supply of frames is cut before the file is finished, so that closing it does not compete
    // with new pictures.
    m_hooks.feedRecorder(nullptr);
    setIsRecording(false);
    setIsSavingRecording(true);
    if (sendState) {
        try {
            co_await guarded(self,
                m_session.connection().sendRecordingMessage(
                    m_session.sessionCode(), QStringLiteral("recording_state"), requestId, false));
        } catch (const std::exception&) {
            // The file is what matters now; the remote side sees the frames stop.
        }
    }
    // A write that failed on the way (a full disk, an encoder error) is why the file cannot be
    // finished; said as such, since the user did not stop the recording then.
    const bool writeFailed = recorder->hasFailed();
    QString failure;
    try {
        co_await guarded(self, qCoro(recorder->finish()).waitForFinished());
    } catch (const std::exception& error) {
        failure = userErrorText(error);
    }
    // An empty text means the file was finished. Otherwise the file's existence decides between a
    // message that names a kept recording and one that reports only the failure.
    if (failure.isEmpty()) {
        if (showCompletion) {
            setRecordingSavedURL(QUrl::fromLocalFile(recorder->outputPath()));
            m_session.showStatus(Localization::text(QStringLiteral("recording.saved")));
            diagLog(recordingTag,
                QStringLiteral("saved path=") + recorder->outputPath()
                    + QStringLiteral(" completion_window=requested"));
            showRecordingSavedAlert(QUrl::fromLocalFile(recorder->outputPath()));
        }
    } else {
        diagLog(recordingTag, QStringLiteral("stop_failed error=") + failure);
        const QString path = recorder->outputPath();
        if (QFileInfo::exists(path)) {
            // What reached the file before the failure stays and plays: said where it is, as a
            // saved recording is.
            const QString said
                = Localization::text(writeFailed ? QStringLiteral("recording.write_failed_kept")
                                                 : QStringLiteral("recording.finish_failed_kept"));
            m_session.showStatus(said);
            diagLog(recordingTag, QStringLiteral("kept path=") + path);
            if (showCompletion) {
                setRecordingSavedURL(QUrl::fromLocalFile(path));
                showRecordingNotice(said, QUrl::fromLocalFile(path));
            }
        } else {
            m_session.showStatus(Localization::text(writeFailed ? QStringLiteral("recording.write_failed")
                                                                : QStringLiteral("recording.finish_failed")));
        }
    }
    // The saving state covers the send as well as the finishing, and the counter is reset only
    // after the outcome has been reported.
    setIsSavingRecording(false);
    setRecordingElapsedSeconds(0);
}

// Schedules a single tick that either ends the clock or counts one second and schedules the next.
// The elapsed time is therefore the number of ticks, and a write failure is noticed at the tick
// after it.
void RecordingController::startRecordingClock()
{
    m_recordingClock = m_session.clock().schedule(1.0, [this] {
        if (!m_isRecording) {
            m_recordingClock.reset();
            return;
        }
        // Nothing reaches the file after a failed write: the recording ends now and says why,
        // rather than counting on until the user stops it.
        if (m_videoRecorder && m_videoRecorder->hasFailed()) {
            m_recordingClock.reset();
            diagLog(recordingTag, QStringLiteral("write_failed stopping=true"));
            // Stopping has to suspend, which the timer's callback cannot do, so it gets a task of
            // its own. The flag is tested again there because another stop may have come first.
            startDetached<RecordingController>(
                this, [](QPointer<RecordingController> self) -> QCoro::Task<void> {
                    if (self->m_isRecording)
                        co_await self->stopAndSaveRecording(true, true);
                });
            return;
        }
        setRecordingElapsedSeconds(m_recordingElapsedSeconds + 1);
        startRecordingClock();
    });
}

// Used by stopAndSaveRecording before anything else, so the counter stands still while the file is
// being saved.
void RecordingController::stopRecordingClock()
{
    m_recordingClock.reset();
}

// --- the notice of a saved recording -------------------------------------------------------

void RecordingController::showRecordingSavedAlert(const QUrl& url)
{
    showRecordingNotice(Localization::text(QStringLiteral("legacy.2cd12acfd93a3143")), url);
}

// Puts up the notice and returns without waiting for the user: the answer is awaited in a detached
// task, so saving is complete while the notice is still open.
void RecordingController::showRecordingNotice(const QString& message, const QUrl& url)
{
    ModelAlert alert;
    alert.style = QStringLiteral("informational");
    alert.messageText = message;
    alert.informativeText = url.toLocalFile();
    alert.buttons = { Localization::text(QStringLiteral("legacy.32bd7ce52e3e70c0")),
        Localization::text(QStringLiteral("legacy.3d6241c71cba3846")) };
    const OneShot<ModelAlertAnswer> reply = m_session.alerts().present(std::move(alert));
    startDetached<RecordingController>(
        this, [reply, url](QPointer<RecordingController> self) -> QCoro::Task<void> {
            const ModelAlertAnswer answer = co_await guarded(self, reply);
            // Button 0 becomes 1000 and button 1 becomes 1001; other values pass through unchanged
            // and count as not opening the folder.
            const int response = answer.button == 0 ? firstButtonResponse
                : answer.button == 1                ? secondButtonResponse
                                                    : answer.button;
            self->recordingCompletionWindowClosed(response, url);
        });
}

// Only the first button's code opens the file manager; the log entry is written for each answer.
void RecordingController::recordingCompletionWindowClosed(int response, const QUrl& url)
{
    const bool openFolder = response == firstButtonResponse;
    // The callback may come after the controller is gone, so it holds a guarded pointer and not
    // `this`. Its message names the folder and not the file: for /videos/a.mp4 it is /videos.
    if (openFolder)
        m_session.services().revealInFileManager(
            url.toLocalFile(), [self = QPointer<RecordingController>(this), url] {
                if (self)
                    self->m_session.showStatus(
                        Localization::format(Localization::text(QStringLiteral("folder.open_failed")),
                            { QFileInfo(url.toLocalFile()).absolutePath() }));
            });
    diagLog(QStringLiteral("RECORDING"),
        QStringLiteral("completion_window_closed openFolder=")
            + (openFolder ? QStringLiteral("true") : QStringLiteral("false")));
}

// Lets the remote side end the recording it agreed to, with the same saving and notice as the
// button. A message without a request id is ignored.
void RecordingController::handleRecordingStopRequest(const ParlorMessage& message)
{
    if (!message.recording || message.recording->requestId.isEmpty())
        return;
    const QString requestId = message.recording->requestId;
    startDetached<RecordingController>(
        this, [requestId](QPointer<RecordingController> self) -> QCoro::Task<void> {
            // Compared when the task runs: a stop meant for an earlier recording must not end the
            // present one.
            if (self->m_isRecording && requestId == self->m_activeRecordingRequestId)
                co_await self->stopAndSaveRecording(true, true);
        });
}

// Accepts an answer only for the request that is open now, so a late reply to an earlier request
// cannot decide a new one.
void RecordingController::handleRecordingDecision(const ParlorMessage& message)
{
    if (!message.recording || message.recording->requestId != m_recordingRequestId)
        return;
    // A message that does not say whether it accepts counts as a refusal.
    const bool accepted = message.accepted.value_or(false);
    diagLog(QStringLiteral("RECORDING"),
        QStringLiteral("decision_received request=") + message.recording->requestId.left(8)
            + QStringLiteral(" accepted=") + (accepted ? QStringLiteral("true") : QStringLiteral("false")));
    answerRecordingRequest(accepted);
}

} // namespace parlor
