/*
 * Decodes an H.264 sequence parameter set into picture size, chroma format, bit depths and
 * frame-buffer needs, and judges the result against fixed limits. A bit reader strips the escape
 * bytes up front, then hands out fields in bitstream order. Fields nobody needs are still read,
 * since the position of each field depends on those before it. A failed read leaves a lasting
 * mark, so the parser reads on and tests the mark at a few points. The limit checks return an
 * empty string for acceptable input, otherwise a short reason.
 */
#include "video/SequenceParameterSet.h"

#include "video/AnnexB.h"

#include <QByteArray>

#include <algorithm>
#include <cstdint>

namespace parlor
{

namespace
{

// Reads the RBSP of one NAL unit: the emulation-prevention byte after each 00 00 is left out.
class BitReader
{
public:
    explicit BitReader(QByteArrayView unit)
    {
        m_bytes.reserve(unit.size());
        int zeros = 0;
        for (const char c : unit) {
            // The count restarts after a dropped byte, so 00 00 03 00 00 03 01 becomes 00 00 00 00
            // 01.
            if (zeros >= 2 && c == 3) {
                zeros = 0;
                continue;
            }
            zeros = c == 0 ? zeros + 1 : 0;
            m_bytes.append(c);
        }
    }

    // Never cleared once set. A failed read returns 0, which looks like a real value, so test this
    // before relying on what was read.
    bool failed() const { return m_failed; }

    // Most significant bit first, at most 32 at a time. Running out of data discards the bits
    // gathered so far and returns 0; a count of 0 succeeds even at the end.
    std::uint32_t bits(int count)
    {
        std::uint32_t value = 0;
        for (int i = 0; i < count; ++i) {
            if (m_position >= qint64(m_bytes.size()) * 8) {
                m_failed = true;
                return 0;
            }
            const auto byte = static_cast<unsigned char>(m_bytes[m_position / 8]);
            value = value << 1 | ((byte >> (7 - m_position % 8)) & 1);
            ++m_position;
        }
        return value;
    }

    // Exp-Golomb, unsigned: values past 32 bits are refused rather than read.
    std::uint32_t ue()
    {
        int zeros = 0;
        while (!m_failed && bits(1) == 0) {
            // With at most 31 leading zeros the largest value is 2^32 - 2. Past the end `bits`
            // also returns 0, and the loop then stops on the failure mark.
            if (++zeros > 31) {
                m_failed = true;
                return 0;
            }
        }
        if (m_failed)
            return 0;
        // For 00101: two zeros, the 1 that ends them, then the two bits 01, giving 4 - 1 + 1 = 4.
        return std::uint32_t((std::uint64_t(1) << zeros) - 1 + bits(zeros));
    }

    // Signed values alternate outwards from zero: codes 0, 1, 2, 3, 4 mean 0, 1, -1, 2, -2.
    std::int64_t se()
    {
        const std::uint32_t code = ue();
        return code & 1 ? std::int64_t(code / 2) + 1 : -std::int64_t(code / 2);
    }

private:
    QByteArray m_bytes;
    qint64 m_position = 0;
    bool m_failed = false;
};

// The values are worked out although nobody keeps them: once `next` becomes 0 the list carries no
// more deltas, and the reader has to stop at that same bit.
bool skipScalingList(BitReader& reader, int size)
{
    int last = 8;
    int next = 8;
    for (int i = 0; i < size && !reader.failed(); ++i) {
        if (next != 0) {
            const std::int64_t delta = reader.se();
            if (delta < -128 || delta > 127)
                return false;
            // Wraps into 0 to 255. From 8, a delta of -8 gives 256 % 256 = 0, which ends the
            // deltas; `last` then stays 8.
            next = int((last + delta + 256) % 256);
        }
        last = next == 0 ? last : next;
    }
    return !reader.failed();
}

// The hypothetical reference decoder's parameters (E.1.2): only skipped.
bool skipHrdParameters(BitReader& reader)
{
    // Cannot wrap to 0, as `ue` stops at 2^32 - 2.
    const std::uint32_t count = reader.ue() + 1;
    if (count > 32)
        return false;
    reader.bits(8); // bit rate and buffer size scales
    for (std::uint32_t i = 0; i < count && !reader.failed(); ++i) {
        reader.ue();
        reader.ue();
        reader.bits(1);
    }
    reader.bits(20); // four delay and offset lengths
    return !reader.failed();
}

// The VUI (E.1.1), up to the frames the decoder must reorder and buffer, which only its bitstream
// restriction gives. False when it does not parse.
bool readVui(BitReader& reader, SequenceParameters& sequence)
{
    // The right-hand read happens only when the flag is 1; reading the byte regardless would shift
    // all that follows.
    if (reader.bits(1) && reader.bits(8) == 255) // aspect ratio, extended
        reader.bits(32);
    if (reader.bits(1)) // overscan
        reader.bits(1);
    if (reader.bits(1)) { // video signal type
        reader.bits(4);
        if (reader.bits(1))
            reader.bits(24); // colour description
    }
    if (reader.bits(1)) { // chroma location
        reader.ue();
        reader.ue();
    }
    if (reader.bits(1)) { // timing
        reader.bits(32);
        reader.bits(32);
        reader.bits(1);
    }
    const bool nalHrd = reader.bits(1) != 0;
    if (nalHrd && !skipHrdParameters(reader))
        return false;
    const bool vclHrd = reader.bits(1) != 0;
    if (vclHrd && !skipHrdParameters(reader))
        return false;
    // Present once if either parameter set was, hence the two flags kept above.
    if (nalHrd || vclHrd)
        reader.bits(1); // low delay
    reader.bits(1); // picture structure
    if (reader.bits(1)) { // bitstream restriction
        reader.bits(1);
        for (int i = 0; i < 4; ++i) // bytes and bits limits, motion vector lengths
            reader.ue();
        const std::uint32_t reordered = reader.ue();
        const std::uint32_t buffering = reader.ue();
        if (reordered > 0xffff || buffering > 0xffff)
            return false;
        // Stored before the final failure test; on false the caller throws the whole sequence
        // away.
        sequence.reorderedFrames = int(reordered);
        sequence.decodedFrameBuffering = int(buffering);
    }
    return !reader.failed();
}

} // namespace

std::optional<SequenceParameters> parseSequenceParameterSet(QByteArrayView sps)
{
    if (nalUnitType(sps) != NalType::sequenceParameterSet)
        return std::nullopt;
    BitReader reader(sps);
    reader.bits(8); // NAL header
    const std::uint32_t profile = reader.bits(8);
    reader.bits(16); // constraint flags, level
    if (reader.ue() > 31)
        return std::nullopt;
    // What holds for profiles that do not send these fields: 4:2:0 with 8-bit samples.
    std::uint32_t chromaFormat = 1;
    std::uint32_t lumaDepth = 0; // less 8
    std::uint32_t chromaDepth = 0;
    switch (profile) {
    case 100:
    case 110:
    case 122:
    case 244:
    case 44:
    case 83:
    case 86:
    case 118:
    case 128:
    case 138:
    case 139:
    case 134:
    case 135:
        chromaFormat = reader.ue();
        if (chromaFormat > 3)
            return std::nullopt;
        if (chromaFormat == 3)
            reader.bits(1); // separate colour planes
        lumaDepth = reader.ue();
        chromaDepth = reader.ue();
        if (lumaDepth > 6 || chromaDepth > 6)
            return std::nullopt;
        reader.bits(1); // transform bypass
        if (reader.bits(1)) {
            // Six 4 x 4 lists come first, then two 8 x 8 lists, or six for 4:4:4. Each has its own
            // presence flag, and an absent list takes just that bit.
            for (int i = 0; i < (chromaFormat != 3 ? 8 : 12); ++i) {
                if (reader.bits(1) && !skipScalingList(reader, i < 6 ? 16 : 64))
                    return std::nullopt;
            }
        }
        break;
    default:
        break;
    }
    if (reader.ue() > 12) // log2 of the largest frame number, less 4
        return std::nullopt;
    const std::uint32_t orderType = reader.ue();
    // Type 0 sends one more length, type 1 a list of offsets, type 2 nothing.
    if (orderType == 0) {
        if (reader.ue() > 12)
            return std::nullopt;
    } else if (orderType == 1) {
        reader.bits(1);
        reader.se();
        reader.se();
        const std::uint32_t cycle = reader.ue();
        if (cycle > 255)
            return std::nullopt;
        for (std::uint32_t i = 0; i < cycle && !reader.failed(); ++i)
            reader.se();
    } else if (orderType != 2) {
        return std::nullopt;
    }
    const std::uint32_t referenceFrames = reader.ue();
    reader.bits(1); // gaps in frame numbers
    // Widened to 64 bits so that a huge count times 16 cannot wrap round to a size that passes the
    // limit below.
    const std::uint64_t widthInMacroblocks = std::uint64_t(reader.ue()) + 1;
    const std::uint64_t heightInMapUnits = std::uint64_t(reader.ue()) + 1;
    const bool framesOnly = reader.bits(1) != 0;
    // Tested before the size is used: failed reads give 0, which would pass for a picture one
    // macroblock wide.
    if (reader.failed())
        return std::nullopt;
    const std::uint64_t width = widthInMacroblocks * 16;
    // A map unit spans two macroblock rows when fields are allowed: 34 units make 34 * 16 * 2 =
    // 1088 lines, as 68 do with frames only.
    const std::uint64_t height = heightInMapUnits * 16 * (framesOnly ? 1 : 2);
    if (width > 0xffff || height > 0xffff || referenceFrames > 0xffff)
        return std::nullopt;

    SequenceParameters sequence;
    sequence.chromaFormat = int(chromaFormat);
    sequence.lumaBitDepth = int(lumaDepth) + 8;
    sequence.chromaBitDepth = int(chromaDepth) + 8;
    sequence.coded = QSize(int(width), int(height));
    sequence.referenceFrames = int(referenceFrames);
    if (!framesOnly)
        reader.bits(1); // adaptive frame and field
    reader.bits(1); // direct 8 x 8 inference
    // Skipped to reach the VUI flag and not applied: `coded` remains the uncropped size, 1088
    // lines for a 1080-line picture.
    if (reader.bits(1)) { // cropping
        for (int i = 0; i < 4; ++i)
            reader.ue();
    }
    if (reader.bits(1) && !readVui(reader, sequence))
        return std::nullopt;
    if (reader.failed())
        return std::nullopt;
    return sequence;
}

// The whole set has to parse, so a broken VUI yields no size either.
std::optional<QSize> sequenceCodedSize(QByteArrayView sps)
{
    const std::optional<SequenceParameters> sequence = parseSequenceParameterSet(sps);
    if (!sequence)
        return std::nullopt;
    return sequence->coded;
}

QString sequenceBeyondLevelLimits(const SequenceParameters& sequence)
{
    // Level 6.2: MaxFS and MaxDpbMbs, and the side a frame of MaxFS may have, Sqrt(MaxFS * 8).
    constexpr qint64 maximumFrameMacroblocks = 139264;
    constexpr qint64 maximumBufferMacroblocks = 696320;
    constexpr qint64 maximumSideMacroblocks = 1055;
    constexpr qint64 maximumBufferFrames = 16;
    const qint64 width = sequence.coded.width() / 16;
    const qint64 height = sequence.coded.height() / 16;
    // Also keeps the division below from dividing by zero, for sides under 16 pixels.
    if (width < 1 || height < 1 || width * height > maximumFrameMacroblocks || width > maximumSideMacroblocks
        || height > maximumSideMacroblocks)
        return QStringLiteral("frame-size");
    // Larger frames leave room for fewer: 1920 x 1088 is 8160 macroblocks, 85 would fit and the
    // cap makes it 16; at the largest frame size 5 remain.
    const qint64 bufferFrames = std::min(maximumBufferMacroblocks / (width * height), maximumBufferFrames);
    if (sequence.referenceFrames > bufferFrames)
        return QStringLiteral("reference-frames");
    if (sequence.decodedFrameBuffering && *sequence.decodedFrameBuffering > bufferFrames)
        return QStringLiteral("frame-buffering");
    // libavcodec holds back this many pictures besides the references, whatever the buffering says.
    if (sequence.reorderedFrames && *sequence.reorderedFrames > bufferFrames)
        return QStringLiteral("frame-reordering");
    return {};
}

// Accepts 4:2:0 at 8 bits; monochrome (format 0) is refused as well.
QString sequenceFormatUnsupported(const SequenceParameters& sequence)
{
    if (sequence.chromaFormat != 1)
        return QStringLiteral("chroma-format");
    if (sequence.lumaBitDepth != 8 || sequence.chromaBitDepth != 8)
        return QStringLiteral("bit-depth");
    return {};
}

bool codedSizeFitsAnnounced(QSize coded, qint64 announcedWidth, qint64 announcedHeight, qint64 maximumPixels)
{
    if (coded.isEmpty() || announcedWidth < 1 || announcedHeight < 1)
        return false;
    // Coded sides come in whole macroblocks, and heights in steps of 32 when fields are allowed.
    // An announced 1920 x 1080 thus admits up to 1920 x 1088, and 720 lines admit 736. Smaller
    // coded sizes pass; the pixel limit applies to the coded size.
    const auto roundedUp = [](qint64 value, qint64 step) { return (value + step - 1) / step * step; };
    return coded.width() <= roundedUp(announcedWidth, 16) && coded.height() <= roundedUp(announcedHeight, 32)
        && qint64(coded.width()) * coded.height() <= maximumPixels;
}

} // namespace parlor
