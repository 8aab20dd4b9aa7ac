// JpegFrameDecoder::decode on any bytes, announced at the size their first frame marker declares
// (or at the seeds' 96 x 54 without one): a null image or a picture of exactly the announced size.
// Nothing is announced smaller than it declares: the decoder's bounds must hold its cost, and the
// harness's limits (fuzz/CMakeLists.txt) find the input whose picture costs more.

#include "FuzzSupport.h"
#include "video/JpegFrameDecoder.h"

#include <QtEndian>

namespace
{

QSize announcedSize(QByteArrayView bytes)
{
    const auto* data = reinterpret_cast<const unsigned char*>(bytes.data());
    for (qsizetype at = 0; at + 9 <= bytes.size(); ++at) {
        if (data[at] != 0xff || (data[at + 1] & 0xf0) != 0xc0 || data[at + 1] == 0xc4)
            continue;
        const QSize declared(qFromBigEndian<quint16>(data + at + 7), qFromBigEndian<quint16>(data + at + 5));
        if (!declared.isEmpty())
            return declared;
        break;
    }
    return QSize(96, 54);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    using namespace parlor;
    const QByteArrayView bytes = fuzz::bytesOf(data, size);
    const QSize announced = announcedSize(bytes);
    // A decoder per input: one keeps libavcodec state between pictures, and a finding must
    // reproduce from its input alone.
    JpegFrameDecoder decoder;
    const QImage image = decoder.decode(bytes, announced);
    if (image.isNull())
        return 0;
    FUZZ_CHECK(image.size() == announced);
    FUZZ_CHECK(jpegFramesFit(bytes, announced));
    const JpegScanCost scans = jpegScanCost(bytes);
    FUZZ_CHECK(scans.coveredBlocks <= JpegFrameDecoder::maximumScanPasses * scans.frameBlocks);
    FUZZ_CHECK(
        scans.coveredCoefficients <= JpegFrameDecoder::maximumCoefficientPasses * scans.frameCoefficients);
    FUZZ_CHECK(image.format() == QImage::Format_RGB32);
    // Touch every row: a converter that wrote short of the image leaves nothing to find, one that
    // handed out too small a buffer shows here under AddressSanitizer.
    volatile uchar sink = 0;
    for (int y = 0; y < image.height(); ++y)
        sink = sink ^ image.constScanLine(y)[qsizetype(image.width()) * 4 - 1];
    return 0;
}
