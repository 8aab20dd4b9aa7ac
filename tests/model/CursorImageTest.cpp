// The cursor image of "cursor_shape": PNG only, within the cursor's size, and at a bounded cost on
// the main thread whatever the agent sends.
#include "model/CursorImage.h"

#include "connection/AsyncTestSupport.h"
#include "protocol/StrictBase64.h"
#include "support/ProcessCost.h"

#include <QBuffer>
#include <QImageWriter>
#include <QRandomGenerator>
#include <QtEndian>

#include <gtest/gtest.h>

#include <zlib.h>

#include <ctime>

namespace parlor::test
{
namespace
{

// How long handing a cursor image over may hold the owner's thread. The decode runs elsewhere, so
// the call's own work does not grow with the payload. Measured as the thread's own processor
// time, which a loaded machine does not inflate.
constexpr double maximumHoldMs = 20.0;

double threadCpuMs()
{
    return threadCpuSeconds() * 1000.0;
}

// `data` deflated, followed by `zeros` more zero bytes in the same stream: zlib's form, or gzip's.
QByteArray deflated(const QByteArray& data, qsizetype zeros = 0, bool gzip = false)
{
    z_stream stream {};
    EXPECT_EQ(
        deflateInit2(&stream, Z_BEST_COMPRESSION, Z_DEFLATED, gzip ? 31 : 15, 9, Z_DEFAULT_STRATEGY), Z_OK);
    QByteArray out;
    const QByteArray zeroBlock(1024 * 1024, '\0');
    const auto feed = [&](const QByteArray& in, int flush) {
        stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.constData()));
        stream.avail_in = uInt(in.size());
        char buffer[65536];
        do {
            stream.next_out = reinterpret_cast<Bytef*>(buffer);
            stream.avail_out = sizeof buffer;
            deflate(&stream, flush);
            out.append(buffer, qsizetype(sizeof buffer - stream.avail_out));
        } while (stream.avail_out == 0);
    };
    feed(data, Z_NO_FLUSH);
    for (; zeros > 0; zeros -= zeroBlock.size())
        feed(zeroBlock.left(zeros), Z_NO_FLUSH);
    feed({}, Z_FINISH);
    deflateEnd(&stream);
    return out;
}

QByteArray chunk(const char* type, const QByteArray& data)
{
    QByteArray out(4, '\0');
    qToBigEndian<quint32>(quint32(data.size()), out.data());
    const QByteArray body = QByteArray(type, 4) + data;
    out += body;
    QByteArray crc(4, '\0');
    qToBigEndian<quint32>(
        quint32(crc32(0, reinterpret_cast<const Bytef*>(body.constData()), uInt(body.size()))), crc.data());
    return out + crc;
}

QByteArray pngHeader(
    quint32 width, quint32 height, int depth = 8, int colourType = 6, bool interlaced = false)
{
    QByteArray data(13, '\0');
    qToBigEndian<quint32>(width, data.data());
    qToBigEndian<quint32>(height, data.data() + 4);
    data[8] = char(depth);
    data[9] = char(colourType);
    data[12] = char(interlaced ? 1 : 0);
    return QByteArray("\x89PNG\r\n\x1a\n", 8) + chunk("IHDR", data);
}

// An 8-bit RGBA PNG of `width` x `height` whose rows are all zero, with `extra` more chunks
// before the data and `zerosAfter` zero bytes more in its compressed stream.
QByteArray handMadePng(quint32 width, quint32 height, qsizetype zerosAfter = 0, const QByteArray& extra = {})
{
    const QByteArray rows(qsizetype(height) * (1 + qsizetype(width) * 4), '\0');
    return pngHeader(width, height) + extra + chunk("IDAT", deflated(rows, zerosAfter)) + chunk("IEND", {});
}

QByteArray saved(const QImage& image, const char* format)
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    EXPECT_TRUE(image.save(&buffer, format)) << format;
    return bytes;
}

QImage noise(int width, int height, QImage::Format format)
{
    QImage image(width, height, format);
    for (int y = 0; y < height; ++y) {
        auto* line = reinterpret_cast<quint32*>(image.scanLine(y));
        QRandomGenerator::global()->fillRange(line, image.bytesPerLine() / 4);
    }
    return image;
}

// One full-size path drawn through three levels of <use> groups, `fan` wide each: fan^3 fills of
// a 512 x 512 picture from about a kilobyte of text.
QByteArray nestedUseSvg(int fan)
{
    QByteArray svg = "<svg xmlns='http://www.w3.org/2000/svg' xmlns:xlink='http://www.w3.org/1999/xlink' "
                     "width='512' height='512'><defs><path id='p0' d='M0 0H512V512H0Z' fill='#123'/>";
    for (int level = 1; level <= 3; ++level) {
        svg += "<g id='p" + QByteArray::number(level) + "'>";
        for (int i = 0; i < fan; ++i)
            svg += "<use xlink:href='#p" + QByteArray::number(level - 1) + "'/>";
        svg += "</g>";
    }
    return svg + "</defs><use xlink:href='#p3'/></svg>";
}

TEST(CursorImage, HostilePayloadsAreRefusedOrAppliedWithoutHoldingTheOwnersThread)
{
    const QByteArray svg = nestedUseSvg(10);
    ASSERT_LT(svg.size(), 1100);
    const QByteArray localFile
        = "<svg xmlns='http://www.w3.org/2000/svg' xmlns:xlink='http://www.w3.org/1999/xlink' "
          "width='32' height='32'><image width='32' height='32' xlink:href='"
        + QByteArray(PARLORVINE_SOURCE_DIR) + "/resources/Parlorvine.png'/></svg>";
    const QImage small = noise(16, 16, QImage::Format_ARGB32);

    struct Case {
        const char* name;
        QByteArray bytes;
        QSize applied; // empty: refused
    };
    const QList<Case> cases = {
        { "SVG of nested <use> groups", svg, {} },
        { "SVG naming a local file", localFile, {} },
        { "SVGZ", deflated(svg, 0, true), {} },
        { "XPM", saved(small, "XPM"), {} },
        { "GIF", QByteArray::fromBase64("R0lGODlhAQABAIAAAAAAAP///yH5BAEAAAAALAAAAAABAAEAAAIBRAA7"), {} },
        { "ICO", saved(small, "ICO"), {} },
        { "BMP", saved(small, "BMP"), {} },
        { "PPM", saved(small, "PPM"), {} },
        { "PBM", QByteArray("P1\n4 4\n1 0 1 0\n0 1 0 1\n1 0 1 0\n0 1 0 1\n"), {} },
        { "JPEG", saved(small, "JPG"), {} },
        { "PNG whose header claims 60000 x 60000",
            pngHeader(60000, 60000) + chunk("IDAT", deflated(QByteArray(5, '\0'))) + chunk("IEND", {}), {} },
        { "PNG of 512 x 512 whose stream holds 64 MiB more", handMadePng(512, 512, 64 * 1024 * 1024), {} },
        { "PNG of 1 x 1 with a 700 KiB stream after its pixel",
            pngHeader(1, 1)
                + chunk("IDAT",
                    deflated(QByteArray(5, '\0') + saved(noise(400, 400, QImage::Format_RGB32), "BMP")))
                + chunk("IEND", {}),
            {} },
        { "PNG of 1 x 1 with 4 MiB of data",
            pngHeader(1, 1) + chunk("IDAT", QByteArray(4 * 1024 * 1024, 'x')), {} },
        { "PNG whose stream ends before its rows",
            pngHeader(8, 8) + chunk("IDAT", deflated(QByteArray(8, '\0'))) + chunk("IEND", {}), {} },
        { "PNG with an unknown critical chunk",
            pngHeader(1, 1) + chunk("ZZZZ", "x") + chunk("IDAT", deflated(QByteArray(5, '\0')))
                + chunk("IEND", {}),
            {} },
        { "PNG with a compressed text of 64 MiB",
            handMadePng(
                4, 4, 0, chunk("zTXt", "Comment" + QByteArray(2, '\0') + deflated({}, 64 * 1024 * 1024))),
            QSize(4, 4) },
        { "PNG of 512 x 512 16-bit grey noise", saved(noise(512, 512, QImage::Format_Grayscale16), "PNG"),
            QSize(512, 512) },
        { "PNG of 512 x 512 RGBA noise", saved(noise(512, 512, QImage::Format_ARGB32), "PNG"),
            QSize(512, 512) },
        { "palette PNG", saved(small.convertToFormat(QImage::Format_Indexed8), "PNG"), QSize(16, 16) },
    };
    QList<QImage> delivered;
    CursorImageDecoder decoder([&delivered](const QImage& image) { delivered.append(image); });
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString text = encodeBase64(c.bytes);
        const double started = threadCpuMs();
        decoder.decode(text);
        EXPECT_LE(threadCpuMs() - started, maximumHoldMs);
        ASSERT_TRUE(waitUntil([&decoder] { return !decoder.isBusy(); })) << "the decode finished";
        drainEvents();
        if (c.applied.isEmpty()) {
            EXPECT_TRUE(delivered.isEmpty());
        } else {
            ASSERT_EQ(delivered.size(), 1);
            EXPECT_EQ(delivered[0].size(), c.applied);
            EXPECT_EQ(delivered[0].format(), QImage::Format_ARGB32_Premultiplied);
        }
        // The decode itself, on this thread: the same answer.
        const std::optional<QImage> image = decodeCursorImage(text);
        EXPECT_EQ(image.has_value(), !c.applied.isEmpty());
        delivered.clear();
    }
}

// A PNG whose data do fill the huge picture its header announces: without the bound on the
// header's size, the data check would inflate all of it (64 MiB here, a gigabyte from what a
// message may carry) and the decoder would then decode it, only for the picture to be refused.
TEST(CursorImage, APngAnnouncingAHugePictureIsRefusedAtNoCost)
{
    const QString text = encodeBase64(handMadePng(4096, 4096));
    ASSERT_LT(text.size(), 200 * 1024);
    std::optional<QImage> image;
    const ProcessCost cost = measureCost([&] { image = decodeCursorImage(text); });
    EXPECT_FALSE(image.has_value());
    EXPECT_LT(cost.cpuSeconds, 0.1);
    EXPECT_LT(cost.peakRiseMiB, 32.0);
}

TEST(CursorImage, AFloodIsDecodedNewestFirstAndACancelDeliversNothing)
{
    QList<QSize> delivered;
    CursorImageDecoder decoder([&delivered](const QImage& image) { delivered.append(image.size()); });
    const QString large = encodeBase64(saved(noise(512, 512, QImage::Format_ARGB32), "PNG"));
    for (int i = 0; i < 50; ++i)
        decoder.decode(large);
    decoder.decode(encodeBase64(saved(noise(7, 5, QImage::Format_ARGB32), "PNG")));
    ASSERT_TRUE(waitUntil([&] { return !decoder.isBusy(); })) << "the flood decoded";
    drainEvents();
    EXPECT_EQ(delivered, QList<QSize> { QSize(7, 5) });

    delivered.clear();
    decoder.decode(large);
    decoder.cancel();
    decoder.decode(encodeBase64(saved(noise(3, 3, QImage::Format_ARGB32), "PNG")));
    decoder.cancel();
    ASSERT_TRUE(waitUntil([&] { return !decoder.isBusy(); })) << "the cancelled decodes finished";
    drainEvents();
    EXPECT_TRUE(delivered.isEmpty());
}

TEST(CursorImage, PngPixelsSurviveTheChunksLeftOut)
{
    QImage image(3, 2, QImage::Format_ARGB32);
    image.fill(Qt::transparent);
    image.setPixel(0, 0, qRgba(255, 0, 0, 255));
    image.setPixel(2, 1, qRgba(0, 0, 255, 128));
    image.setText(QStringLiteral("Comment"), QStringLiteral("left out before decoding"));
    const QByteArray png = saved(image, "PNG");
    ASSERT_TRUE(png.contains("tEXt"));
    const std::optional<QImage> decoded = decodeCursorImage(encodeBase64(png));
    ASSERT_TRUE(decoded.has_value());
    EXPECT_EQ(decoded->convertToFormat(QImage::Format_ARGB32), image.convertToFormat(QImage::Format_ARGB32));

    // Truncated anywhere, the file is refused.
    for (qsizetype length : { qsizetype(8), qsizetype(20), png.size() / 2, png.size() - 1 })
        EXPECT_FALSE(decodeCursorImage(encodeBase64(png.left(length))).has_value()) << length;
}

} // namespace
} // namespace parlor::test
