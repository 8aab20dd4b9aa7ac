// What a still's scans may cost: libavcodec goes over every block each scan covers (and the
// coefficients of its spectral range), and a scan of end-of-band runs covers 32,767 blocks in 3
// bytes. A still whose scans go over its blocks or coefficients more often than any encoder's
// script does is refused before decoding, said once in the log, and a key frame is asked for.
#include "DecoderTestSupport.h"
#include "support/ProcessCost.h"

#include "video/JpegFrameDecoder.h"

#include <QBuffer>
#include <QImageWriter>

using namespace parlor;
using namespace parlor::test;

namespace
{

// Entropy-coded bits, written as an encoder writes them: a 0xFF byte is followed by a stuffed
// zero, and the last byte is padded with ones.
class ScanWriter
{
public:
    void put(std::uint32_t value, int count)
    {
        for (int i = count - 1; i >= 0; --i) {
            m_byte = m_byte << 1 | ((value >> i) & 1);
            if (++m_bits == 8)
                flushByte();
        }
    }
    QByteArray finish()
    {
        if (m_bits > 0)
            put(0xff, 8 - m_bits);
        return m_out;
    }

private:
    void flushByte()
    {
        m_out.append(char(m_byte));
        if (m_byte == 0xff)
            m_out.append('\0');
        m_byte = 0;
        m_bits = 0;
    }

    QByteArray m_out;
    int m_byte = 0;
    int m_bits = 0;
};

QByteArray segment(int marker, const QByteArray& body)
{
    QByteArray out;
    out.append(char(0xff)).append(char(marker));
    out.append(char((body.size() + 2) >> 8)).append(char(body.size() + 2));
    return out + body;
}

struct StillShape {
    int width = 64;
    int height = 64;
    int components = 1;
    int lumaFactors = 0x11; // the first component's sampling factors; the others are 1 x 1
    QList<int> acScans; // the component (0-based) of each scan of coefficients 1 to `acLast`
    int acLast = 63;
};

// A progressive still of `shape`: one Huffman table for DC (the one code '0', no difference) and
// one for AC (the one code '0', a run of 32,767 blocks to the end of the band), a DC scan of every
// component with a bit for each block, then the AC scans, each written as end-of-band runs.
// Nothing is refined: what the decoder does for each block is the least a scan can ask.
QByteArray progressiveStill(const StillShape& shape)
{
    QByteArray jpeg = QByteArray::fromHex("FFD8");
    QByteArray tables;
    tables.append('\x00').append('\x01').append(QByteArray(15, '\0')).append('\x00'); // DC: '0' is 0
    tables.append('\x10').append('\x01').append(QByteArray(15, '\0')).append('\xe0'); // AC: '0' is EOB14
    jpeg += segment(0xc4, tables);
    QByteArray frame;
    frame.append('\x08').append(char(shape.height >> 8)).append(char(shape.height));
    frame.append(char(shape.width >> 8)).append(char(shape.width)).append(char(shape.components));
    for (int c = 0; c < shape.components; ++c)
        frame.append(char(c + 1)).append(char(c == 0 ? shape.lumaFactors : 0x11)).append('\0');
    jpeg += segment(0xc2, frame);

    const int horizontal = shape.lumaFactors >> 4;
    const int vertical = shape.lumaFactors & 15;
    const auto blocksOf = [&](int component) {
        const int stepX = 8 * (component == 0 ? 1 : horizontal);
        const int stepY = 8 * (component == 0 ? 1 : vertical);
        return qint64((shape.width + stepX - 1) / stepX) * ((shape.height + stepY - 1) / stepY);
    };
    QByteArray dc;
    dc.append(char(shape.components));
    for (int c = 0; c < shape.components; ++c)
        dc.append(char(c + 1)).append('\0');
    dc.append('\0').append('\0').append('\0');
    qint64 dcBlocks = 0;
    for (int c = 0; c < shape.components; ++c)
        dcBlocks += blocksOf(c);
    jpeg += segment(0xda, dc) + QByteArray((dcBlocks + 7) / 8 + 1, '\0');
    for (const int component : shape.acScans) {
        QByteArray header;
        header.append('\x01').append(char(component + 1)).append('\0');
        header.append('\x01').append(char(shape.acLast)).append('\0'); // first pass
        ScanWriter runs;
        for (qint64 left = blocksOf(component); left > 0; left -= 32767)
            runs.put(0x7fff, 15); // '0', then 14 bits of run: 16,384 + 16,383
        jpeg += segment(0xda, header) + runs.finish();
    }
    return jpeg + QByteArray::fromHex("FFD9");
}

QList<int> scansOf(int component, int count)
{
    return QList<int>(count, component);
}

// What libjpeg writes for a progressive still: its usual script of ten scans (six for a grey
// still).
QByteArray libjpegProgressive(QImage image)
{
    QBuffer buffer;
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, "jpeg");
    writer.setProgressiveScanWrite(true);
    if (!writer.write(image))
        throw std::runtime_error("cannot write a progressive JPEG");
    return buffer.data();
}

QImage pattern(int width, int height, QImage::Format format)
{
    QImage image(width, height, format);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x)
            image.setPixel(x, y, qRgb((x * 7) & 0xff, (y * 5) & 0xff, ((x ^ y) * 3) & 0xff));
    }
    return image;
}

} // namespace

TEST(StillScans, TheBlocksEachScanCoversAreCounted)
{
    struct Case {
        const char* name;
        QByteArray jpeg;
        JpegScanCost cost;
    };
    QByteArray cutScanHeader = progressiveStill({ .acScans = scansOf(0, 2) });
    cutScanHeader.truncate(cutScanHeader.lastIndexOf("\xff\xda") + 4); // marker and length only
    const QList<Case> cases = {
        // 8 x 6 luma blocks and 4 x 3 of each chroma component, in 4 x 3 units of six.
        { "libavcodec's baseline 64 x 48", encodeJpeg(64, 48, qRgb(20, 200, 20)),
            { 1, 72, 72 * 64, 72, 72 * 64 } },
        // Twice over every block (the DC scans), four times over the luma's, twice over the
        // chroma's; the luma's coefficients 191 times (1 + 5 + 58 + 63, 1 + 63), the chroma's 128.
        { "libjpeg's progressive 256 x 256", libjpegProgressive(pattern(256, 256, QImage::Format_RGB32)),
            { 10, 2 * 1536 + 4 * 1024 + 4 * 256, 191 * 1024 + 128 * 512, 1536, 1536 * 64 } },
        { "libjpeg's progressive grey 256 x 256",
            libjpegProgressive(pattern(256, 256, QImage::Format_Grayscale8)),
            { 6, 6 * 1024, 191 * 1024, 1024, 1024 * 64 } },
        { "grey 64 x 64, 31 AC scans", progressiveStill({ .acScans = scansOf(0, 31) }),
            { 32, 32 * 64, 64 + 31 * 63 * 64, 64, 64 * 64 } },
        { "grey 64 x 64, 31 AC scans of one coefficient",
            progressiveStill({ .acScans = scansOf(0, 31), .acLast = 1 }),
            { 32, 32 * 64, 32 * 64, 64, 64 * 64 } },
        // 4:2:0: the DC scan goes over 4 x 4 units of six blocks, an AC scan over the luma's 64.
        { "4:2:0 64 x 64, 46 luma AC scans",
            progressiveStill({ .components = 3, .lumaFactors = 0x22, .acScans = scansOf(0, 46) }),
            { 47, 96 + 46 * 64, 96 + 46 * 63 * 64, 96, 96 * 64 } },
        // Units of 16 x 16 pixels: 2 x 1 of them hold 12 blocks, the components 6 + 2 + 2.
        { "4:2:0 17 x 9",
            progressiveStill(
                { .width = 17, .height = 9, .components = 3, .lumaFactors = 0x22, .acScans = {} }),
            { 1, 12, 12, 10, 10 * 64 } },
        { "four components, an AC scan of each",
            progressiveStill({ .components = 4, .acScans = { 0, 1, 2, 3 } }),
            { 5, 8 * 64, 4 * 64 + 4 * 63 * 64, 4 * 64, 4 * 64 * 64 } },
        // libavcodec may read any header that is cut: it counts as going over the whole frame.
        { "a scan header cut short", cutScanHeader, { 3, 3 * 64, 64 + 63 * 64 + 64 * 64, 64, 64 * 64 } },
        { "a scan before any frame", QByteArray::fromHex("FFD8FFDA0008010100013F00") + progressiveStill({}),
            { 1, 64, 64, 64, 64 * 64 } },
        { "no frame", QByteArray::fromHex("FFD8FFDA0008010100013F00FFD9"), { 0, 0, 0, 0, 0 } },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const JpegScanCost cost = jpegScanCost(c.jpeg);
        EXPECT_EQ(cost.scans, c.cost.scans);
        EXPECT_EQ(cost.coveredBlocks, c.cost.coveredBlocks);
        EXPECT_EQ(cost.coveredCoefficients, c.cost.coveredCoefficients);
        EXPECT_EQ(cost.frameBlocks, c.cost.frameBlocks);
        EXPECT_EQ(cost.frameCoefficients, c.cost.frameCoefficients);
    }
}

TEST_F(DecoderTest, AStillWhoseScansGoOverItsBlocksTooOftenIsRefused)
{
    struct Case {
        const char* name;
        QByteArray jpeg;
        QString refusal; // empty: shown
    };
    // Scans of one coefficient go over blocks, scans of the whole band over coefficients.
    const QList<Case> cases = {
        { "grey, 32 times over its blocks", progressiveStill({ .acScans = scansOf(0, 31), .acLast = 1 }),
            {} },
        { "grey, 33 times over its blocks", progressiveStill({ .acScans = scansOf(0, 32), .acLast = 1 }),
            "refused=scans announced=64x64 scans=33 coveredBlocks=2112 frameBlocks=64 "
            "coveredCoefficients=2112 "
            "frameCoefficients=4096" },
        { "grey, 7.9 times over its coefficients", progressiveStill({ .acScans = scansOf(0, 8) }), {} },
        { "grey, 8.9 times over its coefficients", progressiveStill({ .acScans = scansOf(0, 9) }),
            "refused=scans announced=64x64 scans=10 coveredBlocks=640 frameBlocks=64 "
            "coveredCoefficients=36352 "
            "frameCoefficients=4096" },
        { "4:2:0, 46 luma AC scans",
            progressiveStill(
                { .components = 3, .lumaFactors = 0x22, .acScans = scansOf(0, 46), .acLast = 1 }),
            {} },
        { "4:2:0, 47 luma AC scans",
            progressiveStill(
                { .components = 3, .lumaFactors = 0x22, .acScans = scansOf(0, 47), .acLast = 1 }),
            "refused=scans announced=64x64 scans=48 coveredBlocks=3104 frameBlocks=96 "
            "coveredCoefficients=3104 "
            "frameCoefficients=6144" },
        { "libjpeg's progressive script", libjpegProgressive(pattern(64, 64, QImage::Format_RGB32)), {} },
    };
    int sequence = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        clock.advance(10);
        keyFrameRequests.clear();
        const qsizetype shownBefore = images.size();
        const qsizetype linesBefore = logged("JPEG_STILL").size();
        decoder->decodeFrame(wrapFrame(
            c.jpeg, { .codec = 1, .keyFrame = true, .sequence = sequence++, .width = 64, .height = 64 }));
        deliverAll();
        if (c.refusal.isEmpty()) {
            ASSERT_EQ(images.size(), shownBefore + 1);
            EXPECT_EQ(images.last().size(), QSize(64, 64));
            EXPECT_TRUE(keyFrameRequests.isEmpty());
            continue;
        }
        EXPECT_EQ(images.size(), shownBefore);
        EXPECT_EQ(logged("JPEG_STILL").mid(linesBefore), QStringList { c.refusal });
        EXPECT_EQ(keyFrameRequests, QStringList { "still_refused" });
    }
}

// The agent answers each key frame request with another still: a run of refusals for the same
// reason writes one line, however their figures differ, and asks again at most once a second.
TEST_F(DecoderTest, ARunOfRefusedStillsIsLoggedOnce)
{
    const auto frame = [](const QByteArray& jpeg) {
        return wrapFrame(jpeg, { .codec = 1, .keyFrame = true, .width = 64, .height = 64 });
    };
    for (int scans = 40; scans < 43; ++scans) {
        clock.advance(0.6);
        decoder->decodeFrame(frame(progressiveStill({ .acScans = scansOf(0, scans) })));
        deliverAll();
    }
    EXPECT_EQ(logged("JPEG_STILL").size(), 1);
    EXPECT_EQ(keyFrameRequests, QStringList(2, QStringLiteral("still_refused")));

    // Once a still is shown, the next refusal is said again.
    decoder->decodeFrame(frame(progressiveStill({ .acScans = scansOf(0, 3) })));
    decoder->decodeFrame(frame(progressiveStill({ .acScans = scansOf(0, 50) })));
    deliverAll();
    EXPECT_EQ(images.size(), 1);
    EXPECT_EQ(logged("JPEG_STILL"),
        QStringList({ "refused=scans announced=64x64 scans=41 coveredBlocks=2624 frameBlocks=64 "
                      "coveredCoefficients=161344 frameCoefficients=4096",
            "refused=scans announced=64x64 scans=51 coveredBlocks=3264 frameBlocks=64 "
            "coveredCoefficients=201664 "
            "frameCoefficients=4096" }));
}

// The still of the largest size with 2,000 scans of end-of-band runs, 200 kB: libavcodec would go
// over its 557,056 blocks 2,001 times, seconds of work in an optimised build.
TEST(StillScans, AStillOfTooManyScansCostsNothing)
{
    const QByteArray jpeg = progressiveStill({ .width = 8192, .height = 4352, .acScans = scansOf(0, 2000) });
    ASSERT_EQ(jpegScanCost(jpeg).scans, 2001);
    JpegFrameDecoder decoder;
    QImage image;
    QString refusal;
    const ProcessCost cost = measureCost([&] { image = decoder.decode(jpeg, QSize(8192, 4352), &refusal); });
    EXPECT_TRUE(image.isNull());
    EXPECT_TRUE(refusal.startsWith(QStringLiteral("refused=scans "))) << refusal.toStdString();
    EXPECT_LT(cost.cpuSeconds, 0.25);
    EXPECT_LT(cost.peakRiseMiB, 64.0);
}
