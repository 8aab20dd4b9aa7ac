#pragma once

#include <QByteArray>
#include <QtEndian>

#include <cstdint>
#include <optional>

namespace parlor::test
{

// Writes frame bytes the way the agent does, field by field, so that tests state inputs as values
// instead of hexadecimal blobs. Any field may be set to something no real agent would send.
struct VideoFrameBytes {
    int version = 3; // 2, 3 or 4
    std::uint8_t codec = 2;
    std::uint8_t kind = 1;
    std::uint8_t keyFrameByte = 1;
    std::uint8_t sourceLumaByte = 0;
    std::int32_t sequence = 7;
    std::int32_t width = 1920;
    std::int32_t height = 1080;
    std::int32_t dpiX = 96;
    std::int32_t dpiY = 96;
    std::int32_t displayWidth = 0;
    std::int32_t displayHeight = 0;
    std::uint8_t encoderInputLumaByte = 0;
    QByteArray unreadTail = QByteArray(3, '\0'); // bytes 41..43 of version 4
    QByteArray payload = "payload";
    std::optional<std::uint32_t> payloadLengthOverride {};
    QByteArray trailing {}; // bytes after the payload

    int headerLength() const { return version == 2 ? 32 : version == 3 ? 40 : 44; }

    QByteArray bytes() const
    {
        QByteArray out(headerLength(), '\0');
        char* p = out.data();
        const std::uint32_t magic = 0x50564630u + static_cast<std::uint32_t>(version);
        qToLittleEndian<std::uint32_t>(magic, p);
        p[4] = static_cast<char>(codec);
        p[5] = static_cast<char>(kind);
        p[6] = static_cast<char>(keyFrameByte);
        p[7] = static_cast<char>(sourceLumaByte);
        qToLittleEndian<std::int32_t>(sequence, p + 8);
        qToLittleEndian<std::int32_t>(width, p + 12);
        qToLittleEndian<std::int32_t>(height, p + 16);
        qToLittleEndian<std::int32_t>(dpiX, p + 20);
        qToLittleEndian<std::int32_t>(dpiY, p + 24);
        const std::uint32_t length
            = payloadLengthOverride.value_or(static_cast<std::uint32_t>(payload.size()));
        if (version == 2) {
            qToLittleEndian<std::uint32_t>(length, p + 28);
        } else {
            qToLittleEndian<std::int32_t>(displayWidth, p + 28);
            qToLittleEndian<std::int32_t>(displayHeight, p + 32);
            qToLittleEndian<std::uint32_t>(length, p + 36);
        }
        if (version == 4) {
            p[40] = static_cast<char>(encoderInputLumaByte);
            for (int i = 0; i < 3; ++i)
                p[41 + i] = unreadTail.at(i);
        }
        return out + payload + trailing;
    }
};

} // namespace parlor::test
