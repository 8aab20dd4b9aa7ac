#pragma once

#include <QByteArray>
#include <QString>

#include <memory>
#include <span>
#include <vector>

struct OpusEncoder;
struct OpusDecoder;

namespace parlor
{

// Audio frames of the calls and of system audio: 20 ms at 48 kHz.
inline constexpr int opusSampleRate = 48000;
inline constexpr int opusFrameSamples = 960;
// The longest packet Opus allows: 120 ms per channel. A sender may use any length from 2.5 ms up.
inline constexpr int opusPacketMaximumSamples = 6 * opusFrameSamples;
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

// Decodes one packet of any valid length without forward error correction into `output`
// (interleaved, `channels` per frame, resized to what the packet holds); returns the decoded frames
// per channel, or libopus's negative error code with `output` empty. The packet's length is read
// from its header before decoding, so no packet decodes into more than 120 ms.
int decodeOpusPacket(
    OpusDecoder* decoder, const QByteArray& packet, std::vector<float>& output, int channels);

// Cuts decoded samples (interleaved, `channels` per frame) into buffers of 20 ms at most, the unit
// the playback queues count.
std::vector<std::vector<float>> splitIntoFrames(std::vector<float> samples, int channels);

// Received packets that did not decode: each is dropped and counted, and the stream goes on. The
// first ten and then one in a hundred are logged under `tag` with the running count, so a sender
// that spoils every packet cannot fill the diagnostic log.
class UndecodablePackets
{
public:
    explicit UndecodablePackets(QString tag)
        : m_tag(std::move(tag))
    {
    }
    void add(int error);
    qint64 count() const { return m_count; }

private:
    QString m_tag;
    qint64 m_count = 0;
};

} // namespace parlor
