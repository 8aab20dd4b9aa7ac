/*
 * Takes a screen recording from the button press to the saved file. One toggle serves three
 * states: it withdraws a pending request, stops a running recording, or begins a new one by
 * checking picture and disk, asking the remote side and starting the recorder. The waiting task
 * polls the decision member, which a cancel sets as well, so a second press reaches the first task
 * through shared state. Since the model may be destroyed during a suspension, members are touched
 * after one only when the guarded pointer still holds.
 */
#include "model/ViewerModel.h"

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

#include <algorithm>

namespace parlor
{

namespace
{

const QString recordingTag = QStringLiteral("RECORDING");
// A recording of a support session needs room; below this the request is not even sent.
constexpr qint64 minimumFreeBytes = 500LL * 1024 * 1024;
constexpr double consentTimeoutSeconds = 30.0;
// At this step the 30 seconds of waiting take about 300 looks, and an answer is noticed about a
// tenth of a second after it came at the latest.
constexpr double consentPollSeconds = 0.1;

} // namespace

// Only builds the path; the folder is created when a recording is about to be requested.
QString ViewerModel::recordingsFolder() const
{
    return QDir(m_services.moviesFolder).filePath(QStringLiteral("Parlorvine"));
}

// The order of the tests decides the title: a pending request comes before saving, and saving
// before recording.
QString ViewerModel::recordingButtonTitle() const
{
    if (m_isRecordingConsentPending)
        return localized(QStringLiteral("recording.cancel_request"));
    if (m_isSavingRecording)
        return localized(QStringLiteral("recording.saving"));
    if (m_isRecording) {
        // 3725 seconds give 1, 2 and 5: one hour, 125 / 60 = 2 minutes, and 5 seconds left over.
        const int seconds = m_recordingElapsedSeconds;
        return localizedFormat(
            QStringLiteral("recording.elapsed"), { seconds / 3600, (seconds % 3600) / 60, seconds % 60 });
    }
    return localized(QStringLiteral("recording.record"));
}

void ViewerModel::toggleRecording()
{
    startDetached<ViewerModel>(
        this, [](QPointer<ViewerModel> self) -> QCoro::Task<void> { co_await self->toggleRecordingTask(); });
}

// Several of these tasks can be alive at once: the press that cancels runs its own task while the
// first one is still in its wait.
QCoro::Task<void> ViewerModel::toggleRecordingTask()
{
    const QPointer<ViewerModel> self(this);
    if (m_isRecordingConsentPending) {
        // Set before the cancel, because the cancel ends the first task's wait and that task reads
        // this flag to tell a withdrawal from a refusal.
        m_recordingCancelledByViewer = true;
        co_await cancelRecordingRequest(true);
        if (self)
            setStatusText(localized(QStringLiteral("recording.request_cancelled")));
        co_return;
    }
    if (m_isRecording) {
        co_await stopAndSaveRecording(true, true);
        co_return;
    }
    // This picture is kept across the wait for consent: it gives the recorder its size and becomes
    // its first frame.
    const QImage frame = remoteFrame();
    if (!m_isSupportActive || frame.isNull()) {
        setStatusText(localized(QStringLiteral("recording.requires_screen")));
        co_return;
    }

    const QString folder = recordingsFolder();
    std::optional<qint64> freeBytes;
    try {
        if (!QDir().mkpath(folder))
            throw ParlorError(
                QStringLiteral("recording.folder_failed"), QStringLiteral("cannot create ") + folder);
        freeBytes = m_services.availableCapacity(folder);
    } catch (const std::exception& error) {
        diagLog(recordingTag, QStringLiteral("storage_check_failed error=") + userErrorText(error));
        setStatusText(localized(QStringLiteral("recording.folder_failed")));
        co_return;
    }
    // An unknown capacity does not stop the recording; only a known value under 524288000 bytes
    // does.
    if (freeBytes && *freeBytes < minimumFreeBytes) {
        setStatusText(localized(QStringLiteral("recording.insufficient_space")));
        co_return;
    }

    const QString requestId = newRequestId();
    m_recordingRequestId = requestId;
    // A decision left from an earlier request would end the new wait at once, so it is cleared
    // before the request goes out. Clearing it after the send could lose an answer that arrived
    // meanwhile.
    m_recordingDecision.reset();
    m_recordingCancelledByViewer = false;
    setIsRecordingConsentPending(true);
    diagLog(recordingTag,
        QStringLiteral("request_sent request=") + requestId.left(8) + QStringLiteral(" transport=relay"));
    bool sent = true;
    try {
        co_await m_connection->sendRecordingMessage(
            m_sessionCode, QStringLiteral("recording_request"), requestId, false);
    } catch (const std::exception&) {
        sent = false;
    }
    if (!self)
        co_return;
    if (!sent) {
        setIsRecordingConsentPending(false);
        m_recordingRequestId.clear();
        setStatusText(localized(QStringLiteral("recording.request_failed")));
        co_return;
    }

    // The waiting time counts from the end of the send, so a slow send does not shorten the time
    // the remote side has to answer.
    const double waitStarted = m_clock.uptimeSeconds();
    while (!m_recordingDecision && m_isRecordingConsentPending
        && m_clock.uptimeSeconds() - waitStarted < consentTimeoutSeconds) {
        co_await pause(consentPollSeconds);
        if (!self)
            co_return;
    }
    if (!m_recordingDecision) {
        diagLog(recordingTag,
            QStringLiteral("timeout_cancel_sent request=") + requestId.left(8)
                + QStringLiteral(" transport=relay"));
        co_await cancelRecordingRequest(true);
        if (!self)
            co_return;
        // The cancel has stored a refusal as the decision; it is removed so that a timeout leaves
        // no decision behind.
        m_recordingDecision.reset();
        setStatusText(localized(QStringLiteral("recording.consent_timeout")));
        co_return;
    }
    // Copied first, since the member is cleared before the answer is used.
    const bool allowed = *m_recordingDecision;
    setIsRecordingConsentPending(false);
    m_recordingRequestId.clear();
    m_recordingDecision.reset();
    // Support can end while the request is open, so consent alone is not enough. A withdrawal by
    // the viewer takes precedence over both other messages.
    if (!allowed || !m_isSupportActive) {
        const QString otherwise
            = allowed ? QStringLiteral("recording.connection_ended") : QStringLiteral("recording.denied");
        setStatusText(localized(
            m_recordingCancelledByViewer ? QStringLiteral("recording.request_cancelled") : otherwise));
        co_return;
    }

    std::shared_ptr<SessionVideoRecorder> recorder;
    QString failure;
    // The name is reserved by creating the file: two recordings started within one second (or
    // in the repeated hour when the clocks go back) get different files instead of one.
    const QString path = reserveRecordingFile(folder, QDateTime::currentDateTime(), &failure);
    if (!path.isEmpty()) {
        try {
            recorder = co_await SessionVideoRecorder::start(path, frame.width(), frame.height());
        } catch (const std::exception& error) {
            failure = userErrorText(error);
        }
        if (!self)
            co_return;
        // The reserved file would otherwise stay in the folder without a recording in it.
        if (!recorder)
            QFile::remove(path);
    }
    if (!recorder) {
        diagLog(recordingTag, QStringLiteral("start_failed error=") + failure);
        setStatusText(localized(QStringLiteral("recording.start_failed")));
        co_return;
    }

    // The recording flag must be set before the clock starts, because a tick that finds it false
    // stops the clock.
    m_videoRecorder = recorder;
    feedRecordingFrom(recorder);
    m_activeRecordingRequestId = requestId;
    setIsRecording(true);
    setRecordingElapsedSeconds(0);
    startRecordingClock();
    // The frame's time counts from the recorder's start. A start stamp later than the present
    // reading would give a negative time, hence the floor of 0.
    recorder->append(RecordingFrame { frame, std::max(0.0, uptimeSeconds() - recorder->startedAt()) });
    try {
        co_await m_connection->sendRecordingMessage(
            m_sessionCode, QStringLiteral("recording_state"), requestId, true);
    } catch (const std::exception&) {
        // The remote side learns of the recording from its frames too; the recording goes on.
    }
    if (self)
        setStatusText(localized(QStringLiteral("recording.started")));
}

// Does nothing unless a request is pending. Storing a refusal is what ends the polling loop; the
// message to the remote side is optional and its failure is only logged.
QCoro::Task<void> ViewerModel::cancelRecordingRequest(bool sendMessages)
{
    if (!m_isRecordingConsentPending)
        co_return;
    m_recordingDecision = false;
    setIsRecordingConsentPending(false);
    // A copy is needed because the waiting task may clear the member while this send is suspended.
    const QString requestId = m_recordingRequestId;
    if (sendMessages && !requestId.isEmpty()) {
        const QPointer<ViewerModel> self(this);
        try {
            co_await m_connection->sendRecordingMessage(
                m_sessionCode, QStringLiteral("recording_cancel"), requestId, false);
        } catch (const std::exception& error) {
            diagLog(recordingTag, QStringLiteral("cancel_send_failed error=") + userErrorText(error));
        }
        if (!self)
            co_return;
    }
    m_recordingRequestId.clear();
}

// Finishes the file of the running recording. Failure is reported in either case, success only
// with `showCompletion`.
QCoro::Task<void> ViewerModel::stopAndSaveRecording(bool sendState, bool showCompletion)
{
    stopRecordingClock();
    if (!m_videoRecorder) {
        setIsRecording(false);
        co_return;
    }
    const QPointer<ViewerModel> self(this);
    const QString requestId = std::exchange(m_activeRecordingRequestId, QString());
    // The recorder leaves the member before the first suspension, so a second stop arriving
    // meanwhile finds none and does not finish the same file twice.
    const std::shared_ptr<SessionVideoRecorder> recorder = std::exchange(m_videoRecorder, nullptr);
    feedRecordingFrom(nullptr);
    setIsRecording(false);
    setIsSavingRecording(true);
    if (sendState) {
        try {
            co_await m_connection->sendRecordingMessage(
                m_sessionCode, QStringLiteral("recording_state"), requestId, false);
        } catch (const std::exception&) {
            // The file is what matters now; the remote side sees the frames stop.
        }
        if (!self)
            co_return;
    }
    QString failure;
    try {
        co_await recorder->finish();
    } catch (const std::exception& error) {
        failure = userErrorText(error);
    }
    if (!self)
        co_return;
    // An empty failure text stands for success.
    if (failure.isEmpty()) {
        if (showCompletion) {
            setRecordingSavedURL(QUrl::fromLocalFile(recorder->outputPath()));
            setStatusText(localized(QStringLiteral("recording.saved")));
            diagLog(recordingTag,
                QStringLiteral("saved path=") + recorder->outputPath()
                    + QStringLiteral(" completion_window=requested"));
            showRecordingSavedAlert(QUrl::fromLocalFile(recorder->outputPath()));
        }
    } else {
        diagLog(recordingTag, QStringLiteral("stop_failed error=") + failure);
        setStatusText(localized(QStringLiteral("recording.finish_failed")));
    }
    // Cleared last, so the button shows the saving title until the file is finished.
    setIsSavingRecording(false);
    setRecordingElapsedSeconds(0);
}

// Each tick arranges the next, so the elapsed time is a count of ticks and not a measured
// difference.
void ViewerModel::startRecordingClock()
{
    m_recordingClock = m_clock.schedule(1.0, [this] {
        if (!m_isRecording) {
            m_recordingClock.reset();
            return;
        }
        setRecordingElapsedSeconds(m_recordingElapsedSeconds + 1);
        startRecordingClock();
    });
}

void ViewerModel::stopRecordingClock()
{
    m_recordingClock.reset();
}

} // namespace parlor
