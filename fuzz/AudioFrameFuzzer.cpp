// Received Opus packets on both audio paths, with the decoder as built: SystemAudioPlayback's
// "audio_frame" path into an output that checks what it is given, and the call's path (its
// decoder of one channel, cut into its playback buffers), as VoiceCallAudio runs it.
//
// The input is a list of steps, each a selector byte, a length (16 bits, little-endian) and that
// many bytes (fewer at the end of the input; at most 1,275, the largest packet the frames carry);
// the first 64 steps count.
// Selector bit 0 picks the path (0 system audio, 1 call); for system audio, bit 1 says stereo and
// bit 2 a repeated sequence number.
//
// Besides not crashing and not throwing, each packet is played in buffers of 20 ms at most that
// add up to at most 120 ms, or counted as undecodable, or (a stale sequence) ignored: nothing
// else.

#include "FuzzSupport.h"

#include "audio/OpusCodec.h"
#include "audio/SystemAudioPlayback.h"
#include "protocol/StrictBase64.h"

#include <QtEndian>

#include <algorithm>
#include <memory>
#include <vector>

namespace
{

using namespace parlor;

constexpr qsizetype largestPacket = 1275;
// Steps after these are not read: every packet may decode to 120 ms, and an input must stay well
// within the fuzzer's time limit unless the code under test is slow.
constexpr int maximumSteps = 64;

class CheckingOutput final : public PcmOutput
{
public:
    bool play(std::vector<float> samples) override
    {
        FUZZ_CHECK(!samples.empty());
        FUZZ_CHECK(samples.size() % 2 == 0);
        FUZZ_CHECK(samples.size() <= size_t(2 * opusFrameSamples));
        samplesOfFrame += samples.size();
        return true;
    }
    int waitingBuffers() const override { return 0; }
    void flush() override { }

    size_t samplesOfFrame = 0;
};

void playSystemAudio(SystemAudioPlayback& playback, CheckingOutput& output, qint64 sequence,
    const QByteArray& packet, int channels)
{
    const qint64 played = playback.playedFrameCount();
    const qint64 undecodable = playback.undecodableFrameCount();
    const bool fresh = sequence > playback.lastSequence();
    output.samplesOfFrame = 0;
    try {
        playback.playFrame(
            AudioFramePayload { sequence, 0, opusSampleRate, channels, 64000, encodeBase64(packet) });
    } catch (...) {
        FUZZ_CHECK(!"playFrame threw");
    }
    const qint64 playedNow = playback.playedFrameCount() - played;
    const qint64 undecodableNow = playback.undecodableFrameCount() - undecodable;
    if (!fresh || packet.isEmpty()) {
        FUZZ_CHECK(playedNow == 0 && undecodableNow == 0 && output.samplesOfFrame == 0);
        return;
    }
    FUZZ_CHECK(playedNow + undecodableNow == 1);
    if (playedNow == 1) {
        FUZZ_CHECK(
            output.samplesOfFrame >= 2 && output.samplesOfFrame <= size_t(2 * opusPacketMaximumSamples));
        FUZZ_CHECK(playback.lastSequence() == sequence);
    } else {
        FUZZ_CHECK(output.samplesOfFrame == 0);
    }
}

void playCallAudio(OpusDecoder* decoder, const QByteArray& packet)
{
    if (packet.isEmpty())
        return; // the call drops an empty packet before decoding
    std::vector<float> pcm;
    const int frames = decodeOpusPacket(decoder, packet, pcm, 1);
    if (frames < 1) {
        FUZZ_CHECK(pcm.empty());
        return;
    }
    FUZZ_CHECK(frames <= opusPacketMaximumSamples);
    FUZZ_CHECK(pcm.size() == size_t(frames));
    size_t total = 0;
    for (const std::vector<float>& buffer : splitIntoFrames(std::move(pcm), 1)) {
        FUZZ_CHECK(!buffer.empty() && buffer.size() <= size_t(opusFrameSamples));
        total += buffer.size();
    }
    FUZZ_CHECK(total == size_t(frames));
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    parlor::fuzz::ensureApplication();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    // Fresh state per input: a finding must reproduce from its input alone.
    auto output = std::make_unique<CheckingOutput>();
    CheckingOutput& checking = *output;
    SystemAudioPlayback playback(std::move(output));
    const OpusDecoderPointer callDecoder = makeOpusDecoder(1);
    FUZZ_CHECK(callDecoder);
    qint64 sequence = 0;
    size_t at = 0;
    for (int step = 0; step < maximumSteps && at < size; ++step) {
        const std::uint8_t selector = data[at++];
        std::uint16_t length = 0;
        if (size - at >= 2)
            length = qFromLittleEndian<std::uint16_t>(data + at);
        at += std::min<size_t>(2, size - at);
        const size_t consumed = std::min(size_t(length), size - at);
        const QByteArray packet(
            reinterpret_cast<const char*>(data + at), qsizetype(std::min(consumed, size_t(largestPacket))));
        at += consumed;
        if (selector & 1) {
            playCallAudio(callDecoder.get(), packet);
        } else {
            if (!(selector & 4))
                ++sequence;
            playSystemAudio(playback, checking, sequence, packet, selector & 2 ? 2 : 1);
        }
    }
    return 0;
}
