#pragma once

#include <QByteArray>
#include <QByteArrayView>

#include <cstdint>
#include <optional>

namespace parlor
{

// Every message on the direct path's data channels is one binary frame: a 17-byte header
// ("PVP2", kind, id, total, offset; integers little-endian) and one piece of a payload.
namespace DirectFraming
{
inline constexpr int headerSize = 17;
inline constexpr std::uint8_t videoKind = 1; // a piece of a video packet
inline constexpr std::uint8_t messageKind = 2; // a piece of a JSON ParlorMessage

// What the header itself allows; the receivers hold payloads to tighter caps below.
inline constexpr qint64 maximumTotal = qint64(1) << 27;
// A video packet is one encoded frame: even a 4K key frame stays far below this.
inline constexpr qint64 maximumVideoTotal = qint64(16) << 20;
// Control and file messages carry at most a 49,152-byte Base64 piece of a file; anything larger
// than this is no message we can use, only a reason to allocate.
inline constexpr qint64 maximumMessageTotal = qint64(32) << 20;
// File messages are cut into pieces of this many payload bytes.
inline constexpr int filePieceBytes = 49'152;
// webrtcbin's SCTP refuses a message above this many bytes.
inline constexpr int maximumChannelMessageBytes = 65'536;
} // namespace DirectFraming

struct DirectFrameHeader {
    std::uint8_t kind = 0;
    std::uint32_t id = 0; // the wire's bit pattern; compare ids with serial arithmetic
    qint64 total = 0;
    qint64 offset = 0;
};

struct DirectFrame {
    DirectFrameHeader header;
    QByteArrayView piece; // points into the bytes handed to parseDirectFrame
};

// The header and piece of a received frame; none when the frame is shorter than the header,
// has another magic, a total of 0 or above 2^27, or an offset of 2^31 or more.
std::optional<DirectFrame> parseDirectFrame(QByteArrayView bytes);

QByteArray writeDirectFrame(
    std::uint8_t kind, std::uint32_t id, qint64 total, qint64 offset, QByteArrayView piece);

// True when `a` comes after `b` in the id sequence, across the 2^32 wrap.
inline bool directIdAfter(std::uint32_t a, std::uint32_t b)
{
    return std::int32_t(a - b) > 0;
}

} // namespace parlor
