#pragma once

#include "model/ObservableProperty.h"
#include "model/OneShot.h"
#include "model/SessionContext.h"

#include <QCoroTask>
#include <QImage>
#include <QObject>
#include <QString>
#include <QUrl>

#include <functional>
#include <memory>
#include <optional>

namespace parlor
{

class ClockTimer;
class SessionVideoRecorder;
struct ParlorMessage;

namespace test
{
class RecordingTestSeam;
}

// Recording the remote screen into a movie file: the remote side's consent first, then the
// recorder fed with the shown frames, then the saved file and its notice. The recording button
// shows the state (asking, recording with the elapsed time, saving).
class RecordingController final : public QObject
{
    Q_OBJECT
    PARLOR_STATE(bool, isRecordingConsentPending, setIsRecordingConsentPending) = false;
    PARLOR_QML_STATE(bool, isRecording, setIsRecording) = false;
    PARLOR_STATE(bool, isSavingRecording, setIsSavingRecording) = false;
    PARLOR_STATE(int, recordingElapsedSeconds, setRecordingElapsedSeconds) = 0;
    PARLOR_STATE(QUrl, recordingSavedURL, setRecordingSavedURL);
    Q_PROPERTY(QString recordingButtonTitle READ recordingButtonTitle NOTIFY recordingButtonTitleChanged)

public:
    struct Hooks {
        // The frame the remote screen shows now (null without one).
        std::function<QImage()> currentFrame;
        // The recorder that the shown frames go to from now on; none stops the feed.
        std::function<void(const std::shared_ptr<SessionVideoRecorder>&)> feedRecorder;
    };

    RecordingController(SessionContext session, Hooks hooks, QObject* parent);
    ~RecordingController() override;

    QString recordingButtonTitle() const;
    Q_INVOKABLE void toggleRecording();
    QCoro::Task<void> toggleRecordingTask();
    QCoro::Task<void> cancelRecordingRequest(bool sendMessages);
    QCoro::Task<void> stopAndSaveRecording(bool sendState, bool showCompletion);
    // The folder that recordings go into ("Parlorvine" in the Movies folder).
    QString recordingsFolder() const;
    void showRecordingSavedAlert(const QUrl& url);
    // The answer of the recording notice: 1000 (first button) shows the file.
    void recordingCompletionWindowClosed(int response, const QUrl& url);

    void handleRecordingStopRequest(const ParlorMessage& message);
    void handleRecordingDecision(const ParlorMessage& message);

    const QString& recordingRequestId() const { return m_recordingRequestId; }
    const QString& activeRecordingRequestId() const { return m_activeRecordingRequestId; }
    std::optional<bool> recordingDecision() const { return m_recordingDecision; }
    SessionVideoRecorder* videoRecorder() const { return m_videoRecorder.get(); }

Q_SIGNALS:
    void recordingButtonTitleChanged();

private:
    friend class test::RecordingTestSeam;

    // The steps of a start.
    bool hasRoomForRecording(const QString& folder);
    QCoro::Task<bool> askRecordingConsent(QString requestId);
    // Ends the wait for consent: with the remote side's decision, or with none (time-out).
    void answerRecordingRequest(std::optional<bool> decision);
    QCoro::Task<void> startRecorder(QString folder, QImage frame, QString requestId);
    void startRecordingClock();
    void stopRecordingClock();
    // The notice of a recording file: `message`, the file's path, and a button that shows it.
    void showRecordingNotice(const QString& message, const QUrl& url);

    SessionContext m_session;
    Hooks m_hooks;
    QString m_activeRecordingRequestId;
    QString m_recordingRequestId;
    std::optional<bool> m_recordingDecision;
    std::optional<OneShot<bool>> m_recordingAnswered; // the wait for consent, while it runs
    bool m_recordingCancelledByViewer = false;
    std::shared_ptr<SessionVideoRecorder> m_videoRecorder;
    std::unique_ptr<ClockTimer> m_recordingClock;
};

} // namespace parlor
