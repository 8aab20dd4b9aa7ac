// System-audio decoding and ordering, into an output that records what it is given.
#include "audio/SystemAudioPlayback.h"
#include "SignalAnalysis.h"
#include "TestPackets.h"
#include "audio/PcmPlaybackQueue.h"

#include <gtest/gtest.h>

namespace parlor::test
{
namespace
{

// Writes each buffer it is given to a vector the test owns, so the test can inspect the decoded
// samples after the playback has taken ownership of the output.
class RecordingOutput final : public PcmOutput
{
public:
    explicit RecordingOutput(std::vector<std::vector<float>>* buffers)
        : m_buffers(buffers)
    {
    }
    bool play(std::vector<float> samples) override
    {
        m_buffers->push_back(std::move(samples));
        return true;
    }
    // Nothing here consumes a buffer, so each recorded one counts as waiting until a flush or the
    // test clears the vector.
    int waitingBuffers() const override { return int(m_buffers->size()); }
    void flush() override { m_buffers->clear(); }

private:
    std::vector<std::vector<float>>* m_buffers;
};

class SystemAudioPlaybackTest : public ::testing::Test
{
protected:
    // Declared before `playback`, whose output keeps a pointer to it: members are destroyed in
    // reverse order, so the vector outlives the output.
    std::vector<std::vector<float>> buffers;
    SystemAudioPlayback playback { std::make_unique<RecordingOutput>(&buffers) };
    QList<QByteArray> mono = opusPackets(signal::tone(440, 0.2), 1);
    // Different pitches left and right, so that swapped or mixed channels show in the measured
    // frequency.
    QList<QByteArray> stereo = opusPackets(interleave(signal::tone(440, 0.2), signal::tone(660, 0.2)), 2);
};

TEST_F(SystemAudioPlaybackTest, StaleAndMalformedFramesAreDroppedSilently)
{
    struct Case {
        const char* name;
        AudioFramePayload frame;
        bool played;
    };
    // Sequences 10 to 12 are all newer than the 5 played before them, so only their content can
    // get these three frames dropped.
    AudioFramePayload notBase64 = audioFrame(10, mono[0], 1);
    notBase64.opusData = QStringLiteral("%%%%");
    AudioFramePayload empty = audioFrame(11, mono[0], 1);
    empty.opusData.clear();
    // Base64 turns every started group of 3 bytes into 4 characters: 1276 bytes make 426 groups,
    // while 1275 bytes would give exactly 1,700 characters.
    AudioFramePayload tooLong = audioFrame(12, QByteArray(1276, '\x78'), 1); // 1,704 characters
    // The order matters, because one playback runs through all the cases: 5 has to play first for
    // the second 5 and the 4 to be stale.
    const std::vector<Case> cases { { "first", audioFrame(5, mono[0], 1), true },
        { "same sequence", audioFrame(5, mono[1], 1), false }, { "older", audioFrame(4, mono[1], 1), false },
        { "not Base64", notBase64, false }, { "empty", empty, false },
        { "over 1,700 characters", tooLong, false },
        { "sequence 0 after nothing", audioFrame(0, mono[2], 1), false },
        { "newer", audioFrame(13, mono[2], 1), true } };
    for (const Case& c : cases) {
        const size_t before = buffers.size();
        EXPECT_NO_THROW(playback.playFrame(c.frame)) << c.name;
        EXPECT_EQ(buffers.size(), before + (c.played ? 1 : 0)) << c.name;
    }
    EXPECT_EQ(playback.lastSequence(), 13);
}

TEST_F(SystemAudioPlaybackTest, ChannelCountsBelowTwoAreMonoAndTheOutputIsAlwaysStereo)
{
    struct Case {
        qint64 channels;
        int decodedAs;
        bool twoTones;
    };
    // Runs on across the cases, since the playback is not stopped between them and a sequence
    // starting again at 1 would be dropped as stale.
    qint64 sequence = 0;
    for (const Case& c :
        { Case { 0, 1, false }, Case { 1, 1, false }, Case { 2, 2, true }, Case { 6, 2, true } }) {
        SCOPED_TRACE(c.channels);
        buffers.clear();
        const QList<QByteArray>& packets = c.decodedAs == 1 ? mono : stereo;
        for (const QByteArray& packet : packets)
            playback.playFrame(audioFrame(++sequence, packet, c.channels));
        EXPECT_EQ(playback.configuredChannels(), c.decodedAs);
        std::vector<float> all;
        for (const std::vector<float>& buffer : buffers) {
            // A 20 ms packet is 960 samples per channel at 48 kHz, so 1920 for the stereo output,
            // even when the packet was decoded as mono.
            EXPECT_EQ(buffer.size(), 1920u);
            all.insert(all.end(), buffer.begin(), buffer.end());
        }
        const std::vector<float> left = signal::channel(all, 2, 0), right = signal::channel(all, 2, 1);
        // The first 2400 samples (50 ms) are skipped, so that the decoder's start does not disturb
        // the pitch. The tolerances are 1% of 440 and of 660.
        EXPECT_NEAR(signal::frequency(left, 2400, left.size()), 440, 4.4);
        EXPECT_NEAR(signal::frequency(right, 2400, right.size()), c.twoTones ? 660 : 440, 6.6);
        if (!c.twoTones)
            EXPECT_EQ(left, right);
    }
}

// Frame 2 changes the count from 1 to 2 and needs a new decoder; frame 3 keeps the count and must
// keep that decoder's state.
TEST_F(SystemAudioPlaybackTest, TheDecoderIsRebuiltOnlyWhenTheChannelCountChanges)
{
    playback.playFrame(audioFrame(1, mono[0], 1));
    playback.playFrame(audioFrame(2, stereo[0], 2));
    // A rebuilt decoder starts from silence; one that is kept continues the stream, so the
    // second stereo packet decodes as a sender's decoder would decode it.
    playback.playFrame(audioFrame(3, stereo[1], 2));
    std::vector<float> reference(1920);
    {
        int error = 0;
        std::unique_ptr<OpusDecoder, void (*)(OpusDecoder*)> decoder(
            opus_decoder_create(48000, 2, &error), opus_decoder_destroy);
        // Both passes write to the same array, so it ends up holding the second packet, decoded
        // with the state the first one left. That is what the third buffer must equal, sample for
        // sample.
        for (int i = 0; i < 2; ++i)
            opus_decode_float(decoder.get(), reinterpret_cast<const unsigned char*>(stereo[i].constData()),
                opus_int32(stereo[i].size()), reference.data(), 960, 0);
    }
    // Fatal on failure, because the next line indexes the third buffer.
    ASSERT_EQ(buffers.size(), 3u);
    EXPECT_EQ(buffers[2], reference);
}

// Valid packets of every length up to 120 ms play in 20 ms buffers; packets that do not decode
// are dropped and counted, and the next packet plays.
TEST_F(SystemAudioPlaybackTest, EveryPacketLengthPlaysAndUndecodablePacketsAreCounted)
{
    struct Case {
        const char* name;
        QByteArray packet;
        qint64 channels;
        // An empty list means the packet must be counted as undecodable. A packet shorter than 20
        // ms gives one short buffer: 2.5 ms is 120 samples per channel, so 240.
        std::vector<size_t> buffers; // sizes of the buffers played, in samples of both channels
    };
    // The playable 20 ms frame comes last, so that it also proves the playback still works after
    // three failures in a row.
    const std::vector<Case> cases {
        { "one 40 ms frame (EA==)", QByteArray::fromHex("10"), 1, { 1920, 1920 } },
        { "one 60 ms frame (GA==)", QByteArray::fromHex("18"), 1, { 1920, 1920, 1920 } },
        { "two 60 ms frames: 120 ms", QByteArray::fromHex("1b02"), 2, std::vector<size_t>(6, 1920) },
        { "one 2.5 ms frame", QByteArray::fromHex("80"), 1, { 240 } },
        { "code 3 without its count (Cw==)", QByteArray::fromHex("0b"), 1, {} },
        { "code 3 with no frames", QByteArray::fromHex("0300"), 1, {} },
        { "three 60 ms frames: 180 ms", QByteArray::fromHex("1b03"), 2, {} },
        { "a 20 ms frame", mono[0], 1, { 1920 } },
    };
    qint64 sequence = 0, undecodable = 0, played = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        buffers.clear();
        EXPECT_NO_THROW(playback.playFrame(audioFrame(++sequence, c.packet, c.channels)));
        std::vector<size_t> sizes;
        for (const std::vector<float>& buffer : buffers)
            sizes.push_back(buffer.size());
        EXPECT_EQ(sizes, c.buffers);
        // The counters add up over the cases and count packets, not buffers: the 120 ms packet
        // gives six buffers but raises the played count by one. The table ends at 5 played and 3
        // undecodable.
        undecodable += c.buffers.empty() ? 1 : 0;
        played += c.buffers.empty() ? 0 : 1;
        EXPECT_EQ(playback.undecodableFrameCount(), undecodable);
        EXPECT_EQ(playback.playedFrameCount(), played);
    }
    EXPECT_EQ(playback.lastSequence(), sequence);
}

TEST_F(SystemAudioPlaybackTest, StopForgetsTheSequenceAndWhatWaits)
{
    playback.playFrame(audioFrame(40, mono[0], 1));
    playback.stop();
    // Only a flush of the output or the test itself empties the vector, so this shows that
    // stopping reached the output.
    EXPECT_TRUE(buffers.empty());
    EXPECT_EQ(playback.lastSequence(), 0);
    EXPECT_EQ(playback.configuredChannels(), 0);
    // Sequence 1 would be stale after 40; it plays because stopping put the last sequence back to
    // 0.
    playback.playFrame(audioFrame(1, mono[1], 1));
    EXPECT_EQ(buffers.size(), 1u);
}

TEST(PcmPlaybackQueueTest, TheLimitDropsTheNewestOrTheOldestAndReadsTakeWholeFrames)
{
    PcmPlaybackQueue oldest(2, 3, PcmPlaybackQueue::Overflow::DropOldest);
    PcmPlaybackQueue newest(2, 3, PcmPlaybackQueue::Overflow::DropNew);
    // Five one-frame buffers go into queues that hold three: one queue ends with 3, 4, 5 and the
    // other with 1, 2, 3, refusing the last two.
    for (int i = 1; i <= 5; ++i) {
        oldest.enqueue({ float(i), float(i) });
        EXPECT_EQ(newest.enqueue({ float(i), float(i) }), i <= 3);
    }
    EXPECT_EQ(oldest.waitingBuffers(), 3);
    EXPECT_EQ(oldest.droppedBuffers(), 2);
    float out[7] = {};
    // 28 bytes ask for three and a half frames: three are given.
    EXPECT_EQ(oldest.read(reinterpret_cast<char*>(out), sizeof(out)), qint64(6 * sizeof(float)));
    EXPECT_EQ(std::vector<float>(out, out + 6), (std::vector<float> { 3, 3, 4, 4, 5, 5 }));
    EXPECT_EQ(oldest.waitingBuffers(), 0);
    // 8 bytes are one stereo frame of floats, here the whole first buffer, so two of the three
    // remain.
    EXPECT_EQ(newest.read(reinterpret_cast<char*>(out), 8), 8);
    EXPECT_EQ(out[0], 1.0f);
    EXPECT_EQ(newest.waitingBuffers(), 2);
    EXPECT_EQ(oldest.read(reinterpret_cast<char*>(out), 8), 0); // empty: nothing, not silence
}

} // namespace
} // namespace parlor::test
