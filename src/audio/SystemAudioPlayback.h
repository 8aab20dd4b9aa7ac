#pragma once

#include "audio/OpusCodec.h"
#include "audio/PcmOutput.h"
#include "audio/SystemAudioPlayer.h"
#include "protocol/SystemAudioPayloads.h"

#include <QByteArray>

#include <memory>

namespace parlor
{

// Plays the remote computer's system audio from the "audio_frame" messages of a session: each
// frame is one Opus packet, mono or stereo, usually of 20 ms but of any length Opus allows (up to
// 120 ms), decoded here and played as 48 kHz stereo (mono on both channels) in 20 ms buffers.
// Main thread only.
//
// Frames that are stale or malformed are dropped silently; a packet that passes the checks but
// does not decode is dropped and counted (`undecodableFrameCount`), and playback goes on.
// Decoded buffers wait for the sound server at most `playbackLimit` deep: after a stall of the
// relay, or from a sender faster than real time, the oldest are dropped, so the delay returns to
// half a second and memory stays bounded.
class SystemAudioPlayback : public SystemAudioPlayer
{
public:
    static constexpr int playbackLimit = 25; // 500 ms

    // Plays through the default output; throws ParlorError "error.opus_decoder" when there is no
    // output that takes 48 kHz stereo float. `playFrame` throws it only when libopus refuses to
    // make a decoder or the output has failed since (its stream broke, its device went away).
    SystemAudioPlayback();
    // Plays into `output` (a chosen device, or a silent one in tests).
    explicit SystemAudioPlayback(std::unique_ptr<PcmOutput> output);
    ~SystemAudioPlayback() override;

    SystemAudioPlayback(const SystemAudioPlayback&) = delete;
    SystemAudioPlayback& operator=(const SystemAudioPlayback&) = delete;

    // The output device that plays system audio, by id; the default one when empty.
    static std::unique_ptr<PcmOutput> makeOutput(const QByteArray& deviceId);

    void playFrame(const AudioFramePayload& frame) override;
    // Builds the decoder for `channels` (1 or 2) unless it already has that count; throws.
    void configureDecoder(int channels);
    void stop() override;

    qint64 lastSequence() const { return m_lastSequence; }
    qint64 playedFrameCount() const { return m_playedFrames; }
    qint64 undecodableFrameCount() const { return m_undecodable.count(); }
    int configuredChannels() const { return m_configuredChannels; }
    bool isStopped() const { return m_stopped; }
    const PcmOutput& output() const { return *m_output; }

private:
    std::unique_ptr<PcmOutput> m_output;
    OpusDecoderPointer m_decoder;
    int m_configuredChannels = 0;
    qint64 m_lastSequence = 0;
    qint64 m_playedFrames = 0;
    UndecodablePackets m_undecodable { QStringLiteral("SYSTEM_AUDIO") };
    bool m_stopped = false;
};

} // namespace parlor
