/*
 * Switches the remote computer's sound on or off for the model and picks its quality. The setters
 * change the model's state first, then subscribeSystemAudio reads that state and passes it to the
 * connection in a detached task. A subscription that fails is logged and changes nothing in the
 * model.
 */
#include "model/ViewerModel.h"

#include "audio/SystemAudioPlayback.h"
#include "connection/ViewerConnection.h"
#include "diagnostics/ViewerDiagnosticLog.h"
#include "model/DetachedTask.h"
#include "model/ErrorDescription.h"

namespace parlor
{

void ViewerModel::setSystemAudioEnabled(bool enabled)
{
    if (!featureGateOpen())
        return;
    setListenSystemAudioByDefault(enabled);
    setIsSystemAudioEnabledValue(enabled);
    if (enabled) {
        std::unique_ptr<SystemAudioPlayback> playback;
        try {
            // Creation can throw, so it comes before the old playback is stopped and replaced. On
            // failure the flag returns to false and the subscription at the end is skipped.
            playback = m_services.makeSystemAudioPlayback();
        } catch (const std::exception& error) {
            setIsSystemAudioEnabledValue(false);
            presentError(error);
            return;
        }
        if (m_systemAudioPlayback)
            m_systemAudioPlayback->stop();
        m_systemAudioPlayback = std::move(playback);
    } else if (m_systemAudioPlayback) {
        m_systemAudioPlayback->stop();
        m_systemAudioPlayback.reset();
    }
    subscribeSystemAudio();
}

void ViewerModel::setSystemAudioQuality(SystemAudioQuality quality)
{
    setSystemAudioQualityValue(quality);
    writeSetting(systemAudioQualityKey, QString(raw(quality)));
    if (m_isSystemAudioEnabled)
        subscribeSystemAudio();
}

void ViewerModel::setSystemAudioQuality(const QString& rawQuality)
{
    if (const std::optional<SystemAudioQuality> quality = systemAudioQualityFromRaw(rawQuality))
        setSystemAudioQuality(*quality);
}

void ViewerModel::subscribeSystemAudio()
{
    // These are copied before the task starts, so the request carries the state at the time of the
    // call, whatever changes while it is under way.
    const bool enabled = m_isSystemAudioEnabled;
    const SystemAudioQuality quality = m_systemAudioQuality;
    const QString code = m_session->sessionCode();
    const QString viewerName = m_viewerID;
    startDetached<ViewerModel>(
        this, [enabled, quality, code, viewerName](QPointer<ViewerModel> self) -> QCoro::Task<void> {
            try {
                co_await self->m_connection->subscribeSystemAudio(code, viewerName, enabled, quality);
            } catch (const std::exception& error) {
                diagLog(QStringLiteral("SYSTEM_AUDIO"),
                    QStringLiteral("subscription_failed error=") + userErrorText(error));
            }
        });
}

} // namespace parlor
