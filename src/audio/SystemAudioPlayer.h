#pragma once

#include "protocol/SystemAudioPayloads.h"

namespace parlor
{

// The player of the remote computer's system audio as the model sees it. The model never names
// the player of the audio module (SystemAudioPlayback): the module's classes, their vtables and
// type information stay inside the module, which the program opens only when sound is asked for.
// Main thread only.
class SystemAudioPlayer
{
public:
    virtual ~SystemAudioPlayer();

    // Plays one "audio_frame"; frames that are stale or malformed are dropped. Throws ParlorError
    // when the player itself failed (its decoder could not be made, its output was lost): its key
    // names the text the user reads, its description what failed, for the log.
    virtual void playFrame(const AudioFramePayload& frame) = 0;
    // Stops the sound and forgets what waits.
    virtual void stop() = 0;
};

} // namespace parlor
