#include "audio/SystemAudioPlayback.h"

#include "audio/AudioErrors.h"
#include "audio/AudioSinkOutput.h"
#include "protocol/StrictBase64.h"

namespace parlor
{

SystemAudioPlayback::SystemAudioPlayback()
    : SystemAudioPlayback(makeOutput({}))
{
}

SystemAudioPlayback::SystemAudioPlayback(std::unique_ptr<PcmOutput> output)
    : m_output(std::move(output))
{
}

SystemAudioPlayback::~SystemAudioPlayback() = default;

std::unique_ptr<PcmOutput> SystemAudioPlayback::makeOutput(const QByteArray& deviceId)
{
    AudioSinkOutput::Options options;
    options.deviceId = deviceId;
    options.channels = 2;
    options.limit = playbackLimit;
    options.overflow = PcmPlaybackQueue::Overflow::DropOldest;
    options.noDeviceError = &noAudioOutputError;
    // A device that fails later fails the next frame's `playFrame`, so the user learns that the
    // sound stopped; the next session (or turning listening on again) makes a new player.
    return std::make_unique<AudioSinkOutput>(std::move(options), &systemAudioError);
}

void SystemAudioPlayback::configureDecoder(int channels)
{
    if (m_decoder && m_configuredChannels == channels)
        return;
    OpusDecoderPointer decoder = makeOpusDecoder(channels);
    if (!decoder)
        throw systemAudioError(QStringLiteral("opus decoder for %1 channels not created").arg(channels));
    m_decoder = std::move(decoder);
    m_configuredChannels = channels;
}

void SystemAudioPlayback::playFrame(const AudioFramePayload& frame)
{
    if (m_output->hasFailed())
        throw systemAudioError(QStringLiteral("audio output failed"));
    if (frame.sequence <= m_lastSequence)
        return;
    // Longer text is not one packet of ours; it is not worth decoding only to throw it away.
    if (frame.opusData.size() > opusDataMaximumCharacters)
        return;
    const std::optional<QByteArray> packet = decodeStrictBase64(frame.opusData);
    if (!packet || packet->isEmpty())
        return;
    const int channels = frame.channels < 2 ? 1 : 2;
    configureDecoder(channels);
    std::vector<float> decoded;
    const int frames = decodeOpusPacket(m_decoder.get(), *packet, decoded, channels);
    if (frames < 1) {
        m_undecodable.add(frames);
        return;
    }
    m_lastSequence = frame.sequence;
    std::vector<float> stereo;
    if (channels == 2) {
        stereo = std::move(decoded);
    } else {
        stereo.resize(size_t(frames) * 2);
        for (int i = 0; i < frames; ++i)
            stereo[size_t(2 * i)] = stereo[size_t(2 * i + 1)] = decoded[size_t(i)];
    }
    // In 20 ms buffers, so that the playback limit keeps its meaning whatever the packets' length.
    for (std::vector<float>& buffer : splitIntoFrames(std::move(stereo), 2))
        m_output->play(std::move(buffer));
    ++m_playedFrames;
    m_stopped = false;
}

void SystemAudioPlayback::stop()
{
    m_output->flush();
    m_decoder.reset();
    m_configuredChannels = 0;
    m_lastSequence = 0;
    m_stopped = true;
}

} // namespace parlor
