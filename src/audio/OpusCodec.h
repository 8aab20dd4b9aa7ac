#pragma once

#include <QByteArray>

#include <memory>
#include <span>

struct OpusEncoder;
struct OpusDecoder;

namespace parlor
{

// Audio frames of the calls and of system audio: 20 ms at 48 kHz.
inline constexpr int opusSampleRate = 48000;
inline constexpr int opusFrameSamples = 960;
// A call frame never grows beyond this; libopus's default bitrate would use more, so this bound
// is what keeps a frame within 32 kbit/s.
inline constexpr int voiceFrameMaximumBytes = 80;
// Base64 of a packet longer than this is not one 20 ms packet of ours (1,275 bytes is the
// largest single Opus frame, 1,700 characters of Base64).
inline constexpr qsizetype opusDataMaximumCharacters = 1700;

struct OpusEncoderDeleter {
    void operator()(OpusEncoder* encoder) const;
};
struct OpusDecoderDeleter {
    void operator()(OpusDecoder* decoder) const;
};
using OpusEncoderPointer = std::unique_ptr<OpusEncoder, OpusEncoderDeleter>;
using OpusDecoderPointer = std::unique_ptr<OpusDecoder, OpusDecoderDeleter>;

// Both return null when libopus refuses (the caller turns that into its own error).
OpusEncoderPointer makeVoipEncoder(int channels);
OpusDecoderPointer makeOpusDecoder(int channels);

// Encodes exactly 960 samples of one channel into at most `maximumBytes`; returns the packet, or
// libopus's negative error code through `error` with an empty packet.
QByteArray encodeOpusFrame(
    OpusEncoder* encoder, std::span<const float> samples, int maximumBytes, int* error);

// Decodes one packet into `output` (interleaved, `channels` per frame) without forward error
// correction; returns the decoded frames per channel, or libopus's negative error code.
int decodeOpusPacket(OpusDecoder* decoder, const QByteArray& packet, std::span<float> output, int channels);

} // namespace parlor
