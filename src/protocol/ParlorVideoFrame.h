#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QString>

#include <cstdint>
#include <optional>

namespace parlor
{

enum class ParlorFrameCodec : std::uint8_t { jpeg = 1, h264 = 2 };
enum class ParlorFrameKind : std::uint8_t { frame = 1, config = 2, stop = 3 };

// Any byte other than the listed raw values gives no value.
std::optional<ParlorFrameCodec> parlorFrameCodecFromRaw(std::uint8_t raw);
std::optional<ParlorFrameKind> parlorFrameKindFromRaw(std::uint8_t raw);
constexpr std::uint8_t raw(ParlorFrameCodec codec)
{
    return static_cast<std::uint8_t>(codec);
}
constexpr std::uint8_t raw(ParlorFrameKind kind)
{
    return static_cast<std::uint8_t>(kind);
}

// One binary video frame as the agent writes it: a little-endian header in one of three versions
// (32, 40 or 44 bytes, told apart by the magic "PVF2"/"PVF3"/"PVF4" read as a little-endian
// number) followed by the payload its length field covers. Sizes and resolutions are the agent's
// values as they came, without range checks.
struct ParlorVideoFrame {
    ParlorFrameCodec codec = ParlorFrameCodec::h264;
    ParlorFrameKind kind = ParlorFrameKind::frame;
    std::int32_t sequence = 0;
    std::int32_t width = 0;
    std::int32_t height = 0;
    std::int32_t displayWidth = 0; // `width` unless the header gives a positive value
    std::int32_t displayHeight = 0; // `height` unless the header gives a positive value
    std::int32_t dpiX = 0;
    std::int32_t dpiY = 0;
    bool keyFrame = false;
    int sourceLuma = -1; // 0...254, -1 when absent
    int encoderInputLuma = -1; // 0...254, -1 when absent (always absent before version 4)
    QByteArray header; // exactly as received
    QByteArray payload;

    bool operator==(const ParlorVideoFrame&) const = default;

    static constexpr std::uint32_t magicV2 = 0x50564632; // 'P' 'V' 'F' '2', most significant first
    static constexpr std::uint32_t magicV3 = 0x50564633;
    static constexpr std::uint32_t magicV4 = 0x50564634;
    static constexpr qsizetype headerLengthV2 = 32;
    static constexpr qsizetype headerLengthV3 = 40;
    static constexpr qsizetype headerLengthV4 = 44;
    // The length field is written as unsigned 32 bits but read back as signed 32 bits.
    static constexpr qsizetype maximumPayloadLength = 0x7fffffff;
};

// A frame's header fields with its payload left where it lies: what `parseVideoFrame` finds,
// minus the copy of the payload. `frame.payload` stays empty; `payload` points into the parsed
// bytes and lives only as long as they do.
struct ParlorVideoFrameView {
    ParlorVideoFrame frame;
    QByteArrayView payload;
};

// Never throws; any malformed, truncated or unknown frame gives nothing. Bytes after the
// declared payload are ignored.
std::optional<ParlorVideoFrame> parseVideoFrame(QByteArrayView bytes);
std::optional<ParlorVideoFrameView> parseVideoFrameView(QByteArrayView bytes);

// The received header with its payload-length field set to `payloadLength`: the header of a
// rebuilt frame. Throws std::length_error unless 0 <= payloadLength < 2^31, and
// std::invalid_argument for a record whose header is not one that parseVideoFrame gives.
QByteArray rebuiltVideoFrameHeader(const ParlorVideoFrame& frame, qsizetype payloadLength);

// The received header with its payload-length field set to `payloadLength`, followed by
// `payloadLength` bytes of room that the caller fills (decryption writes straight into it).
// Throws as rebuiltVideoFrameHeader.
QByteArray videoFrameWithPayloadRoom(const ParlorVideoFrame& frame, qsizetype payloadLength);

// The received header with the length field replaced, followed by `payload`. Throws as
// rebuiltVideoFrameHeader.
QByteArray rebuildVideoFrame(const ParlorVideoFrame& frame, QByteArrayView payload);

// "video|codec|kind|sequence|width|height|displayWidth|displayHeight|dpiX|dpiY|True/False|
// sourceLuma|encoderInputLuma": binds every header field the agent set into the authenticated
// data of an encrypted frame. Magic, payload length and the unread bytes are not part of it.
QString videoHeaderText(const ParlorVideoFrame& frame);

// The unsigned little-endian 32-bit value at `offset`. No bounds check of its own: every caller
// checks the length first (asserted in debug builds).
std::uint32_t readUInt32LE(qsizetype offset, QByteArrayView bytes);

} // namespace parlor
