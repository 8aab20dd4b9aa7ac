#include "audio/AudioModule.h"
#include "audio/SystemAudioPlayback.h"
#include "audio/VoiceCallAudio.h"
#include "diagnostics/ViewerModule.h"

#include <QSoundEffect>

// The one symbol the audio module exports (see AudioModule.h).

namespace
{

class SoundEffectAlert final : public parlor::AlertSound
{
public:
    explicit SoundEffectAlert(const QUrl& source) { m_effect.setSource(source); }

    void rewindAndPlay() override
    {
        // QSoundEffect starts from the beginning on every play(); stopping first makes a repeat
        // that overlaps a still-running chime start over instead of being dropped.
        m_effect.stop();
        m_effect.play();
    }
    void stop() override { m_effect.stop(); }

private:
    QSoundEffect m_effect;
};

std::unique_ptr<parlor::SystemAudioPlayer> makeSystemAudioPlayer()
{
    return std::make_unique<parlor::SystemAudioPlayback>();
}

QCoro::Task<std::unique_ptr<parlor::CallAudio>> startCallAudio(parlor::CallAudio::Callbacks callbacks)
{
    return parlor::VoiceCallAudio::create(std::move(callbacks));
}

std::unique_ptr<parlor::AlertSound> makeAlertSound(const QUrl& source)
{
    return std::make_unique<SoundEffectAlert>(source);
}

const parlor::AudioModule module { &makeSystemAudioPlayer, &startCallAudio, &makeAlertSound };

} // namespace

extern "C" Q_DECL_EXPORT const void* parlorvine_audio_io(parlor::ViewerDiagnosticLog* log)
{
    parlor::shareHostDiagnosticLog(log);
    return &module;
}
