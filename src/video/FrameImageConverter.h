#pragma once

#include "video/DecodedPicture.h"
#include "video/FFmpegPointers.h"
#include "video/PlaneScaler.h"

#include <QImage>

#include <memory>
#include <mutex>

namespace parlor
{

// Turns decoded FFmpeg pictures into BGRA images with libswscale, at the picture's own size or
// scaled down (planar YUV is scaled before it is converted, by PlaneScaler where it applies: at
// 1080p shown at 1728x972 both together cost about one and a half conversions at full size).
// Every pixel is opaque, and the images say so: QImage::Format_RGB32 (B, G, R, 0xff in memory).
// The scene graph uploads that layout as it is (a BGRA texture), and the software renderer takes
// it without looking for transparent pixels, which it does in every picture with an alpha
// channel. Pictures held by a hardware device are copied to memory first. Keeps its scaler
// between calls, so it belongs to one thread at a time.
//
// Images are recycled: one that every receiver has let go of is written again instead of a new
// one. A fresh 1080p image is 8 MiB of untouched pages, and faulting them in cost more than the
// conversion itself (several milliseconds a frame on a virtual machine).
class FrameImageConverter
{
public:
    // Enough for the images in circulation at once: one being converted, one waiting, one on its
    // way to the screen, the one shown, and two with the recorder.
    static constexpr int defaultPoolSize = 6;

    explicit FrameImageConverter(int poolSize = defaultPoolSize)
        : m_poolSize(poolSize)
    {
    }

    // At `size` when it is smaller than the picture (its width made even), else at the
    // picture's own size. A null image when the picture cannot be converted.
    QImage convert(const AVFrame& frame, QSize size = {});

private:
    const AVFrame* softwareFrame(const AVFrame& frame);
    // The picture's planes scaled to `size` in its own planar format; null for other formats.
    const AVFrame* scaledPlanes(const AVFrame& source, AVPixelFormat format, QSize size);
    QImage* writableImage(int width, int height);

    const int m_poolSize;
    QList<QImage> m_pool; // oldest first

    SwsContextPtr m_scaler;
    AVFramePtr m_transferred; // reused target of hardware-to-memory copies
    SwsContextPtr m_planeScaler;
    PlaneScaler m_fastPlaneScalers[3]; // each plane its own: their sizes differ
    AVFramePtr m_planes; // reused target of the planes' scaling
    int m_colorspace = -1;
    int m_colorRange = -1; // 1 full, 0 limited
};

// Decoded pictures held for the screen and converted when it takes them. `hold` keeps a
// reference to a frame's buffers, no copy (a picture held by a hardware device is copied to
// memory at once, so that no device surface stays out of the decoder's pool); the pictures of
// one source (a decode session) share its converters, which outlive the source as long as a
// picture does. One converter for the size shown and one for the pictures' own size (the
// recording's), so that neither rebuilds its scaler when the other is used.
class HeldPictures : public std::enable_shared_from_this<HeldPictures>
{
public:
    static std::shared_ptr<HeldPictures> create() { return std::shared_ptr<HeldPictures>(new HeldPictures); }

    // Takes over `frame`'s reference (the frame is left blank). Null when the frame has no
    // picture or cannot be copied out of its device.
    std::shared_ptr<DecodedPicture> hold(AVFrame& frame);

    // Any thread.
    QImage convert(const AVFrame& frame, QSize size);

private:
    HeldPictures() = default;

    std::mutex m_mutex;
    FrameImageConverter m_shown;
    FrameImageConverter m_full;
};

} // namespace parlor
