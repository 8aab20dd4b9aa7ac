/*
 * Wraps libopus for a fixed 48 kHz rate: handles are owned by smart pointers, and libopus failures
 * come back as null or an error code instead of an exception. A decoded packet may be longer than
 * one frame, which is what splitIntoFrames is for. Encoders and decoders carry state from packet
 * to packet, so each stream needs its own.
 */
#include "audio/OpusCodec.h"

#include "diagnostics/ViewerDiagnosticLog.h"

#include <opus.h>

#include <algorithm>

namespace parlor
{

void OpusEncoderDeleter::operator()(OpusEncoder* encoder) const
{
    opus_encoder_destroy(encoder);
}

void OpusDecoderDeleter::operator()(OpusDecoder* decoder) const
{
    opus_decoder_destroy(decoder);
}

OpusEncoderPointer makeVoipEncoder(int channels)
{
    int error = OPUS_OK;
    OpusEncoderPointer encoder(opus_encoder_create(opusSampleRate, channels, OPUS_APPLICATION_VOIP, &error));
    if (error != OPUS_OK)
        return nullptr;
    return encoder;
}

OpusDecoderPointer makeOpusDecoder(int channels)
{
    int error = OPUS_OK;
    OpusDecoderPointer decoder(opus_decoder_create(opusSampleRate, channels, &error));
    if (error != OPUS_OK)
        return nullptr;
    return decoder;
}

// libopus reads opusFrameSamples samples per encoder channel and the span's size is not checked,
// so the caller must supply that many.
QByteArray encodeOpusFrame(OpusEncoder* encoder, std::span<const float> samples, int maximumBytes, int* error)
{
    QByteArray packet(maximumBytes, '\0');
    const opus_int32 written = opus_encode_float(encoder, samples.data(), opusFrameSamples,
        reinterpret_cast<unsigned char*>(packet.data()), maximumBytes);
    // Zero bytes is no libopus error code, so it is mapped to one; an empty packet thus always
    // comes with a nonzero error.
    if (written < 1) {
        *error = written < 0 ? int(written) : OPUS_INTERNAL_ERROR;
        return {};
    }
    *error = OPUS_OK;
    // The packet was allocated at its upper bound and shrinks to what was written.
    packet.truncate(written);
    return packet;
}

int decodeOpusPacket(OpusDecoder* decoder, const QByteArray& packet, std::vector<float>& output, int channels)
{
    output.clear();
    const auto* bytes = reinterpret_cast<const unsigned char*>(packet.constData());
    const int frames = opus_decoder_get_nb_samples(decoder, bytes, opus_int32(packet.size()));
    if (frames < 0)
        return frames;
    // Checked before the allocation below, which therefore stays within 5,760 frames, or 11,520
    // floats in stereo.
    if (frames < 1 || frames > opusPacketMaximumSamples)
        return OPUS_INVALID_PACKET;
    output.resize(size_t(frames) * size_t(channels));
    const int decoded
        = opus_decode_float(decoder, bytes, opus_int32(packet.size()), output.data(), frames, 0);
    // Trims the output to what was really decoded; an error code is negative and empties it.
    output.resize(decoded > 0 ? size_t(decoded) * size_t(channels) : 0);
    return decoded;
}

std::vector<std::vector<float>> splitIntoFrames(std::vector<float> samples, int channels)
{
    const size_t step = size_t(opusFrameSamples) * size_t(channels);
    // Empty input also ends here and comes back as one empty buffer, not as an empty list.
    if (samples.size() <= step)
        return { std::move(samples) };
    std::vector<std::vector<float>> frames;
    // In stereo the step is 1,920 floats, so 2,400 floats become buffers of 1,920 and 480;
    // std::min keeps the last one inside the input.
    for (size_t at = 0; at < samples.size(); at += step) {
        const auto from = samples.begin() + qsizetype(at);
        frames.emplace_back(from, from + qsizetype(std::min(step, samples.size() - at)));
    }
    return frames;
}

void UndecodablePackets::add(int error)
{
    ++m_count;
    // After the tenth entry the next ones come at counts 100, 200 and so on.
    if (m_count <= 10 || m_count % 100 == 0)
        diagLog(m_tag, QStringLiteral("packet_undecodable error=%1 count=%2").arg(error).arg(m_count));
}

} // namespace parlor
