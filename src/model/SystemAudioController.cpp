/*
 * Runs listening to the remote sound as three things kept in step: the on/off flag, the local
 * player and the subscription held by the agent. Switching on makes the player first and
 * subscribes after; arriving frames reach the player only while the flag is up. A playback error
 * drops the flag and the player, tells the agent, and is remembered, so that a resume in the same
 * session does not start listening again. Each change to the user's settings goes out through the
 * two store callbacks.
 */
#include "model/SystemAudioController.h"

#include "audio/SystemAudioPlayer.h"
#include "connection/ViewerConnection.h"
#include "core/ParlorError.h"
#include "diagnostics/ViewerDiagnosticLog.h"
#include "model/DetachedTask.h"
#include "model/ErrorDescription.h"
#include "model/Localization.h"
#include "model/ModelAlerts.h"
#include "model/ViewerModelServices.h"
#include "protocol/ParlorMessage.h"

namespace parlor
{

namespace
{

const QString systemAudioTag = QStringLiteral("SYSTEM_AUDIO");

} // namespace

// Both store callbacks must be set: they are called without a check, and an empty std::function
// throws when called.
SystemAudioController::SystemAudioController(SessionContext session, Settings settings, QObject* parent)
    : QObject(parent)
    , m_session(session)
    , m_listenSystemAudioByDefault(settings.listenByDefault)
    , m_systemAudioQuality(settings.quality)
    , m_storeListenByDefault(std::move(settings.storeListenByDefault))
    , m_storeQuality(std::move(settings.storeQuality))
{
}

SystemAudioController::~SystemAudioController() = default;

void SystemAudioController::setListenSystemAudioByDefault(bool listen)
{
    if (m_listenSystemAudioByDefault != listen) {
        m_listenSystemAudioByDefault = listen;
        Q_EMIT listenSystemAudioByDefaultChanged();
    }
    // The signal above is sent on a real change alone, but the value is stored on each call, also
    // when it is the same.
    m_storeListenByDefault(listen);
}

void SystemAudioController::setSystemAudioQualityValue(SystemAudioQuality quality)
{
    if (m_systemAudioQuality == quality)
        return;
    m_systemAudioQuality = quality;
    Q_EMIT systemAudioQualityChanged();
}

void SystemAudioController::setSystemAudioEnabled(bool enabled)
{
    if (!m_session.featureGateOpen())
        return;
    setListenSystemAudioByDefault(enabled);
    setIsSystemAudioEnabledValue(enabled);
    if (enabled) {
        std::unique_ptr<SystemAudioPlayer> playback;
        try {
            // The new player is made before the old one is touched, because creation can throw. In
            // that case the flag goes back to false and no subscription is sent, while the default
            // stored above stays on.
            playback = m_session.services().makeSystemAudioPlayback();
        } catch (const std::exception& error) {
            diagLog(systemAudioTag, QStringLiteral("start_failed error=") + userErrorText(error));
            setIsSystemAudioEnabledValue(false);
            presentPlaybackFailure(error);
            return;
        }
        // A player that could be made ends the remembered failure, so a later resume follows the
        // default again.
        m_playbackFailedInSession = false;
        if (m_systemAudioPlayback)
            m_systemAudioPlayback->stop();
        m_systemAudioPlayback = std::move(playback);
    } else if (m_systemAudioPlayback) {
        m_systemAudioPlayback->stop();
        m_systemAudioPlayback.reset();
    }
    subscribeSystemAudio();
}

void SystemAudioController::setSystemAudioQuality(SystemAudioQuality quality)
{
    setSystemAudioQualityValue(quality);
    m_storeQuality(quality);
    // While listening is off the new quality is only kept and stored; the next switch-on sends it.
    if (m_isSystemAudioEnabled)
        subscribeSystemAudio();
}

void SystemAudioController::setSystemAudioQuality(const QString& rawQuality)
{
    // Text that names no known quality is ignored, leaving the setting and the subscription as
    // they were.
    if (const std::optional<SystemAudioQuality> quality = systemAudioQualityFromRaw(rawQuality))
        setSystemAudioQuality(*quality);
}

void SystemAudioController::subscribeSystemAudio()
{
    // The task sends these copies, so a later change needs its own call to reach the agent.
    const bool enabled = m_isSystemAudioEnabled;
    const SystemAudioQuality quality = m_systemAudioQuality;
    const QString code = m_session.sessionCode();
    const QString viewerName = m_session.viewerName();
    startDetached<SystemAudioController>(this,
        [enabled, quality, code, viewerName](QPointer<SystemAudioController> self) -> QCoro::Task<void> {
            try {
                co_await self->m_session.connection().subscribeSystemAudio(
                    code, viewerName, enabled, quality);
            } catch (const std::exception& error) {
                diagLog(QStringLiteral("SYSTEM_AUDIO"),
                    QStringLiteral("subscription_failed error=") + userErrorText(error));
            }
        });
}

QCoro::Task<void> SystemAudioController::unsubscribeSystemAudio()
{
    if (!m_isSystemAudioEnabled)
        co_return;
    // Without a full session code there is nothing to address the request to, but listening still
    // ends below.
    if (m_session.hasSixCharacterCode()) {
        try {
            co_await guarded(QPointer<SystemAudioController>(this),
                m_session.connection().subscribeSystemAudio(
                    m_session.sessionCode(), m_session.viewerName(), false, m_systemAudioQuality));
        } catch (const std::exception&) {
            // The session is going away; a lost unsubscription ends with it.
        }
    }
    // The flag falls only after the request has ended, so frames that arrive during the wait still
    // pass the check in handleAudioFrame. The player is not released here; stopPlayback and reset
    // do that.
    setIsSystemAudioEnabledValue(false);
}

void SystemAudioController::handleAudioFrame(const ParlorMessage& message)
{
    if (!m_isSystemAudioEnabled || !message.audioFrame)
        return;
    try {
        // stopPlayback drops the player but leaves the flag up, so the next frame after it makes a
        // new player here.
        if (!m_systemAudioPlayback)
            m_systemAudioPlayback = m_session.services().makeSystemAudioPlayback();
        m_systemAudioPlayback->playFrame(*message.audioFrame);
        return;
    } catch (const std::exception& error) {
        diagLog(systemAudioTag, QStringLiteral("playback_failed error=") + userErrorText(error));
        // Listening ends for this session and the user is told why; whether to listen by default
        // stays the user's own choice.
        setIsSystemAudioEnabledValue(false);
        if (m_systemAudioPlayback) {
            m_systemAudioPlayback->stop();
            m_systemAudioPlayback.reset();
        }
        // The flag is already false at this point, so this call asks the agent to stop sending.
        subscribeSystemAudio();
        presentPlaybackFailure(error);
    }
}

void SystemAudioController::presentPlaybackFailure(const std::exception& error)
{
    // Stays set until a player is made by switching on, support starts afresh, or the controller
    // is reset.
    m_playbackFailedInSession = true;
    // The player's errors name the user's text by their key; their description says what failed
    // in the audio engine's terms, for the log alone.
    if (const auto* known = dynamic_cast<const ParlorError*>(&error))
        m_session.alerts().presentErrorMessage(Localization::text(known->localizationKey()));
    else
        m_session.presentError(error);
}

void SystemAudioController::startListeningWithSupport(bool resumed)
{
    if (!resumed)
        m_playbackFailedInSession = false;
    // A failure already said has ended listening for this session: the session's resume leaves
    // it ended (and unsaid again); the agent hears so again. The user may still turn it on.
    if (m_playbackFailedInSession) {
        subscribeSystemAudio();
        return;
    }
    // This is the same path as the user's switch, so it stores the unchanged default again and
    // does nothing while the feature gate is closed.
    setSystemAudioEnabled(m_listenSystemAudioByDefault);
}

void SystemAudioController::stopPlayback()
{
    if (m_systemAudioPlayback) {
        m_systemAudioPlayback->stop();
        m_systemAudioPlayback.reset();
    }
}

void SystemAudioController::reset()
{
    // Nothing is sent to the agent from here; unsubscribeSystemAudio is the call that does so.
    stopPlayback();
    setIsSystemAudioEnabledValue(false);
    m_playbackFailedInSession = false;
}

} // namespace parlor
