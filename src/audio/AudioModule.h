#pragma once

#include "audio/CallAudio.h"

#include <QString>
#include <QUrl>

#include <memory>

namespace parlor
{

class SystemAudioPlayer;

// A short sound, ready to play (the connection chime).
class AlertSound
{
public:
    virtual ~AlertSound() = default;
    virtual void rewindAndPlay() = 0;
    virtual void stop() = 0;
};

// Sound output and input, with the Opus codec and the echo canceller, live in a module of their
// own: Qt Multimedia brings the sound server's client and its codecs, dozens of libraries the
// sign-in screen would wait for. The program opens it on a worker thread once the first window has
// shown a frame; otherwise the first sound opens it (system audio, a call, the chime).
struct AudioModule {
    // Throws ParlorError "error.opus_decoder" when there is no output for it.
    std::unique_ptr<SystemAudioPlayer> (*makeSystemAudioPlayer)();
    // Capture and playback of a call with the default devices (VoiceCallAudio::create).
    QCoro::Task<std::unique_ptr<CallAudio>> (*startCallAudio)(CallAudio::Callbacks callbacks);
    // The sound at `source` (a resource URL), loaded in the background.
    std::unique_ptr<AlertSound> (*makeAlertSound)(const QUrl& source);
};

// The module, loaded on the first call (any thread); null when it cannot be loaded, `error` then
// says why.
const AudioModule* audioModule(QString* error = nullptr);

// What the user is told when the module cannot be loaded.
inline constexpr char audioUnavailableKey[] = "error.audio_unavailable";

inline constexpr char audioModuleEntryPoint[] = "parlorvine_audio_io";

} // namespace parlor
