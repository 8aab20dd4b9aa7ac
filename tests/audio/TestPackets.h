/*
 * Turns float samples into Opus packets and back, and wraps packets in the protocol's frame
 * payloads, so a test can build what a peer would send. Samples run at 48 kHz in blocks of 960 per
 * channel, which is 20 ms. A packet goes from opusPackets into audioFrame or voiceFrame, which
 * encode it as Base64; decodeMono takes the raw packets from before that step. The functions share
 * no state, as opusPackets and decodeMono create a new codec in each call.
 */
#pragma once

#include "protocol/StrictBase64.h"
#include "protocol/SystemAudioPayloads.h"
#include "protocol/VoiceCallPayload.h"

#include <opus.h>

#include <QByteArray>
#include <QList>

#include <memory>
#include <vector>

namespace parlor::test
{

// Encodes interleaved samples into 20 ms Opus packets as a sender would (its own encoder,
// default settings, the music mode of a system-audio sender).
inline QList<QByteArray> opusPackets(
    const std::vector<float>& samples, int channels, int application = OPUS_APPLICATION_AUDIO)
{
    int error = 0;
    std::unique_ptr<OpusEncoder, void (*)(OpusEncoder*)> encoder(
        opus_encoder_create(48000, channels, application, &error), opus_encoder_destroy);
    QList<QByteArray> packets;
    // Whole blocks are encoded and a remainder is dropped: 2000 mono samples give two packets and
    // leave the last 80 out.
    for (size_t at = 0; at + size_t(960 * channels) <= samples.size(); at += size_t(960 * channels)) {
        QByteArray packet(1275, '\0');
        const int n = opus_encode_float(
            encoder.get(), samples.data() + at, 960, reinterpret_cast<unsigned char*>(packet.data()), 1275);
        // Opus returns the byte count or a negative error code, so a failed block becomes an empty
        // packet and the list keeps one entry per block.
        packet.truncate(std::max(n, 0));
        packets.append(packet);
    }
    return packets;
}

inline std::vector<float> interleave(const std::vector<float>& left, const std::vector<float>& right)
{
    // The left side sets the length, so the right one needs at least as many samples.
    std::vector<float> out(left.size() * 2);
    for (size_t i = 0; i < left.size(); ++i) {
        out[2 * i] = left[i];
        out[2 * i + 1] = right[i];
    }
    return out;
}

inline AudioFramePayload audioFrame(qint64 sequence, const QByteArray& packet, qint64 channels)
{
    return AudioFramePayload { sequence, 0, 48000, channels, 64000, encodeBase64(packet) };
}

inline VoiceFramePayload voiceFrame(qint64 sequence, const QByteArray& packet)
{
    return VoiceFramePayload { sequence, 0, 48000, 1, 32000, encodeBase64(packet) };
}

// Decodes 20 ms packets of one channel.
inline std::vector<float> decodeMono(const QList<QByteArray>& packets)
{
    int error = 0;
    // One decoder serves the whole list because Opus carries state from packet to packet; the
    // packets must be in sending order.
    std::unique_ptr<OpusDecoder, void (*)(OpusDecoder*)> decoder(
        opus_decoder_create(48000, 1, &error), opus_decoder_destroy);
    std::vector<float> out;
    for (const QByteArray& packet : packets) {
        float pcm[960];
        const int n
            = opus_decode_float(decoder.get(), reinterpret_cast<const unsigned char*>(packet.constData()),
                opus_int32(packet.size()), pcm, 960, 0);
        if (n > 0)
            out.insert(out.end(), pcm, pcm + n);
    }
    return out;
}

} // namespace parlor::test
