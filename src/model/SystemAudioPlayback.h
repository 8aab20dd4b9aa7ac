#pragma once

#include "protocol/SystemAudioPayloads.h"

#include <QByteArray>

#include <optional>

namespace parlor
{

// Plays the remote computer's system audio from the "audio_frame" messages of a session.
// Creation starts the output and throws ParlorError when it cannot; `playFrame` throws on a
// frame it cannot use. This build checks and orders the frames and keeps the newest packet; the
// sound output itself is the audio side's (libopus decoding into the sound server).
class SystemAudioPlayback
{
public:
    SystemAudioPlayback() = default;
    virtual ~SystemAudioPlayback() = default;

    SystemAudioPlayback(const SystemAudioPlayback&) = delete;
    SystemAudioPlayback& operator=(const SystemAudioPlayback&) = delete;

    // One Opus packet of 20 ms never comes near this; a larger one is not a packet of ours.
    static constexpr qsizetype maximumOpusPacketBytes = 4000;

    // Frames whose sequence is not newer than the last played one are ignored.
    virtual void playFrame(const AudioFramePayload& frame);
    virtual void stop();

    std::optional<qint64> lastSequence() const { return m_lastSequence; }
    qint64 playedFrameCount() const { return m_playedFrames; }
    bool isStopped() const { return m_stopped; }

private:
    std::optional<qint64> m_lastSequence;
    QByteArray m_lastPacket;
    qint64 m_playedFrames = 0;
    bool m_stopped = false;
};

} // namespace parlor
