/*
 * Converts between a frame's bytes and its header fields plus piece. writeDirectFrame and
 * parseDirectFrame use the same fixed positions, so a layout change must touch both and
 * headerSize. Parsing does not check that a piece fits within its total; the receivers do that.
 */
#include "direct/DirectFrame.h"

#include <QtEndian>

namespace parlor
{

namespace
{
constexpr char magic[4] = { 'P', 'V', 'P', '2' };
} // namespace

std::optional<DirectFrame> parseDirectFrame(QByteArrayView bytes)
{
    using namespace DirectFraming;
    if (bytes.size() < headerSize || bytes.first(4) != QByteArrayView(magic, 4))
        return std::nullopt;
    const auto* raw = reinterpret_cast<const uchar*>(bytes.data());
    DirectFrame frame;
    frame.header.kind = raw[4];
    frame.header.id = qFromLittleEndian<quint32>(raw + 5);
    frame.header.total = qFromLittleEndian<quint32>(raw + 9);
    frame.header.offset = qFromLittleEndian<quint32>(raw + 13);
    if (frame.header.total == 0 || frame.header.total > maximumTotal || frame.header.offset > 0x7FFF'FFFF)
        return std::nullopt;
    // A view, not a copy; it is empty when the frame is exactly 17 bytes long.
    frame.piece = bytes.sliced(headerSize);
    return frame;
}

QByteArray writeDirectFrame(
    std::uint8_t kind, std::uint32_t id, qint64 total, qint64 offset, QByteArrayView piece)
{
    // The buffer starts uninitialised, so the writes below must cover every byte: 4 + 1 + 4 + 4 +
    // 4 = 17, then the piece.
    QByteArray frame(DirectFraming::headerSize + piece.size(), Qt::Uninitialized);
    auto* raw = reinterpret_cast<uchar*>(frame.data());
    std::memcpy(raw, magic, 4);
    raw[4] = kind;
    qToLittleEndian<quint32>(id, raw + 5);
    qToLittleEndian<quint32>(quint32(total), raw + 9);
    qToLittleEndian<quint32>(quint32(offset), raw + 13);
    if (!piece.isEmpty())
        std::memcpy(raw + DirectFraming::headerSize, piece.data(), piece.size());
    return frame;
}

} // namespace parlor
