#include "video/JpegFrameDecoder.h"

#include <QtEndian>

#include <algorithm>
#include <cstring>
#include <limits>
#include <optional>

namespace parlor
{

namespace
{

// The start-of-frame markers: every coding process, and JPEG-LS, which libavcodec reads as well.
bool isStartOfFrame(unsigned char marker)
{
    return (marker >= 0xc0 && marker <= 0xcf && marker != 0xc4 && marker != 0xc8 && marker != 0xcc)
        || marker == 0xf7;
}

constexpr qint64 coefficientsPerBlock = 64;

bool isLossless(unsigned char marker)
{
    return marker == 0xc3 || marker == 0xc7 || marker == 0xcb || marker == 0xcf || marker == 0xf7;
}

// A frame header's picture and components, as far as the blocks its scans cover follow them.
struct FrameLayout {
    struct Component {
        int id = 0;
        int horizontal = 1; // sampling factors
        int vertical = 1;
    };
    qint64 width = 0;
    qint64 height = 0;
    int blockSize = 8;
    bool progressive = false;
    int horizontalMax = 1;
    int verticalMax = 1;
    QList<Component> components;

    // A component's blocks in a scan of it alone, laid out as libavcodec lays them out (by whole
    // steps of the largest sampling factor).
    qint64 blocksOf(const Component& component) const
    {
        const qint64 stepX = qint64(blockSize) * (horizontalMax / component.horizontal);
        const qint64 stepY = qint64(blockSize) * (verticalMax / component.vertical);
        return (width + stepX - 1) / stepX * ((height + stepY - 1) / stepY);
    }

    qint64 blocks() const
    {
        qint64 total = 0;
        for (const Component& component : components)
            total += blocksOf(component);
        return total;
    }

    // The largest blocks any component has: what a scan naming no component of the frame is
    // counted at.
    const Component& largest() const
    {
        return *std::max_element(components.begin(), components.end(),
            [this](const Component& a, const Component& b) { return blocksOf(a) < blocksOf(b); });
    }

    const Component& named(int id) const
    {
        for (const Component& component : components) {
            if (component.id == id)
                return component;
        }
        return largest();
    }

    qint64 interleavedUnits() const
    {
        const qint64 unitX = qint64(blockSize) * horizontalMax;
        const qint64 unitY = qint64(blockSize) * verticalMax;
        return (width + unitX - 1) / unitX * ((height + unitY - 1) / unitY);
    }
};

// The layout a frame header at `at` declares; nothing when it does not parse (libavcodec refuses
// such a header, and its scans are then counted against the frame before it).
std::optional<FrameLayout> readFrameLayout(const unsigned char* bytes, qsizetype size, qsizetype at)
{
    // Marker, segment length, precision, height, width, component count; three bytes a component.
    constexpr qsizetype fixedBytes = 10;
    if (size - at < fixedBytes)
        return std::nullopt;
    FrameLayout frame;
    frame.height = qFromBigEndian<quint16>(bytes + at + 5);
    frame.width = qFromBigEndian<quint16>(bytes + at + 7);
    frame.blockSize = isLossless(bytes[at + 1]) ? 1 : 8;
    frame.progressive
        = bytes[at + 1] == 0xc2 || bytes[at + 1] == 0xc6 || bytes[at + 1] == 0xca || bytes[at + 1] == 0xce;
    const int count = bytes[at + 9];
    if (count < 1 || size - at < fixedBytes + 3 * qsizetype(count))
        return std::nullopt;
    for (int i = 0; i < count; ++i) {
        const unsigned char* component = bytes + at + fixedBytes + 3 * i;
        const int horizontal = component[1] >> 4;
        const int vertical = component[1] & 15;
        if (horizontal < 1 || vertical < 1)
            return std::nullopt;
        frame.components.append({ component[0], horizontal, vertical });
        frame.horizontalMax = std::max(frame.horizontalMax, horizontal);
        frame.verticalMax = std::max(frame.verticalMax, vertical);
    }
    return frame;
}

// The coefficients of each block a scan of `frame` covers: the spectral range `first` to `last` of
// a progressive scan, every coefficient of a sequential one (libavcodec decodes whole blocks
// whatever the header says), the one sample of lossless coding.
qint64 scanCoefficients(const FrameLayout& frame, int first, int last)
{
    if (frame.blockSize == 1)
        return 1;
    if (!frame.progressive)
        return coefficientsPerBlock;
    return std::clamp(qint64(last) - first + 1, qint64(1), coefficientsPerBlock);
}

// The blocks and coefficients a scan header at `at` makes the decoder go over in `frame`. A header
// that does not parse counts as the whole frame.
void addScan(
    const unsigned char* bytes, qsizetype size, qsizetype at, const FrameLayout& frame, JpegScanCost& cost)
{
    // Marker, segment length, component count; two bytes a component; spectral range, bit position.
    constexpr qsizetype fixedBytes = 5;
    const int count = size - at >= fixedBytes ? bytes[at + 4] : 0;
    const qsizetype headerBytes = fixedBytes + 2 * qsizetype(count) + 3;
    qint64 blocks = 0;
    qint64 coefficients = 0;
    if (count < 1 || size - at < headerBytes) {
        blocks = frame.blocks();
        coefficients = blocks * scanCoefficients(frame, 0, coefficientsPerBlock - 1);
    } else {
        if (count == 1) {
            blocks = frame.blocksOf(frame.named(bytes[at + fixedBytes]));
        } else {
            qint64 unitBlocks = 0;
            for (int i = 0; i < count; ++i) {
                const FrameLayout::Component& component = frame.named(bytes[at + fixedBytes + 2 * i]);
                unitBlocks += qint64(component.horizontal) * component.vertical;
            }
            blocks = frame.interleavedUnits() * unitBlocks;
        }
        const unsigned char* range = bytes + at + fixedBytes + 2 * count;
        coefficients = blocks * scanCoefficients(frame, range[0], range[1]);
    }
    // Far beyond any bound the sums are held to, and far from overflowing.
    constexpr qint64 saturation = std::numeric_limits<qint64>::max() / 4;
    cost.scans += 1;
    cost.coveredBlocks = std::min(saturation, cost.coveredBlocks + blocks);
    cost.coveredCoefficients = std::min(saturation, cost.coveredCoefficients + coefficients);
}

} // namespace

JpegScanCost jpegScanCost(QByteArrayView jpeg)
{
    JpegScanCost cost;
    std::optional<FrameLayout> frame;
    const auto* bytes = reinterpret_cast<const unsigned char*>(jpeg.data());
    for (qsizetype at = 0; at + 1 < jpeg.size(); ++at) {
        if (bytes[at] != 0xff)
            continue;
        const unsigned char marker = bytes[at + 1];
        if (isStartOfFrame(marker)) {
            if (std::optional<FrameLayout> declared = readFrameLayout(bytes, jpeg.size(), at)) {
                frame = std::move(declared);
                cost.frameBlocks = std::max(cost.frameBlocks, frame->blocks());
                cost.frameCoefficients = std::max(cost.frameCoefficients,
                    frame->blocks() * scanCoefficients(*frame, 0, coefficientsPerBlock - 1));
            }
        } else if (marker == 0xda && frame) {
            addScan(bytes, jpeg.size(), at, *frame, cost);
        }
    }
    return cost;
}

bool jpegFramesFit(QByteArrayView jpeg, QSize size)
{
    // Marker, segment length, sample precision, then height and width.
    constexpr qsizetype frameHeaderBytes = 9;
    bool declared = false;
    const auto* bytes = reinterpret_cast<const unsigned char*>(jpeg.data());
    for (qsizetype at = 0; at + 1 < jpeg.size(); ++at) {
        if (bytes[at] != 0xff || !isStartOfFrame(bytes[at + 1]))
            continue;
        if (jpeg.size() - at < frameHeaderBytes)
            return false;
        const int height = qFromBigEndian<quint16>(bytes + at + 5);
        const int width = qFromBigEndian<quint16>(bytes + at + 7);
        if (width > size.width() || height > size.height())
            return false;
        declared = true;
    }
    return declared;
}

bool JpegFrameDecoder::open()
{
    if (m_codec)
        return true;
    const AVCodec* decoder = avcodec_find_decoder(AV_CODEC_ID_MJPEG);
    if (!decoder)
        return false;
    AVCodecContextPtr codec(avcodec_alloc_context3(decoder));
    m_packet.reset(av_packet_alloc());
    m_frame.reset(av_frame_alloc());
    if (!codec || !m_packet || !m_frame)
        return false;
    codec->max_pixels = maximumPicturePixels;
    codec->thread_count = 1;
    if (avcodec_open2(codec.get(), decoder, nullptr) < 0)
        return false;
    m_codec = std::move(codec);
    return true;
}

QImage JpegFrameDecoder::decode(QByteArrayView jpeg, QSize size, QString* refusal)
{
    QString ignored;
    QString& why = refusal ? *refusal : ignored;
    why.clear();
    const qint64 pixels = qint64(size.width()) * size.height();
    if (size.width() < 1 || size.height() < 1 || pixels > maximumPicturePixels
        || pixels > qint64(jpeg.size()) * maximumPixelsPerByte
        || jpeg.size() > H264DecodeSession::maximumSampleBytes) {
        why = QStringLiteral("refused=size announced=%1x%2 bytes=%3")
                  .arg(size.width())
                  .arg(size.height())
                  .arg(jpeg.size());
        return {};
    }
    if (!jpegFramesFit(jpeg, size)) {
        why = QStringLiteral("refused=frames announced=%1x%2").arg(size.width()).arg(size.height());
        return {};
    }
    const JpegScanCost scans = jpegScanCost(jpeg);
    if (scans.coveredBlocks > maximumScanPasses * scans.frameBlocks
        || scans.coveredCoefficients > maximumCoefficientPasses * scans.frameCoefficients) {
        why = QStringLiteral("refused=scans announced=%1x%2 scans=%3 coveredBlocks=%4 frameBlocks=%5 "
                             "coveredCoefficients=%6 frameCoefficients=%7")
                  .arg(size.width())
                  .arg(size.height())
                  .arg(scans.scans)
                  .arg(scans.coveredBlocks)
                  .arg(scans.frameBlocks)
                  .arg(scans.coveredCoefficients)
                  .arg(scans.frameCoefficients);
        return {};
    }
    if (!open())
        return {};
    av_packet_unref(m_packet.get());
    if (av_new_packet(m_packet.get(), static_cast<int>(jpeg.size())) < 0)
        return {};
    std::memcpy(m_packet->data, jpeg.data(), jpeg.size());
    m_packet->flags |= AV_PKT_FLAG_KEY;

    QImage image;
    if (avcodec_send_packet(m_codec.get(), m_packet.get()) >= 0) {
        // The JPEG decoder has no delay: its picture, if any, is ready now.
        while (avcodec_receive_frame(m_codec.get(), m_frame.get()) >= 0) {
            // A picture of another size than announced (a smaller frame, a field pair) is not
            // what the header said: not converted, not shown.
            if (m_frame->width == size.width() && m_frame->height == size.height())
                image = m_converter.convert(*m_frame);
            av_frame_unref(m_frame.get());
        }
    }
    av_packet_unref(m_packet.get());
    return image;
}

} // namespace parlor
