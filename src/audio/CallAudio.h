#pragma once

#include "protocol/VoiceCallPayload.h"

#include <QCoroTask>

#include <functional>
#include <memory>

namespace parlor
{

// The running audio of one call as the call controller sees it: VoiceCallAudio in the program,
// a recording fake in the controller's tests. Used on the main thread.
class CallAudio
{
public:
    struct Callbacks {
        // One encoded frame of the microphone, on the main thread.
        std::function<void(const VoiceFramePayload&)> packet;
        // The audio failed after it started (device error, device gone, encoder error); once.
        std::function<void()> failure;
    };

    virtual ~CallAudio() = default;

    // Plays one received frame; frames that fail the plausibility checks are dropped silently,
    // and a packet that passed them but does not decode is dropped and counted. Throws
    // ParlorError only when the call's audio itself failed.
    virtual void decodeVoiceFrame(const VoiceFramePayload& frame) = 0;
    virtual void setMuted(bool muted) = 0;
    virtual bool isMuted() const = 0;
    // Ends capture and playback for good; idempotent.
    virtual void stop() = 0;
};

// Starts the audio of a call: capture and playback run when the task returns. Opening the
// microphone is the request for it, so a refusal (or no microphone) is an error of the task.
using CallAudioFactory
    = std::function<QCoro::Task<std::unique_ptr<CallAudio>>(CallAudio::Callbacks callbacks)>;

} // namespace parlor
