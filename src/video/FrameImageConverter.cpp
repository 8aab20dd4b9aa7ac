#include "video/FrameImageConverter.h"

#include "video/SwscaleImage.h"

extern "C" {
#include <libavutil/hwcontext.h>
#include <libavutil/pixdesc.h>
}

namespace parlor
{

namespace
{

// The YUVJ formats are the plain ones at full range; swscale warns on every context made for
// them ("deprecated pixel format used"), so it is given the plain format and the range instead.
AVPixelFormat withoutJpegRange(AVPixelFormat format, bool& fullRange)
{
    fullRange = true;
    switch (format) {
    case AV_PIX_FMT_YUVJ420P:
        return AV_PIX_FMT_YUV420P;
    case AV_PIX_FMT_YUVJ422P:
        return AV_PIX_FMT_YUV422P;
    case AV_PIX_FMT_YUVJ444P:
        return AV_PIX_FMT_YUV444P;
    case AV_PIX_FMT_YUVJ440P:
        return AV_PIX_FMT_YUV440P;
    case AV_PIX_FMT_YUVJ411P:
        return AV_PIX_FMT_YUV411P;
    default:
        fullRange = false;
        return format;
    }
}

} // namespace

const AVFrame* FrameImageConverter::softwareFrame(const AVFrame& frame)
{
    const AVPixFmtDescriptor* descriptor = av_pix_fmt_desc_get(static_cast<AVPixelFormat>(frame.format));
    if (!descriptor)
        return nullptr;
    if (!(descriptor->flags & AV_PIX_FMT_FLAG_HWACCEL))
        return &frame;
    if (!m_transferred)
        m_transferred.reset(av_frame_alloc());
    if (!m_transferred)
        return nullptr;
    av_frame_unref(m_transferred.get());
    if (av_hwframe_transfer_data(m_transferred.get(), &frame, 0) < 0)
        return nullptr;
    m_transferred->width = frame.width;
    m_transferred->height = frame.height;
    m_transferred->colorspace = frame.colorspace;
    m_transferred->color_range = frame.color_range;
    return m_transferred.get();
}

QImage FrameImageConverter::convert(const AVFrame& frame, QSize size)
{
    const AVFrame* source = softwareFrame(frame);
    if (!source || source->width <= 0 || source->height <= 0)
        return {};
    const QSize own(source->width, source->height);
    if (size.isEmpty() || size.width() > own.width() || size.height() > own.height())
        size = own;
    if (size != own && size.width() % 2 != 0) {
        // An odd width sends libswscale's conversion to BGRA down its plain C path, several times
        // slower than any even width (libswscale 6.7): the screen takes a pixel less.
        size.setWidth(size.width() > 1 ? size.width() - 1 : 2);
        if (size.width() > own.width())
            size = own;
    }
    bool jpegFormat = false;
    const AVPixelFormat format = withoutJpegRange(static_cast<AVPixelFormat>(source->format), jpegFormat);
    // Scaling planar YUV and then converting it at its new size takes half the time of
    // libswscale's one pass that does both: that pass has no vector code for BGRA output.
    const AVFrame* planes = size != own ? scaledPlanes(*source, format, size) : nullptr;
    const QSize input = planes ? size : own;
    SwsContext* previous = m_scaler.release();
    SwsContext* scaler = sws_getCachedContext(previous, input.width(), input.height(), format, size.width(),
        size.height(), AV_PIX_FMT_BGRA, SWS_BILINEAR, nullptr, nullptr, nullptr);
    m_scaler.reset(scaler);
    if (!scaler)
        return {};
    if (scaler != previous)
        m_colorspace = m_colorRange = -1; // a new scaler starts from swscale's defaults

    // Full-range pictures (JPEG, some screen encoders) and HD colour matrices would come out
    // washed out or tinted with swscale's default of limited-range BT.601. Set once per change.
    const int sourceFullRange = source->color_range == AVCOL_RANGE_JPEG || jpegFormat ? 1 : 0;
    if (source->colorspace != m_colorspace || sourceFullRange != m_colorRange) {
        const int colorspace
            = source->colorspace == AVCOL_SPC_UNSPECIFIED ? SWS_CS_DEFAULT : source->colorspace;
        int* inverseTable = nullptr;
        int* table = nullptr;
        int sourceRange = 0, destinationRange = 0, brightness = 0, contrast = 0, saturation = 0;
        if (sws_getColorspaceDetails(scaler, &inverseTable, &sourceRange, &table, &destinationRange,
                &brightness, &contrast, &saturation)
            >= 0) {
            sws_setColorspaceDetails(scaler, sws_getCoefficients(colorspace), sourceFullRange, table,
                destinationRange, brightness, contrast, saturation);
        }
        m_colorspace = source->colorspace;
        m_colorRange = sourceFullRange;
    }

    QImage* image = writableImage(size.width(), size.height());
    if (!image)
        return {};
    // bits() does not copy: nobody else holds this image.
    uint8_t* destination[4] = { image->bits(), nullptr, nullptr, nullptr };
    int destinationStride[4] = { static_cast<int>(image->bytesPerLine()), 0, 0, 0 };
    const AVFrame& from = planes ? *planes : *source;
    const int rows
        = sws_scale(scaler, from.data, from.linesize, 0, input.height(), destination, destinationStride);
    if (!swscaleGuardIntact(*image)) {
        // Written past what we allow for: this buffer is not to be handed out or used again.
        m_pool.removeIf([image](const QImage& pooled) { return &pooled == image; });
        return {};
    }
    if (rows != size.height())
        return {};
    return *image;
}

const AVFrame* FrameImageConverter::scaledPlanes(const AVFrame& source, AVPixelFormat format, QSize size)
{
    if (format != AV_PIX_FMT_YUV420P && format != AV_PIX_FMT_YUV422P && format != AV_PIX_FMT_YUV444P)
        return nullptr;
    if (!m_planes || m_planes->format != format || m_planes->width != size.width()
        || m_planes->height != size.height()) {
        m_planes.reset(av_frame_alloc());
        if (!m_planes)
            return nullptr;
        // Rows of 64-byte multiples and two spare rows: libswscale's vector code writes whole
        // blocks, past a row's end and past the last row of a narrow plane.
        m_planes->format = format;
        m_planes->width = size.width();
        m_planes->height = size.height() + 2;
        if (av_frame_get_buffer(m_planes.get(), 64) < 0) {
            m_planes.reset();
            return nullptr;
        }
        m_planes->height = size.height();
    }
    // Two-tap bilinear, as the scene graph's linear filter drew the picture before: the vector
    // code's where it applies (a sixth of libswscale's time at 1080p to 1728x972), else
    // libswscale's, whose wider filters cost half as much again at the scales a window shows.
    const AVPixFmtDescriptor* descriptor = av_pix_fmt_desc_get(format);
    bool scaled = descriptor != nullptr;
    for (int plane = 0; plane < 3 && scaled; ++plane) {
        const int shiftX = plane > 0 ? descriptor->log2_chroma_w : 0;
        const int shiftY = plane > 0 ? descriptor->log2_chroma_h : 0;
        scaled = m_fastPlaneScalers[plane].scale(source.data[plane], source.linesize[plane],
            AV_CEIL_RSHIFT(source.width, shiftX), AV_CEIL_RSHIFT(source.height, shiftY),
            m_planes->data[plane], m_planes->linesize[plane], AV_CEIL_RSHIFT(size.width(), shiftX),
            AV_CEIL_RSHIFT(size.height(), shiftY));
    }
    if (scaled)
        return m_planes.get();
    SwsContext* previous = m_planeScaler.release();
    m_planeScaler.reset(sws_getCachedContext(previous, source.width, source.height, format, size.width(),
        size.height(), format, SWS_FAST_BILINEAR, nullptr, nullptr, nullptr));
    if (!m_planeScaler)
        return nullptr;
    const int rows = sws_scale(m_planeScaler.get(), source.data, source.linesize, 0, source.height,
        m_planes->data, m_planes->linesize);
    return rows == size.height() ? m_planes.get() : nullptr;
}

QImage* FrameImageConverter::writableImage(int width, int height)
{
    const QSize size(width, height);
    for (QImage& pooled : m_pool) {
        if (pooled.size() == size && pooled.isDetached())
            return &pooled;
    }
    QImage fresh = allocateSwscaleImage(width, height, QImage::Format_RGB32);
    if (fresh.isNull())
        return nullptr;
    // Still held elsewhere or of another size: the oldest leaves the pool (its holders keep it).
    if (m_pool.size() >= m_poolSize)
        m_pool.removeFirst();
    m_pool.append(std::move(fresh));
    return &m_pool.last();
}

namespace
{

class HeldPicture final : public DecodedPicture
{
public:
    HeldPicture(AVFramePtr frame, std::shared_ptr<HeldPictures> converters)
        : m_frame(std::move(frame))
        , m_converters(std::move(converters))
    {
    }

    QSize size() const override { return { m_frame->width, m_frame->height }; }
    QImage convert(QSize size) override { return m_converters->convert(*m_frame, size); }

private:
    const AVFramePtr m_frame;
    const std::shared_ptr<HeldPictures> m_converters;
};

} // namespace

std::shared_ptr<DecodedPicture> HeldPictures::hold(AVFrame& frame)
{
    if (frame.width <= 0 || frame.height <= 0)
        return nullptr;
    AVFramePtr held(av_frame_alloc());
    if (!held)
        return nullptr;
    const AVPixFmtDescriptor* descriptor = av_pix_fmt_desc_get(static_cast<AVPixelFormat>(frame.format));
    if (descriptor && (descriptor->flags & AV_PIX_FMT_FLAG_HWACCEL)) {
        if (av_hwframe_transfer_data(held.get(), &frame, 0) < 0
            || av_frame_copy_props(held.get(), &frame) < 0)
            return nullptr;
        held->width = frame.width;
        held->height = frame.height;
        av_frame_unref(&frame);
    } else {
        av_frame_move_ref(held.get(), &frame);
    }
    return std::make_shared<HeldPicture>(std::move(held), shared_from_this());
}

QImage HeldPictures::convert(const AVFrame& frame, QSize size)
{
    std::lock_guard lock(m_mutex);
    const bool own = size.isEmpty() || (size.width() >= frame.width && size.height() >= frame.height);
    return own ? m_full.convert(frame) : m_shown.convert(frame, size);
}

} // namespace parlor
