#pragma once

#include "video/FFmpegPointers.h"

#include <QImage>

namespace parlor
{

// Turns decoded FFmpeg pictures into BGRA images with libswscale, at the picture's own size or
// scaled down (planar YUV is scaled before it is converted: both together cost about what the
// conversion at full size does).
// Every pixel is opaque, so the images are labelled QImage::Format_ARGB32_Premultiplied: the
// scene graph uploads that layout as it is (a BGRA texture), where plain Format_ARGB32 would be
// converted on every frame. Pictures held by a hardware device are copied to memory first. Keeps
// its scaler between calls, so it belongs to one thread at a time.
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
    AVFramePtr m_planes; // reused target of the planes' scaling
    int m_colorspace = -1;
    int m_colorRange = -1; // 1 full, 0 limited
};

} // namespace parlor
