#pragma once

#include "audio/VoiceCallController.h"
#include "connection/SessionTransportPreference.h"
#include "core/Clock.h"
#include "direct/DirectVideoFrameDelivery.h"
#include "model/ChatController.h"
#include "model/ClipboardController.h"
#include "model/DrawingController.h"
#include "model/ErrorReportController.h"
#include "model/FileTransferController.h"
#include "model/InputController.h"
#include "model/ModelAlerts.h"
#include "model/MonitorsController.h"
#include "model/ObservableProperty.h"
#include "model/OneShot.h"
#include "model/PowerController.h"
#include "model/RecordingController.h"
#include "model/RemoteFilesController.h"
#include "model/SessionController.h"
#include "model/SignInController.h"
#include "model/SystemAudioController.h"
#include "model/SystemInfoController.h"
#include "model/TaskCancellation.h"
#include "model/ViewerModelServices.h"
#include "model/WindowLayout.h"
#include "model/WindowLayoutController.h"
#include "protocol/CursorPayloads.h"
#include "protocol/DrawingPayload.h"
#include "protocol/DrawingStroke.h"
#include "protocol/FileBrowserPayload.h"
#include "protocol/ParlorMessage.h"
#include "protocol/ScreenInfoPayload.h"
#include "protocol/SessionChatMessage.h"
#include "protocol/SystemAudioQuality.h"
#include "protocol/SystemInfoPayload.h"

#include <QCoroTask>
#include <QDateTime>
#include <QHash>
#include <QImage>
#include <QObject>
#include <QPointF>
#include <QPointer>
#include <QRect>
#include <QSet>
#include <QString>
#include <QUrl>
#include <QVariant>

#include <map>
#include <memory>
#include <optional>

namespace parlor
{

class ChatController;
class DrawingController;
class ConnectionAlertPlayer;
class CursorImageDecoder;
class DetachedMonitorWindow;
class FrameMailbox;
class Pasteboard;
struct FileBatch;
struct InputPayload;
class H264VideoDecoder;
class MacFileTransferEngine;
class SessionVideoRecorder;
class ViewerConnection;
struct ClipboardPayload;
struct ChatMessagePayload;
struct VideoStatsPayload;

// The one model of the program: everything the screens show, on the main thread, and the owner of
// the session. Screens read its properties and those of its controllers (`session`, `chat`,
// `drawing`, ...) and call their invokable operations; operations that wait for the network start
// a task and return at once (their awaitable forms end in "Task"). The model's own part is split
// by subject across the files of this folder (README.md).
class ViewerModel final : public QObject
{
    Q_OBJECT
    Q_MOC_INCLUDE("video/FrameMailbox.h")

    // A sign-in or a connect is running (the sign-in form and the join controls wait for it).
    PARLOR_OBSERVABLE_READONLY(bool, isBusy, setIsBusy) = false;

    // Remote screen and video.
    PARLOR_MODEL_STATE(qint64, receivedVideoPacketCount, setReceivedVideoPacketCount) = 0;
    // The remote screen's frames go from the decoder (or the direct track) to a mailbox that the
    // screen reads on the render thread; the model hears only events. `remoteFrame` changes its
    // notification with the frame's size (a first frame, a new size, none), not with each frame.
    Q_PROPERTY(parlor::FrameMailbox* frameMailbox READ frameMailbox CONSTANT)
    Q_PROPERTY(QRect mainFrameRect READ mainFrameRect NOTIFY mainRemoteFrameChanged)
    PARLOR_OBSERVABLE_READONLY(QImage, remoteCursorImage, setRemoteCursorImage);
    PARLOR_MODEL_STATE(std::optional<CursorPositionPayload>, remoteCursorPosition, setRemoteCursorPosition);
    PARLOR_OBSERVABLE_READONLY(QPointF, remoteCursorHotspot, setRemoteCursorHotspot);

    // Alerts and the error report.
    PARLOR_OBSERVABLE(bool, showsReportAccepted, setShowsReportAccepted) = false;
    PARLOR_OBSERVABLE_READONLY(QString, reportAcceptedMessage, setReportAcceptedMessage);
    Q_PROPERTY(parlor::ModelAlerts* alerts READ alerts CONSTANT)

    // The remote computer's platform.
    PARLOR_OBSERVABLE_READONLY(QString, remotePlatform, setRemotePlatform);

    // Controllers by subject.
    Q_PROPERTY(parlor::SignInController* signIn READ signIn CONSTANT)
    Q_PROPERTY(parlor::SessionController* session READ session CONSTANT)
    Q_PROPERTY(parlor::ChatController* chat READ chat CONSTANT)
    Q_PROPERTY(parlor::DrawingController* drawing READ drawing CONSTANT)
    Q_PROPERTY(parlor::ClipboardController* clipboard READ clipboard CONSTANT)
    Q_PROPERTY(parlor::RecordingController* recording READ recording CONSTANT)
    Q_PROPERTY(parlor::WindowLayoutController* windowLayout READ windowLayout CONSTANT)
    Q_PROPERTY(parlor::InputController* input READ input CONSTANT)
    Q_PROPERTY(parlor::RemoteFilesController* remoteFiles READ remoteFiles CONSTANT)
    Q_PROPERTY(parlor::SystemInfoController* systemInformation READ systemInformation CONSTANT)
    Q_PROPERTY(parlor::ErrorReportController* errorReport READ errorReport CONSTANT)
    Q_PROPERTY(parlor::PowerController* power READ power CONSTANT)
    Q_PROPERTY(parlor::SystemAudioController* systemAudio READ systemAudio CONSTANT)
    Q_PROPERTY(parlor::FileTransferController* fileTransfer READ fileTransfer CONSTANT)
    Q_PROPERTY(parlor::MonitorsController* monitors READ monitors CONSTANT)
    Q_PROPERTY(QString remoteDisplayName READ remoteDisplayName NOTIFY remoteDisplayNameChanged)

    // Voice.
    Q_PROPERTY(
        parlor::VoiceCallController* currentVoiceCall READ currentVoiceCall NOTIFY currentVoiceCallChanged)
    Q_PROPERTY(QString voiceCallButtonTitle READ voiceCallButtonTitle NOTIFY voiceCallButtonTitleChanged)

public:
    explicit ViewerModel(ViewerModelServices services = {}, QObject* parent = nullptr);
    ~ViewerModel() override;

    // --- settings keys and fixed values --------------------------------------------------------
    // Without a new frame for this long during support, the status line says the picture waits.
    static constexpr double pictureWaitSeconds = 2.0;
    // How long a status that tells what happened (a failure, the end of a call, a refusal) stays
    // before the arriving picture's routine "showing the remote screen" may replace it.
    static constexpr double statusReadSeconds = SessionController::statusReadSeconds;
    static constexpr const char* settingsOrganization = "Parlorvine";
    static constexpr const char* settingsApplication = "ParlorvineZazEzerid";
    static constexpr const char* listenSystemAudioKey = "ParlorvineZazEzerid.ListenSystemAudioByDefault";
    static constexpr const char* systemAudioQualityKey = "ParlorvineZazEzerid.SystemAudioQuality";
    static constexpr const char* bidirectionalClipboardKey
        = "ParlorvineZazEzerid.BidirectionalClipboardEnabled";
    static constexpr const char* deviceIdKey = "ParlorvineZazEzerid.DeviceID";
    static constexpr const char* viewerLanguageKey = "Parlorvine.ViewerLanguage";

    // The server's status codes; each maps to the key "status." + code.
    static const QStringList& serverStatusCodes();

    // --- plain accessors ------------------------------------------------------------------------
    const QString& deviceID() const { return m_deviceID; }
    QImage remoteFrame() const;
    void setRemoteFrame(const QImage& image);
    QImage mainRemoteFrame() const;
    // The part of the frame the main view shows: the primary monitor while others are detached,
    // else empty (the whole frame).
    QRect mainFrameRect() const;
    FrameMailbox* frameMailbox() const { return m_frameMailbox; }
    SessionTransportPreference transportPreference() const { return m_transportPreference; }
    QString transportPreferenceRaw() const { return raw(m_transportPreference); }
    void setTransportPreference(SessionTransportPreference preference);
    ModelAlerts* alerts() const { return m_alerts; }
    SignInController* signIn() const { return m_signIn; }
    SessionController* session() const { return m_session; }
    ChatController* chat() const { return m_chat; }
    DrawingController* drawing() const { return m_drawing; }
    ClipboardController* clipboard() const { return m_clipboard; }
    RecordingController* recording() const { return m_recording; }
    WindowLayoutController* windowLayout() const { return m_windowLayout; }
    InputController* input() const { return m_input; }
    RemoteFilesController* remoteFiles() const { return m_remoteFiles; }
    SystemInfoController* systemInformation() const { return m_systemInformation; }
    ErrorReportController* errorReport() const { return m_errorReport; }
    PowerController* power() const { return m_power; }
    SystemAudioController* systemAudio() const { return m_systemAudio; }
    FileTransferController* fileTransfer() const { return m_fileTransfer; }
    MonitorsController* monitors() const { return m_monitors; }
    VoiceCallController* currentVoiceCall() const { return m_currentVoiceCall; }
    const QString& remoteMachineName() const { return m_remoteMachineName; }
    void setRemoteMachineName(const QString& name);
    double desktopTransitionRecoveryUntil() const { return m_desktopTransitionRecoveryUntil; }
    bool isReconnectTaskRunning() const { return m_reconnectTask != nullptr; }
    // Whether a "cursor_shape" image is still being decoded (it is applied once it is).
    bool isDecodingCursorImage() const;
    ViewerConnection& connection() const { return *m_connection; }
    ConnectionAlertPlayer& connectionAlertPlayer() const { return *m_connectionAlertPlayer; }
    Clock& clock() const { return m_clock; }

    // Video statistics window (plain state, for the statistics line and the tests that read it).
    struct VideoStatistics {
        double startedAt = 0;
        qint64 displayedFrames = 0;
        qint64 lastVideoPacketBytes = 0;
        qint64 receivedStandardVideoFrameCount = 0;
        double directApplyTotalMs = 0;
        double directApplyMaxMs = 0;
        double directConversionTotalMs = 0;
        qint64 directDeliveryCount = 0;
        qint32 lastDirectRtpTimestamp = 0;
    };
    const VideoStatistics& videoStatistics() const { return m_videoStats; }

    // --- localisation -----------------------------------------------------------------------
    // The text of `key` in the chosen language's table; the default (else the key itself) when
    // the table has none.
    Q_INVOKABLE QString localized(const QString& key) const;
    QString localized(const QString& key, const QString& defaultText, const QString& language = {}) const;
    // The text of a format key with its placeholders (%@, %ld, %d, ...) filled in order.
    QString localizedFormat(const QString& key, const QVariantList& arguments) const;
    // A server status: the code's text when the code is known, else the fallback's text when the
    // server gave no text, else the server's text (re-localised when it is a status text of the
    // other language).
    QString localizedStatus(const std::optional<QString>& statusCode, const std::optional<QString>& text,
        const QString& fallbackKey) const;
    QString currentViewerLanguage() const;

    // --- connect ------------------------------------------------------------------------------
    Q_INVOKABLE void connectToSession(bool resume);
    QCoro::Task<void> connectToSessionTask(bool resume);

    // --- teardown, leave and end ------------------------------------------------------------
    Q_INVOKABLE void confirmEndSession(bool quitting);
    // The system asks the program to end (a logout, `kill`) and nobody is there to answer a
    // question: a held session is left as closing the window leaves it (the leave, a running
    // recording saved), then the program quits.
    void leaveAndQuit();
    Q_INVOKABLE void endSession(bool skipRecordingMessages);
    QCoro::Task<void> endSessionTask(bool skipRecordingMessages);
    QCoro::Task<void> endSessionForEveryoneTask(bool removeClient, bool quitting);
    QCoro::Task<void> leaveSessionTask(bool quitting);
    void finishClientRemovalWait(std::optional<quint64> waiterId, bool accepted);
    // The last words of a leave (or of an end for everyone), a moment for them to reach the
    // server, and the teardown; `failureEvent` names a send that failed in the log. True when the
    // last words went out; with no socket open they cannot, and the teardown does not wait for one.
    QCoro::Task<bool> announceEndAndTearDown(bool leaveOnly, QString failureEvent);

    // A status the technician must be able to read: routine statuses (the picture's, the
    // connection's) wait behind it for `statusReadSeconds` (anything else said meanwhile replaces it).
    void showLastingStatus(const QString& text);

    // --- alerts, joining --------------------------------------------------------
    QCoro::Task<bool> presentModalAlert(ModelAlert alert);
    Q_INVOKABLE void promptForSessionCode();
    void joinSessionWithCode(const ModelAlertAnswer& answer);

    // --- handlers behind the connection's callbacks ----------------------------------------------
    void handleSessionMessage(const ParlorMessage& message);
    void handleVideoPacket(const QByteArray& frame);
    void handleDirectVideoFrame(const DirectVideoFrameDelivery& delivery);
    void handleDirectConnectionChange(bool direct);
    void handleConnectionClosed(const QString& displayText);
    // The status of a held session while it reconnects: why the server is out of reach when an
    // attempt said so, else the text of `activeKey` during support (the resume text without it).
    void showReconnectStatus(const QString& activeKey);
    void scheduleDesktopTransitionReconnect();

    // --- remote frame ---------------------------------------------------------------------------
    H264VideoDecoder& videoDecoder();

    // --- the remote computer's name ------------------------------------------------------------
    QString remoteDisplayName() const;

    // --- toolbar --------------------------------------------------------------------------------
    Q_INVOKABLE void openNewConnectionWindow();
    QString voiceCallButtonTitle() const;

    // --- clipboard and voice --------------------------------------------------------------------
    VoiceCallController& voiceCall();
    // A "clipboard" message: a chat line or receipt for the chat, anything else for the
    // clipboard.
    void handleClipboardPayload(const std::optional<ClipboardPayload>& payload);

    // A new request id: a random UUID's 32 hexadecimal digits, lower case, without hyphens.
    static QString newRequestId();

    // --- language --------------------------------------------------------------------
    // A shown text (the status line) in the language chosen now, or the text as it is.
    QString relocalizeDisplayedText(const QString& text) const;
    // The status line in the language chosen now (after a change of language).
    void relocalizeStatusText();

Q_SIGNALS:
    void remoteFrameChanged();
    void mainRemoteFrameChanged();
    void transportPreferenceChanged();
    void remoteDisplayNameChanged();
    void currentVoiceCallChanged();
    void voiceCallButtonTitleChanged();
    // The application asked to quit (after a leave or end, or closing without a session).
    void terminateRequested();
    // The statistics line of one video window was written (for the screens' diagnostics view).
    void videoStatisticsSent(const QString& line);

private:
    friend class SessionContext;

    void connectDerivedSignals();
    QString settingsString(const char* key) const;
    bool settingsBool(const char* key, bool fallback) const;
    void writeSetting(const char* key, const QVariant& value);
    bool hasSixCharacterCode() const { return m_session->hasSixCharacterCode(); }
    bool featureGateOpen() const { return m_session->isSupportActive() && hasSixCharacterCode(); }

    // Connect and callbacks.
    static QCoro::Task<void> runDesktopTransitionReconnect(
        QPointer<ViewerModel> self, std::shared_ptr<TaskCancellation> cancellation);
    void cancelReconnectTask();

    // Teardown pieces shared with the server's session end.
    void resetVideoStatistics();
    void clearStateOfEndedSession();
    // What stops at once when a session ends, before anything waits: traffic that arrives during
    // the rest of the teardown finds the session disconnected.
    void stopSessionAtOnce();
    // The remote screen's picture, cursor and transfer card gone.
    void clearRemoteScreen();
    // The screens of an ended session: no code, the home layout, the panels of the session shut;
    // the drawing and the remote computer's name, platform and screens kept for the next support
    // to clear unless `forgetRemoteComputer`.
    void showSessionEnded(bool forgetRemoteComputer);
    // False when an end is already running or there is no session to end.
    bool beginEndingSession();
    // The last words, the teardown, and the quit when asked; the end is over.
    QCoro::Task<void> finishEndingSession(bool leaveOnly, QString failureEvent, bool quitting);

    // Dispatch handlers.
    void handleErrorReportAccepted(const ParlorMessage& message);
    void handleScreenInfo(const ParlorMessage& message);
    void handleCursorShape(const ParlorMessage& message);
    void handleSupportStarted(const ParlorMessage& message);
    void handleRejection(const ParlorMessage& message);
    void handleServerSessionEnd(const ParlorMessage& message);

    // Video.
    void wireRemoteFrame();
    void handleFramesArrived(int count);
    void watchForFrames(double seconds);
    void showPictureWaiting();
    void logVideoStatistics(int frames);
    // The decoder's picture cannot go on without a key frame: the agent is asked for one.
    void requestDecoderKeyFrame(const QString& reason);
    void feedRecordingFrom(const std::shared_ptr<SessionVideoRecorder>& recorder);

    // A pause of the model's own tasks; it ends early (and the task finds the model gone) when
    // the model is destroyed.
    TaskCancellation::Sleeper pause(double seconds) { return m_lifetime->sleep(m_clock, seconds); }

    ViewerModelServices m_services;
    Clock& m_clock;
    std::shared_ptr<TaskCancellation> m_lifetime = TaskCancellation::create();

    QString m_deviceID;
    SessionTransportPreference m_transportPreference = SessionTransportPreference::automatic;
    FrameMailbox* m_frameMailbox = nullptr; // child; outlives the decoder, a member
    // Runs out when no frame came for `pictureWaitSeconds` during support.
    std::unique_ptr<ClockTimer> m_frameWatch;
    double m_lastFrameAt = 0;
    // The words "showing the remote screen" as last put on the status line: looking them up
    // reads the settings, too dear for every frame, and the line only needs them again once it
    // says something else (another status, or the same in another language).
    QString m_showingStatusText;
    QString m_remoteMachineName;

    std::unique_ptr<ViewerConnection> m_connection;
    std::unique_ptr<ConnectionAlertPlayer> m_connectionAlertPlayer;
    ModelAlerts* m_alerts = nullptr; // child
    SignInController* m_signIn = nullptr; // child
    SessionController* m_session = nullptr; // child
    ChatController* m_chat = nullptr; // child
    DrawingController* m_drawing = nullptr; // child
    ClipboardController* m_clipboard = nullptr; // child
    RecordingController* m_recording = nullptr; // child
    WindowLayoutController* m_windowLayout = nullptr; // child
    InputController* m_input = nullptr; // child
    RemoteFilesController* m_remoteFiles = nullptr; // child
    SystemInfoController* m_systemInformation = nullptr; // child
    ErrorReportController* m_errorReport = nullptr; // child
    PowerController* m_power = nullptr; // child
    SystemAudioController* m_systemAudio = nullptr; // child
    FileTransferController* m_fileTransfer = nullptr; // child
    MonitorsController* m_monitors = nullptr; // child
    VoiceCallController* m_currentVoiceCall = nullptr; // child, created on first use

    // Session state that nobody observes.
    double m_desktopTransitionRecoveryUntil = 0;
    std::shared_ptr<TaskCancellation> m_reconnectTask; // the running reconnect task, if any
    // The held session's socket was lost then, and no socket has opened since.
    std::optional<QDateTime> m_connectionLostAt;
    // Why the last attempt could not reach the server; empty while nothing says it cannot.
    QString m_unreachableReason;
    // Raised by every connect and by everything that ends a connect (a lost socket, a teardown,
    // the server's session end): a connect that returns under another value no longer speaks
    // for the socket.
    quint64 m_connectGeneration = 0;
    VideoStatistics m_videoStats;
    std::unique_ptr<H264VideoDecoder> m_videoDecoder;
    CursorImageDecoder* m_cursorImages = nullptr; // a child: "cursor_shape" pictures, decoded off this thread

    // The server ended the last session and left its drawing and sound in place.
    bool m_hasStateOfEndedSession = false;

    std::optional<OneShot<bool>> m_clientRemovalWaiter;
    // A quit was asked while the session was already ending: the program quits once it has.
    bool m_quitWhenEnded = false;
    quint64 m_clientRemovalWaiterId = 0;
    std::shared_ptr<TaskCancellation> m_clientRemovalTimeout; // the time-out of the pending wait
    quint64 m_nextClientRemovalWaiterId = 0;
};

} // namespace parlor
