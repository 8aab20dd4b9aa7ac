#include "model/SystemAudioPlayback.h"

#include "core/ParlorError.h"
#include "protocol/StrictBase64.h"

namespace parlor
{

void SystemAudioPlayback::playFrame(const AudioFramePayload& frame)
{
    if (m_lastSequence && frame.sequence <= *m_lastSequence)
        return;
    // Four Base64 characters carry three bytes: a text this long cannot hold a packet of ours,
    // so it is refused before it is decoded.
    if (frame.opusData.size() > (maximumOpusPacketBytes + 2) / 3 * 4)
        throw ParlorError(
            QStringLiteral("system_audio.invalid_frame"), QStringLiteral("opus packet too large"));
    const std::optional<QByteArray> packet = decodeStrictBase64(frame.opusData);
    if (!packet || packet->isEmpty())
        throw ParlorError(
            QStringLiteral("system_audio.invalid_frame"), QStringLiteral("opus packet is not Base64"));
    m_lastSequence = frame.sequence;
    m_lastPacket = *packet;
    ++m_playedFrames;
    m_stopped = false;
}

void SystemAudioPlayback::stop()
{
    m_stopped = true;
    m_lastPacket.clear();
}

} // namespace parlor
