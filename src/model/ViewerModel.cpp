/*
 * Assembles the viewer's model: it fills in services the caller left out, builds the controllers
 * and the connection, reads and writes the stored settings, and answers the controllers' questions
 * about the session. Controllers reach shared state through a SessionContext or through hook
 * functions from the constructor, and both look up the model's members at the time of the call. A
 * hook can therefore name a controller that is built later, provided it is not called before that
 * one exists. Signals whose value depends on another object's state are joined in
 * connectDerivedSignals.
 */
#include "model/ViewerModel.h"

#include "audio/AudioModule.h"
#include "audio/SystemAudioPlayer.h"
#include "audio/VoiceCallController.h"
#include "connection/ViewerConnection.h"
#include "core/ParlorError.h"
#include "core/ShownText.h"
#include "diagnostics/ViewerDiagnosticLog.h"
#include "model/ChatController.h"
#include "model/ConnectionAlertPlayer.h"
#include "model/CursorImage.h"
#include "model/DetachedMonitorWindow.h"
#include "model/DetachedTask.h"
#include "model/DrawingController.h"
#include "model/KeyringCredentials.h"
#include "model/Localization.h"
#include "model/MacFileTransferEngine.h"
#include "model/Relocalization.h"
#include "model/RequestId.h"
#include "platform/FileManagerReveal.h"
#include "protocol/JsonCodec.h"
#include "video/H264VideoDecoder.h"
#include "video/SessionVideoRecorder.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QGuiApplication>
#include <QJsonDocument>
#include <QProcess>
#include <QSettings>
#include <QStandardPaths>
#include <QStorageInfo>
#include <QUuid>

namespace parlor
{

namespace
{

// Gives each service tested here its default and keeps what the caller supplied, so a caller can
// replace a single one. The service address, the direct transport factory and the voice-call audio
// get no default and are used later as they came.
ViewerModelServices withDefaults(ViewerModelServices services)
{
    // Only the address is kept, so a clock that the caller passes must outlive the model.
    if (!services.clock)
        services.clock = &Clock::system();
    if (!services.credentials)
        services.credentials = makeKeyringCredentialStore();
    if (!services.revealInFileManager) {
        // Opens the folder (of a file, the folder that holds it): selecting the file inside is
        // up to file managers, which do it each in their own way.
        services.revealInFileManager = [](const QString& path, std::function<void()> couldNotShow) {
            const QFileInfo info(path);
            // The callback is captured by copy, so it is still valid however late the answer
            // comes.
            openFolderWithDefaultHandler(
                info.isDir() ? path : info.absolutePath(), [couldNotShow](bool opened) {
                    if (!opened)
                        couldNotShow();
                });
        };
    }
    if (services.downloadsFolder.isEmpty())
        services.downloadsFolder = QStandardPaths::writableLocation(QStandardPaths::DownloadLocation);
    // The module is looked up when playback is made, so a missing one fails that call and not the
    // construction of the model.
    if (!services.makeSystemAudioPlayback)
        services.makeSystemAudioPlayback = [] {
            // Why it could not be loaded is in the diagnostic log; the user is told in our words.
            const AudioModule* audio = audioModule();
            if (!audio)
                throw ParlorError(QString::fromLatin1(audioUnavailableKey));
            return audio->makeSystemAudioPlayer();
        };
    if (!services.makeDetachedMonitorWindow) {
        services.makeDetachedMonitorWindow = [](const MonitorInfoPayload& monitor, bool maximize) {
            return std::make_unique<DetachedMonitorWindow>(monitor, maximize);
        };
    }
    if (!services.makeChimeSound)
        services.makeChimeSound = [] { return ConnectionAlertPlayer::loadBundledSound(); };
    if (!services.isApplicationActive) {
        // Without a QGuiApplication there is no application state to ask, and the program counts
        // as active.
        services.isApplicationActive = [] {
            return !qobject_cast<QGuiApplication*>(QCoreApplication::instance())
                || QGuiApplication::applicationState() == Qt::ApplicationActive;
        };
    }
    if (services.moviesFolder.isEmpty())
        services.moviesFolder = QStandardPaths::writableLocation(QStandardPaths::MoviesLocation);
    if (!services.availableCapacity) {
        services.availableCapacity = [](const QString& folder) -> std::optional<qint64> {
            // There are three outcomes for a caller to handle: an invalid volume throws, one that
            // is valid but not ready gives nullopt for an unknown size, and otherwise the result
            // is the bytes this user may still write.
            const QStorageInfo storage(folder);
            if (!storage.isValid())
                throw ParlorError(
                    QStringLiteral("recording.folder_failed"), QStringLiteral("volume not readable"));
            if (!storage.isReady())
                return std::nullopt;
            return storage.bytesAvailable();
        };
    }
    if (!services.startDetachedProcess) {
        services.startDetachedProcess = [](const QString& program, const QStringList& arguments,
                                            const QString& workingDirectory, QString* error) {
            // The static form of startDetached would leave no object to ask for errorString when
            // the start fails.
            QProcess process;
            process.setProgram(program);
            process.setArguments(arguments);
            process.setWorkingDirectory(workingDirectory);
            if (process.startDetached())
                return true;
            if (error)
                *error = process.errorString();
            return false;
        };
    }
    // Asked at the call and not now, because applicationFilePath needs an existing application
    // object.
    if (!services.applicationExecutable)
        services.applicationExecutable = [] { return QCoreApplication::applicationFilePath(); };
    if (!services.terminate)
        services.terminate = [] { QCoreApplication::quit(); };
    return services;
}

} // namespace

// The clock is taken from the completed services, so withDefaults has to run first: the pointer
// the caller passed may be null.
ViewerModel::ViewerModel(ViewerModelServices services, QObject* parent)
    : QObject(parent)
    , m_services(withDefaults(std::move(services)))
    , m_clock(*m_services.clock)
{
    // The session controller is made on the next line; the lambda reads m_session only when
    // called, so no text may be reported before then.
    m_alerts = new ModelAlerts([this](const QString& text) { m_session->setStatusText(text); }, this);
    m_session = new SessionController(SessionContext(*this), this);
    SignInController::Hooks signInHooks;
    signInHooks.isBusy = [this] { return m_isBusy; };
    signInHooks.setBusy = [this](bool busy) { setIsBusy(busy); };
    // The window layout is built further down, so sign-in must not ask for it while it is being
    // constructed.
    signInHooks.applyMainWindowLayout = [this] { m_windowLayout->applyMainWindowLayout(); };
    signInHooks.connectToSession = [this] { return connectToSessionTask(false); };
    m_signIn = new SignInController(SessionContext(*this), std::move(signInHooks), this);
    m_chat = new ChatController(SessionContext(*this), this);
    m_remoteFiles = new RemoteFilesController(SessionContext(*this), this);
    m_systemInformation = new SystemInfoController(SessionContext(*this), this);
    m_errorReport = new ErrorReportController(SessionContext(*this), this);
    m_fileTransfer = new FileTransferController(SessionContext(*this), this);
    connect(m_fileTransfer, &FileTransferController::incomingFileEnded, m_remoteFiles,
        &RemoteFilesController::downloadEnded);
    RecordingController::Hooks recordingHooks;
    recordingHooks.currentFrame = [this] { return remoteFrame(); };
    recordingHooks.feedRecorder
        = [this](const std::shared_ptr<SessionVideoRecorder>& recorder) { feedRecordingFrom(recorder); };
    m_recording = new RecordingController(SessionContext(*this), std::move(recordingHooks), this);
    m_monitors = new MonitorsController(SessionContext(*this), this);
    m_drawing = new DrawingController(
        SessionContext(*this),
        [this](
            double x, double y, std::optional<qint64> on) { return m_monitors->monitorLocation(x, y, on); },
        this);
    m_windowLayout = new WindowLayoutController(SessionContext(*this), this);
    m_cursorImages
        = new CursorImageDecoder([this](const QImage& image) { setRemoteCursorImage(image); }, this);
    InputController::Hooks inputHooks;
    inputHooks.screenInfo = [this] { return m_monitors->drawingScreenInfo(); };
    // The deadline is in uptime seconds and is itself outside the transition: with a deadline of
    // 112, an uptime of 111.9 is inside and 112 is not. The teardown sets it to 0, which ends a
    // transition at once.
    inputHooks.isInDesktopTransition
        = [this] { return m_clock.uptimeSeconds() < m_desktopTransitionRecoveryUntil; };
    m_input = new InputController(SessionContext(*this), std::move(inputHooks), this);
    PowerController::Hooks powerHooks;
    // The power controller reads and writes the same deadline that the input hook above tests, so
    // a change made there shows in the input controller's next question.
    powerHooks.desktopTransitionRecoveryUntil = [this] { return m_desktopTransitionRecoveryUntil; };
    powerHooks.setDesktopTransitionRecoveryUntil
        = [this](double until) { m_desktopTransitionRecoveryUntil = until; };
    powerHooks.scheduleDesktopTransitionReconnect = [this] { scheduleDesktopTransitionReconnect(); };
    m_power = new PowerController(SessionContext(*this), std::move(powerHooks), this);
    // Needs the sign-in, session, monitors and chat controllers, which exist by now. The audio and
    // clipboard controllers do not yet, so a connection to either could not be made in there.
    connectDerivedSignals();

    SystemAudioController::Settings audioSettings;
    audioSettings.listenByDefault = settingsBool(listenSystemAudioKey, false);
    // When the stored text yields no quality, value_or makes it automatic.
    audioSettings.quality = systemAudioQualityFromRaw(settingsString(systemAudioQualityKey))
                                .value_or(SystemAudioQuality::automatic);
    audioSettings.storeListenByDefault = [this](bool listen) { writeSetting(listenSystemAudioKey, listen); };
    audioSettings.storeQuality
        = [this](SystemAudioQuality quality) { writeSetting(systemAudioQualityKey, QString(raw(quality))); };
    m_systemAudio = new SystemAudioController(SessionContext(*this), std::move(audioSettings), this);
    // Without a stored choice the clipboard setting starts as on, while listening to the system
    // audio above starts as off.
    m_clipboard = new ClipboardController(
        SessionContext(*this), settingsBool(bidirectionalClipboardKey, true),
        [this](bool enabled) { writeSetting(bidirectionalClipboardKey, enabled); }, this);

    ViewerConnection::Options connectionOptions;
    connectionOptions.baseUrl = m_services.serviceUrl;
    connectionOptions.clock = &m_clock;
    connectionOptions.lookup
        = [](const QString& key, const QString& language) { return Localization::text(key, {}, language); };
    connectionOptions.directTransportFactory = m_services.directTransportFactory;
    // SessionContext::connection dereferences this pointer, so the controllers built above must
    // not use the connection in their constructors.
    m_connection = std::make_unique<ViewerConnection>(std::move(connectionOptions));

    m_videoStats.startedAt = m_clock.uptimeSeconds();
    wireRemoteFrame();
    // The chime is made once, here. Whether the application is active is handed over as a
    // function, so the answer can change while the program runs.
    m_connectionAlertPlayer = std::make_unique<ConnectionAlertPlayer>(
        m_clock, m_services.makeChimeSound(), m_services.isApplicationActive);

    m_deviceID = settingsString(deviceIdKey);
    // The id is made once and read back on later runs, so it stays the same as long as the
    // settings do. Without braces it has 32 hexadecimal digits and 4 hyphens, 36 characters, in
    // capitals.
    if (m_deviceID.isEmpty()) {
        m_deviceID = QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
        writeSetting(deviceIdKey, m_deviceID);
    }

    // Comes last, when the window layout and the connection that the sign-in hooks lead to have
    // been built.
    m_signIn->loadStoredCredentials();
}

ViewerModel::~ViewerModel()
{
    // Long-running tasks end at their next step instead of waiting out their sleep.
    m_lifetime->cancel();
    // Null unless a client removal is being waited for; cancelling wakes that wait of up to six
    // seconds.
    if (m_clientRemovalTimeout)
        m_clientRemovalTimeout->cancel();
    cancelReconnectTask();
    // The controllers are child objects, which QObject deletes only after this body, so the
    // clipboard controller can still be called.
    m_clipboard->stopClipboardMonitor();
}

void ViewerModel::connectDerivedSignals()
{
    // Whether sign-in is possible also depends on the model's busy state, so a change of the one
    // is announced as a change of the other.
    connect(this, &ViewerModel::isBusyChanged, m_signIn, &SignInController::canLoginChanged);
    connect(this, &ViewerModel::remoteFrameChanged, this, &ViewerModel::mainRemoteFrameChanged);
    for (auto changed :
        { &MonitorsController::detachedMonitorCountChanged, &MonitorsController::drawingScreenInfoChanged })
        connect(m_monitors, changed, this, &ViewerModel::mainRemoteFrameChanged);
    connect(m_session, &SessionController::sessionCodeChanged, this, &ViewerModel::remoteDisplayNameChanged);
    connect(this, &ViewerModel::currentVoiceCallChanged, this, &ViewerModel::voiceCallButtonTitleChanged);
    // The chat is the context object, so the connection ends with it. Only the change to inactive
    // has an effect; the start of support passes through.
    connect(m_session, &SessionController::isSupportActiveChanged, m_chat, [this] {
        if (!m_session->isSupportActive())
            m_chat->abandonWaitingLines();
    });
}

// --- settings ------------------------------------------------------------------------------

QString ViewerModel::settingsString(const char* key) const
{
    const QSettings settings(
        QString::fromLatin1(settingsOrganization), QString::fromLatin1(settingsApplication));
    const QVariant value = settings.value(QString::fromLatin1(key));
    // An absent key gives an invalid value, which is not a string and comes back empty, so a
    // caller cannot tell it from a stored empty text.
    return value.typeId() == QMetaType::QString ? value.toString() : QString();
}

bool ViewerModel::settingsBool(const char* key, bool fallback) const
{
    const QSettings settings(
        QString::fromLatin1(settingsOrganization), QString::fromLatin1(settingsApplication));
    const QVariant value = settings.value(QString::fromLatin1(key));
    if (value.typeId() == QMetaType::Bool)
        return value.toBool();
    // The INI files of Linux keep every value as text; only the two texts that a stored Boolean
    // becomes count as one.
    if (value.typeId() == QMetaType::QString) {
        if (value.toString() == u"true")
            return true;
        if (value.toString() == u"false")
            return false;
    }
    // An absent key ends here, and so does any other text, such as 1 or TRUE: the comparison above
    // is exact.
    return fallback;
}

void ViewerModel::writeSetting(const char* key, const QVariant& value)
{
    QSettings settings(QString::fromLatin1(settingsOrganization), QString::fromLatin1(settingsApplication));
    const QString name = QString::fromLatin1(key);
    // A write syncs the file to the disk as `settings` goes, on the main thread: milliseconds on
    // a busy disk, and every support start sets the listening default again while the agent
    // waits for the answer to its key. A value the file already holds as it is stays as it is.
    const QVariant stored = settings.value(name);
    // Covers a file that keeps values as text: a Boolean false is equal to the stored text false
    // and is not written again. With no stored value the type is invalid, the test fails and the
    // value is written.
    const bool textOfValue = (value.typeId() == QMetaType::Bool || value.typeId() == QMetaType::QString)
        && stored.typeId() == QMetaType::QString && stored.toString() == value.toString();
    // The types are compared as well, because QVariant counts an int 1 and a double 1.0 as equal.
    if (textOfValue || (stored.typeId() == value.typeId() && stored == value))
        return;
    settings.setValue(name, value);
}

QString ViewerModel::currentViewerLanguage() const
{
    return Localization::currentViewerLanguage();
}

QString ViewerModel::localized(const QString& key) const
{
    return Localization::text(key);
}

QString ViewerModel::localized(const QString& key, const QString& defaultText, const QString& language) const
{
    return Localization::text(key, defaultText, language);
}

QString ViewerModel::localizedFormat(const QString& key, const QVariantList& arguments) const
{
    return Localization::format(Localization::text(key), arguments);
}

QString ViewerModel::localizedStatus(const std::optional<QString>& statusCode,
    const std::optional<QString>& text, const QString& fallbackKey) const
{
    // The bound is put on the finished sentence, whichever source the lookup took it from, since
    // the text handed in may be far longer than the status row can show.
    return boundedDisplayText(Localization::serverStatus(statusCode, text, fallbackKey, serverStatusCodes()),
        maximumServiceSentenceCharacters);
}

QString ViewerModel::relocalizeDisplayedText(const QString& text) const
{
    return relocalizedText(text);
}

void ViewerModel::relocalizeStatusText()
{
    m_showingStatusText.clear();
    m_session->setStatusText(relocalizeDisplayedText(m_session->statusText()));
}

void ViewerModel::setTransportPreference(SessionTransportPreference preference)
{
    // Setting the same preference again, as a teardown does when it is already automatic, sends no
    // signal.
    if (m_transportPreference == preference)
        return;
    m_transportPreference = preference;
    Q_EMIT transportPreferenceChanged();
}

void ViewerModel::setRemoteMachineName(const QString& offered)
{
    // The agent's word, shown in the session's title and the chat's.
    const QString name = boundedDisplayText(offered, maximumOneLineNameCharacters);
    // Compared after bounding: two offers that shorten to the same text count as one name and send
    // no signal.
    if (m_remoteMachineName == name)
        return;
    m_remoteMachineName = name;
    Q_EMIT remoteDisplayNameChanged();
}

const QStringList& ViewerModel::serverStatusCodes()
{
    // Built on the first call and shared after that, so the returned reference stays valid while
    // the program runs. localizedStatus hands the list to the lookup together with the code that
    // arrived.
    static const QStringList codes { QStringLiteral("remote_pc_reconnecting"),
        QStringLiteral("remote_pc_reconnect_expired"), QStringLiteral("viewer_forced_logout"),
        QStringLiteral("client_removal_not_approved"), QStringLiteral("client_removal_service_failed"),
        QStringLiteral("client_removal_not_ready"), QStringLiteral("safe_mode_restart_denied"),
        QStringLiteral("power_restarting"), QStringLiteral("power_safe_mode_restart_preparing"),
        QStringLiteral("power_shutdown_keep"), QStringLiteral("power_shutting_down"),
        QStringLiteral("power_command_failed"), QStringLiteral("remote_pc_connected"),
        QStringLiteral("participant_joined"), QStringLiteral("support_started"),
        QStringLiteral("waiting_session_restored"), QStringLiteral("remote_pc_server_reconnecting"),
        QStringLiteral("support_code_created"), QStringLiteral("support_code_rate_limited"),
        QStringLiteral("invalid_support_code"), QStringLiteral("support_code_already_used"),
        QStringLiteral("agent_reconnected"), QStringLiteral("participant_rate_limited"),
        QStringLiteral("participant_session_missing"), QStringLiteral("participant_request_failed"),
        QStringLiteral("participant_waiting_approval"), QStringLiteral("participant_rejected"),
        QStringLiteral("participant_rekey_failed"), QStringLiteral("previous_session_missing"),
        QStringLiteral("reconnect_rekey_failed"), QStringLiteral("primary_viewer_required"),
        QStringLiteral("active_viewer_required"), QStringLiteral("viewer_disconnected"),
        QStringLiteral("remote_support_ended"), QStringLiteral("support_code_expired") };
    return codes;
}

QString ViewerModel::newRequestId()
{
    // The namespace is needed: the bare name would find this member function first, and it would
    // call itself without end.
    return parlor::newRequestId();
}

// --- voice-call controller -----------------------------------------------------------------

VoiceCallController& ViewerModel::voiceCall()
{
    // The controller is created on first use and kept for later calls, so even a teardown that
    // only wants to end a call may create it.
    if (m_currentVoiceCall)
        return *m_currentVoiceCall;
    // The controller is a child and is deleted inside QObject's destructor, when the model's own
    // members are already gone. By then this pointer reads null, so a callback made that late
    // stops at its test instead of touching them.
    const QPointer<ViewerModel> self(this);
    VoiceCallController::Callbacks callbacks;
    callbacks.text = [](const QString& key) {
        // Holds nothing: the lookup reads only the tables and the language setting.
        return Localization::text(key);
    };
    callbacks.available = [self] {
        return self && self->m_session->isSupportActive() && !self->m_session->joinedAsParticipant();
    };
    callbacks.send = [self](const VoiceCallPayload& payload) {
        if (!self)
            return;
        // Code and name are copied before the task starts, so a step goes out under the session it
        // belongs to even if the teardown empties the code meanwhile.
        const QString code = self->m_session->sessionCode();
        const QString viewerName = self->m_signIn->viewerID();
        startDetached<ViewerModel>(
            self, [code, viewerName, payload](QPointer<ViewerModel> model) -> QCoro::Task<void> {
                try {
                    co_await model->m_connection->sendVoiceCall(code, viewerName, payload);
                } catch (const std::exception&) {
                    // The call keeps its own time-outs; a lost step is not worth a message.
                }
            });
    };
    callbacks.status = [self](const QString& text) {
        // The panel closes as the call ends: the status row is where its last word is read.
        if (self)
            self->showLastingStatus(text);
    };
    m_currentVoiceCall = new VoiceCallController(
        std::move(callbacks), *m_services.clock, m_services.makeVoiceCallAudio, this);
    // The button title depends on the call's state, so each state change announces it; the first
    // creation is announced by the signal below.
    connect(m_currentVoiceCall, &VoiceCallController::stateChanged, this,
        &ViewerModel::voiceCallButtonTitleChanged);
    // Sent only after the member is set, because connectDerivedSignals passes it on to the button
    // title, which reads that member.
    Q_EMIT currentVoiceCallChanged();
    return *m_currentVoiceCall;
}

// --- the controllers' view of the session ---------------------------------------------------

ViewerConnection& SessionContext::connection() const
{
    // Valid only once the model's constructor has created the connection; before that the pointer
    // is null.
    return *m_model.m_connection;
}

Clock& SessionContext::clock() const
{
    return m_model.m_clock;
}

ModelAlerts& SessionContext::alerts() const
{
    return *m_model.m_alerts;
}

const ViewerModelServices& SessionContext::services() const
{
    return m_model.m_services;
}

QString SessionContext::sessionCode() const
{
    // Read anew at each call. A task that waits should copy the code first, since the teardown
    // sets it to empty.
    return m_model.m_session->sessionCode();
}

QString SessionContext::viewerName() const
{
    return m_model.m_signIn->viewerID();
}

QString SessionContext::deviceID() const
{
    return m_model.m_deviceID;
}

QString SessionContext::remoteMachineName() const
{
    return m_model.m_remoteMachineName;
}

bool SessionContext::isAuthenticated() const
{
    return m_model.m_signIn->isAuthenticated();
}

bool SessionContext::isSupportActive() const
{
    return m_model.m_session->isSupportActive();
}

bool SessionContext::isSessionConnected() const
{
    return m_model.m_session->isSessionConnected();
}

bool SessionContext::featureGateOpen() const
{
    return m_model.featureGateOpen();
}

QString SessionContext::remoteDisplayName() const
{
    return m_model.remoteDisplayName();
}

void SessionContext::showStatus(const QString& text) const
{
    // Goes through the model's showLastingStatus, while setStatusText below writes straight to the
    // session controller.
    m_model.showLastingStatus(text);
}

void SessionContext::presentError(const std::exception_ptr& error) const
{
    // Takes a failure kept with std::current_exception, so a coroutine can show it after its catch
    // block has ended. The overload below serves an exception still at hand.
    m_model.m_alerts->presentError(error);
}

void SessionContext::presentError(const std::exception& error) const
{
    m_model.m_alerts->presentError(error);
}

void SessionContext::setStatusText(const QString& text) const
{
    m_model.m_session->setStatusText(text);
}

bool SessionContext::hasSixCharacterCode() const
{
    return m_model.hasSixCharacterCode();
}

} // namespace parlor
