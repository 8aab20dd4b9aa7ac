/*
 * Turns received bytes into a video frame and builds frames again around a new payload. Parsing
 * picks the header layout from the magic, checks every length before it reads, and keeps the raw
 * header beside the decoded fields. Rebuilding copies that raw header and replaces only its
 * payload length, so changes to the decoded fields do not reach the rebuilt bytes. The header
 * text, by contrast, is made from the decoded fields, so they must stay as parsed if both ends are
 * to authenticate the same text.
 */
#include "protocol/ParlorVideoFrame.h"

#include <QtEndian>

#include <charconv>
#include <cstring>
#include <stdexcept>

namespace parlor
{

namespace
{

constexpr qsizetype magicLength = 4;
constexpr qsizetype codecOffset = 4;
constexpr qsizetype kindOffset = 5;
constexpr qsizetype keyFrameOffset = 6;
constexpr qsizetype sourceLumaOffset = 7;
constexpr qsizetype sequenceOffset = 8;
constexpr qsizetype widthOffset = 12;
constexpr qsizetype heightOffset = 16;
constexpr qsizetype dpiXOffset = 20;
constexpr qsizetype dpiYOffset = 24;
constexpr qsizetype displayWidthOffset = 28; // versions 3 and 4
constexpr qsizetype displayHeightOffset = 32; // versions 3 and 4
// The last field of the 44-byte header; bytes 41 to 43 are not read, but they stay in `header` and
// survive a rebuild.
constexpr qsizetype encoderInputLumaOffset = 40; // version 4
// The same offset as displayWidthOffset: bytes 28 to 31 are a length in version 2 and a width
// later, so the version must be known first.
constexpr qsizetype payloadLengthOffsetV2 = 28;
constexpr qsizetype payloadLengthOffsetV3 = 36;

std::int32_t readInt32LE(qsizetype offset, QByteArrayView bytes)
{
    return static_cast<std::int32_t>(readUInt32LE(offset, bytes));
}

// Luma bytes are stored plus one so that 0 can mean "not reported".
int lumaFromByte(char byte)
{
    // The cast to unsigned comes first because char may be signed: 0xff must give 254, not -2. A
    // stored 0 gives -1.
    return static_cast<int>(static_cast<std::uint8_t>(byte)) - 1;
}

// Version 4 shares the version 3 offset. Any length other than 32 takes that branch, so the header
// length must already be verified.
qsizetype payloadLengthOffset(qsizetype headerLength)
{
    return headerLength == ParlorVideoFrame::headerLengthV2 ? payloadLengthOffsetV2 : payloadLengthOffsetV3;
}

} // namespace

// A plain cast would turn 0 or 9 into an enum value with no name; here they give nothing and the
// parser refuses the frame.
std::optional<ParlorFrameCodec> parlorFrameCodecFromRaw(std::uint8_t raw)
{
    switch (raw) {
    case 1:
        return ParlorFrameCodec::jpeg;
    case 2:
        return ParlorFrameCodec::h264;
    default:
        return std::nullopt;
    }
}

std::optional<ParlorFrameKind> parlorFrameKindFromRaw(std::uint8_t raw)
{
    switch (raw) {
    case 1:
        return ParlorFrameKind::frame;
    case 2:
        return ParlorFrameKind::config;
    case 3:
        return ParlorFrameKind::stop;
    default:
        return std::nullopt;
    }
}

std::uint32_t readUInt32LE(qsizetype offset, QByteArrayView bytes)
{
    // The sizes are signed, so 3 bytes give a limit of -1 and even offset 0 fails the assertion.
    Q_ASSERT(offset >= 0 && offset <= bytes.size() - 4);
    // Reads from any address, aligned or not, and gives the same value on a big-endian machine.
    return qFromLittleEndian<std::uint32_t>(bytes.data() + offset);
}

std::optional<ParlorVideoFrameView> parseVideoFrameView(QByteArrayView bytes)
{
    if (bytes.size() < magicLength)
        return std::nullopt;

    qsizetype headerLength = 0;
    // Read as little-endian, magicV2 lies in the buffer as the bytes '2', 'F', 'V', 'P'.
    switch (readUInt32LE(0, bytes)) {
    case ParlorVideoFrame::magicV2:
        headerLength = ParlorVideoFrame::headerLengthV2;
        break;
    case ParlorVideoFrame::magicV3:
        headerLength = ParlorVideoFrame::headerLengthV3;
        break;
    case ParlorVideoFrame::magicV4:
        headerLength = ParlorVideoFrame::headerLengthV4;
        break;
    default:
        return std::nullopt;
    }
    // From here on every fixed offset of the chosen version is within the buffer.
    if (bytes.size() < headerLength)
        return std::nullopt;

    const auto codec = parlorFrameCodecFromRaw(static_cast<std::uint8_t>(bytes[codecOffset]));
    const auto kind = parlorFrameKindFromRaw(static_cast<std::uint8_t>(bytes[kindOffset]));
    if (!codec || !kind)
        return std::nullopt;

    const bool version2 = headerLength == ParlorVideoFrame::headerLengthV2;
    const std::int32_t width = readInt32LE(widthOffset, bytes);
    const std::int32_t height = readInt32LE(heightOffset, bytes);
    // Zero stands for "not given" in version 2 and leads to the fallback to `width` and `height`
    // below.
    const std::int32_t headerDisplayWidth = version2 ? 0 : readInt32LE(displayWidthOffset, bytes);
    const std::int32_t headerDisplayHeight = version2 ? 0 : readInt32LE(displayHeightOffset, bytes);

    // A length with the top bit set reads as negative and is refused, so header plus payload
    // always fits comfortably in qsizetype and the comparison below cannot overflow.
    const std::int32_t payloadLength = readInt32LE(payloadLengthOffset(headerLength), bytes);
    // A version 2 buffer of 100 bytes can declare at most 68 payload bytes. The subtraction cannot
    // go negative because the header was found complete above.
    if (payloadLength < 0 || bytes.size() - headerLength < payloadLength)
        return std::nullopt;

    ParlorVideoFrameView view;
    ParlorVideoFrame& frame = view.frame;
    frame.codec = *codec;
    frame.kind = *kind;
    frame.sequence = readInt32LE(sequenceOffset, bytes);
    frame.width = width;
    frame.height = height;
    // Width and height fall back separately, so one may come from the header and the other from
    // the coded size.
    frame.displayWidth = headerDisplayWidth > 0 ? headerDisplayWidth : width;
    frame.displayHeight = headerDisplayHeight > 0 ? headerDisplayHeight : height;
    frame.dpiX = readInt32LE(dpiXOffset, bytes);
    frame.dpiY = readInt32LE(dpiYOffset, bytes);
    frame.keyFrame = bytes[keyFrameOffset] != 0;
    frame.sourceLuma = lumaFromByte(bytes[sourceLumaOffset]);
    // The version test also guards the read: in a version 3 frame, offset 40 is already payload,
    // or past the end.
    frame.encoderInputLuma
        = headerLength == ParlorVideoFrame::headerLengthV4 ? lumaFromByte(bytes[encoderInputLumaOffset]) : -1;
    // A deep copy, so the header outlives the received buffer, unlike the payload view.
    frame.header = bytes.first(headerLength).toByteArray();
    view.payload = bytes.sliced(headerLength, payloadLength);
    return view;
}

std::optional<ParlorVideoFrame> parseVideoFrame(QByteArrayView bytes)
{
    auto view = parseVideoFrameView(bytes);
    if (!view)
        return std::nullopt;
    view->frame.payload = view->payload.toByteArray();
    // The explicit move is needed because a member of a local object is not moved from implicitly
    // on return.
    return std::move(view->frame);
}

namespace
{

// Runs before any allocation or write. The header is judged by its size alone; its magic is not
// looked at again.
void checkRebuild(const ParlorVideoFrame& frame, qsizetype payloadLength)
{
    const qsizetype headerLength = frame.header.size();
    // Only a parsed frame has a header to rebuild; anything else has no length field to write.
    if (headerLength != ParlorVideoFrame::headerLengthV2 && headerLength != ParlorVideoFrame::headerLengthV3
        && headerLength != ParlorVideoFrame::headerLengthV4)
        throw std::invalid_argument("video frame without a parsed header");
    if (payloadLength < 0 || payloadLength > ParlorVideoFrame::maximumPayloadLength)
        throw std::length_error("video frame payload of 2^31 bytes or more");
}

// Call only after checkRebuild.
void writeRebuiltHeader(const ParlorVideoFrame& frame, qsizetype payloadLength, char* out)
{
    const qsizetype headerLength = frame.header.size();
    std::memcpy(out, frame.header.constData(), static_cast<size_t>(headerLength));
    // Must follow the memcpy, which would otherwise put the old length back.
    qToLittleEndian<std::uint32_t>(
        static_cast<std::uint32_t>(payloadLength), out + payloadLengthOffset(headerLength));
}

} // namespace

QByteArray rebuiltVideoFrameHeader(const ParlorVideoFrame& frame, qsizetype payloadLength)
{
    checkRebuild(frame, payloadLength);
    QByteArray header(frame.header.size(), Qt::Uninitialized);
    writeRebuiltHeader(frame, payloadLength, header.data());
    return header;
}

QByteArray videoFrameWithPayloadRoom(const ParlorVideoFrame& frame, qsizetype payloadLength)
{
    checkRebuild(frame, payloadLength);
    // The payload part holds indeterminate bytes until the caller has written all of it.
    QByteArray bytes(frame.header.size() + payloadLength, Qt::Uninitialized);
    writeRebuiltHeader(frame, payloadLength, bytes.data());
    return bytes;
}

QByteArray rebuildVideoFrame(const ParlorVideoFrame& frame, QByteArrayView payload)
{
    QByteArray bytes = videoFrameWithPayloadRoom(frame, payload.size());
    // An empty view may have a null pointer, which memcpy must not be given even for zero bytes.
    if (!payload.isEmpty())
        std::memcpy(bytes.data() + frame.header.size(), payload.data(), static_cast<size_t>(payload.size()));
    return bytes;
}

// A version 2 H.264 key frame gives, for example,
// "video|2|1|7|1920|1080|1920|1080|96|96|True|-1|-1". The display size is the one after the
// fallback, not the raw header value.
QString videoHeaderText(const ParlorVideoFrame& frame)
{
    // Built once per received frame on the video path, so it avoids QString's formatting machinery.
    QByteArray text;
    text.reserve(128); // the longest possible text is 109 characters
    const auto appendNumber = [&](long long value) {
        // A 64-bit number needs at most 20 characters with its sign, so to_chars cannot run out of
        // room; it writes no terminator, hence the explicit length below.
        char digits[24];
        const auto end = std::to_chars(digits, digits + sizeof digits, value).ptr;
        text.append('|');
        text.append(digits, end - digits);
    };
    text.append("video");
    appendNumber(raw(frame.codec));
    appendNumber(raw(frame.kind));
    appendNumber(frame.sequence);
    appendNumber(frame.width);
    appendNumber(frame.height);
    appendNumber(frame.displayWidth);
    appendNumber(frame.displayHeight);
    appendNumber(frame.dpiX);
    appendNumber(frame.dpiY);
    text.append(frame.keyFrame ? "|True" : "|False");
    appendNumber(frame.sourceLuma);
    appendNumber(frame.encoderInputLuma);
    return QString::fromLatin1(text);
}

} // namespace parlor
