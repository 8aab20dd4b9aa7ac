#include "model/CursorImage.h"

#include "core/SerialQueue.h"
#include "protocol/StrictBase64.h"

#include <QBuffer>
#include <QImageReader>
#include <QMetaObject>
#include <QtEndian>

#include <zlib.h>

#include <array>
#include <cstring>

namespace parlor
{

namespace
{

constexpr char pngSignature[8] = { '\x89', 'P', 'N', 'G', '\r', '\n', '\x1a', '\n' };
// Length, type, and the check value after the data.
constexpr qsizetype chunkOverhead = 12;

struct PngHeader {
    quint32 width = 0;
    quint32 height = 0;
    int bitsPerPixel = 0;
    bool interlaced = false;
};

// The header chunk's fields, or nothing for a combination the format does not define or a size
// that is no cursor.
std::optional<PngHeader> readHeader(QByteArrayView data)
{
    if (data.size() != 13)
        return std::nullopt;
    PngHeader header;
    header.width = qFromBigEndian<quint32>(data.data());
    header.height = qFromBigEndian<quint32>(data.data() + 4);
    const int depth = quint8(data[8]);
    const int colourType = quint8(data[9]);
    const int compression = quint8(data[10]);
    const int filter = quint8(data[11]);
    const int interlace = quint8(data[12]);
    if (header.width < 1 || header.height < 1 || header.width > quint32(maximumCursorSide)
        || header.height > quint32(maximumCursorSide) || compression != 0 || filter != 0 || interlace > 1)
        return std::nullopt;
    int channels = 0;
    bool depthAllowed = false;
    switch (colourType) {
    case 0: // grey
        channels = 1;
        depthAllowed = depth == 1 || depth == 2 || depth == 4 || depth == 8 || depth == 16;
        break;
    case 3: // palette
        channels = 1;
        depthAllowed = depth == 1 || depth == 2 || depth == 4 || depth == 8;
        break;
    case 2: // RGB
    case 4: // grey and alpha
    case 6: // RGBA
        channels = colourType == 2 ? 3 : colourType == 4 ? 2 : 4;
        depthAllowed = depth == 8 || depth == 16;
        break;
    default:
        break;
    }
    if (!depthAllowed)
        return std::nullopt;
    header.bitsPerPixel = channels * depth;
    header.interlaced = interlace == 1;
    return header;
}

// The bytes the compressed stream must inflate to: each row of each pass with its filter byte.
qsizetype rawImageBytes(const PngHeader& header)
{
    const auto rows = [&header](quint32 width, quint32 height) {
        if (width == 0 || height == 0)
            return qsizetype(0);
        const qsizetype rowBytes = (qsizetype(width) * header.bitsPerPixel + 7) / 8;
        return qsizetype(height) * (1 + rowBytes);
    };
    if (!header.interlaced)
        return rows(header.width, header.height);
    // Adam7: where each of the seven passes starts and how far apart its pixels lie.
    static constexpr std::array<std::array<quint32, 4>, 7> passes { { { 0, 0, 8, 8 }, { 4, 0, 8, 8 },
        { 0, 4, 4, 8 }, { 2, 0, 4, 4 }, { 0, 2, 2, 4 }, { 1, 0, 2, 2 }, { 0, 1, 1, 2 } } };
    qsizetype total = 0;
    for (const auto& [x, y, xStep, yStep] : passes) {
        const quint32 width = header.width > x ? (header.width - x + xStep - 1) / xStep : 0;
        const quint32 height = header.height > y ? (header.height - y + yStep - 1) / yStep : 0;
        total += rows(width, height);
    }
    return total;
}

// Whether the image data inflate to exactly the picture the header announced. A stream that goes
// on past it is refused as soon as it does, so the work never exceeds the picture's own size; the
// image decoder would otherwise inflate all of it (a megabyte of it can hold a gigabyte).
bool imageDataFitsPicture(const QList<QByteArrayView>& idat, qsizetype expected)
{
    z_stream stream {};
    if (inflateInit(&stream) != Z_OK)
        return false;
    QByteArray room(expected + 1, Qt::Uninitialized);
    stream.next_out = reinterpret_cast<Bytef*>(room.data());
    stream.avail_out = uInt(room.size());
    int status = Z_OK;
    for (const QByteArrayView data : idat) {
        stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
        stream.avail_in = uInt(data.size());
        while (stream.avail_in > 0 && stream.avail_out > 0 && status == Z_OK)
            status = inflate(&stream, Z_NO_FLUSH);
        if (status != Z_OK || stream.avail_out == 0)
            break;
    }
    const bool fits = status == Z_STREAM_END && qsizetype(stream.total_out) == expected;
    inflateEnd(&stream);
    return fits;
}

// The PNG rebuilt from the chunks that make up its pixels (header, palette, transparency, data,
// end), or nothing when the bytes are not a PNG whose header announces a cursor-sized picture
// that its data fill exactly. Everything else is left out before the decoder sees it: text and
// colour-profile chunks are compressed too, and their cost is the far side's choice.
std::optional<QByteArray> cursorPng(QByteArrayView bytes)
{
    if (!bytes.startsWith(QByteArrayView(pngSignature, sizeof pngSignature)))
        return std::nullopt;
    QByteArray kept(pngSignature, sizeof pngSignature);
    std::optional<PngHeader> header;
    QList<QByteArrayView> idat;
    qsizetype at = sizeof pngSignature;
    for (;;) {
        if (bytes.size() - at < chunkOverhead)
            return std::nullopt;
        const quint32 length = qFromBigEndian<quint32>(bytes.data() + at);
        if (length > quint32(bytes.size() - at - chunkOverhead))
            return std::nullopt;
        const QByteArrayView type = bytes.sliced(at + 4, 4);
        const QByteArrayView data = bytes.sliced(at + 8, length);
        const QByteArrayView chunk = bytes.sliced(at, chunkOverhead + length);
        at += chunk.size();
        if (!header) {
            if (type != "IHDR" || !(header = readHeader(data)))
                return std::nullopt;
        } else if (type == "IHDR") {
            return std::nullopt;
        } else if (type == "IDAT") {
            idat.append(data);
        } else if (type != "PLTE" && type != "tRNS" && type != "IEND") {
            // An unknown chunk the decoder must understand (upper-case first letter) ends it.
            if (!(type[0] & 0x20))
                return std::nullopt;
            continue;
        }
        kept.append(chunk);
        if (type == "IEND")
            break;
    }
    if (idat.isEmpty() || !imageDataFitsPicture(idat, rawImageBytes(*header)))
        return std::nullopt;
    return kept;
}

} // namespace

std::optional<QImage> decodeCursorImage(const QString& base64)
{
    if (base64.size() > maximumCursorBase64Characters)
        return std::nullopt;
    const std::optional<QByteArray> bytes = decodeStrictBase64(base64);
    if (!bytes || bytes->isEmpty())
        return std::nullopt;
    const std::optional<QByteArray> png = cursorPng(*bytes);
    if (!png)
        return std::nullopt;
    QBuffer buffer;
    buffer.setData(*png);
    buffer.open(QIODevice::ReadOnly);
    // The wire names PNG: no other reader, whatever the bytes look like.
    QImageReader reader(&buffer, "png");
    reader.setAutoDetectImageFormat(false);
    reader.setDecideFormatFromContent(false);
    QImage image = reader.read();
    if (image.isNull() || image.width() > maximumCursorSide || image.height() > maximumCursorSide)
        return std::nullopt;
    return image.convertToFormat(QImage::Format_ARGB32_Premultiplied);
}

CursorImageDecoder::CursorImageDecoder(std::function<void(const QImage&)> onDecoded, QObject* parent)
    : QObject(parent)
    , m_onDecoded(std::move(onDecoded))
    , m_queue(std::make_unique<SerialQueue>(QStringLiteral("app.parlorvine.viewer.cursor-decode")))
{
}

CursorImageDecoder::~CursorImageDecoder()
{
    cancel();
    m_queue.reset(); // what is still queued finds itself superseded
}

void CursorImageDecoder::decode(const QString& base64)
{
    const quint64 ticket = ++m_state->newest;
    ++m_state->unfinished;
    m_queue->async([this, state = m_state, ticket, base64] {
        std::optional<QImage> image;
        if (state->newest.load() == ticket)
            image = decodeCursorImage(base64);
        // Posted before the count drops: once the decoder is idle, every result is in the queue.
        if (image) {
            QMetaObject::invokeMethod(
                this,
                [this, state, ticket, image = std::move(*image)] {
                    if (state->newest.load() == ticket)
                        m_onDecoded(image);
                },
                Qt::QueuedConnection);
        }
        --state->unfinished;
    });
}

void CursorImageDecoder::cancel()
{
    ++m_state->newest;
}

} // namespace parlor
