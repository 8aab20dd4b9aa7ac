#include "audio/OpusCodec.h"

#include <opus.h>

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

QByteArray encodeOpusFrame(OpusEncoder* encoder, std::span<const float> samples, int maximumBytes, int* error)
{
    QByteArray packet(maximumBytes, '\0');
    const opus_int32 written = opus_encode_float(encoder, samples.data(), opusFrameSamples,
        reinterpret_cast<unsigned char*>(packet.data()), maximumBytes);
    if (written < 1) {
        *error = written < 0 ? int(written) : OPUS_INTERNAL_ERROR;
        return {};
    }
    *error = OPUS_OK;
    packet.truncate(written);
    return packet;
}

int decodeOpusPacket(OpusDecoder* decoder, const QByteArray& packet, std::span<float> output, int channels)
{
    return opus_decode_float(decoder, reinterpret_cast<const unsigned char*>(packet.constData()),
        opus_int32(packet.size()), output.data(), int(output.size()) / channels, 0);
}

} // namespace parlor
