#pragma once

#include "video/H264DecodeSession.h"
#include "video/H264DecoderStatistics.h"

#include <QByteArray>
#include <QImage>
#include <QPointer>
#include <QString>

#include <functional>
#include <memory>

class QObject;

namespace parlor
{

class SerialQueue;
class ViewerDiagnosticLog;

struct H264VideoDecoderOptions {
    // The object whose thread receives the images (the main thread): QCoreApplication's instance
    // when null. Images stop arriving if it is destroyed before the decoder.
    QObject* deliveryContext = nullptr;
    // Asked on the delivery thread for a key frame when the picture cannot go on without one
    // (a decode error, or frames arriving while no session exists); at most once a second, with
    // the reason "decode_error" or "session_unavailable". Optional.
    std::function<void(const QString& reason)> onKeyFrameNeeded;
    // Where sessions come from; libavcodec (VAAPI or software) when empty.
    H264SessionFactory sessionFactory;
    // Seconds of system uptime; `uptimeSeconds` when empty. Tests drive it.
    std::function<double()> uptime;
    // The diagnostic log written to; the shared one when null.
    ViewerDiagnosticLog* log = nullptr;
};

// Turns binary video frames (H.264 access units or JPEG stills behind the video-frame header)
// into BGRA images for the session screen. All work happens on the decoder's own serial queue;
// images come back through `onFrame` on the delivery context's thread, at most one on its way
// and one waiting, a newer image replacing the waiting one. Create and destroy it on that thread.
class H264VideoDecoder
{
public:
    using FrameCallback = std::function<void(const QImage& image)>;

    explicit H264VideoDecoder(FrameCallback onFrame, H264VideoDecoderOptions options = {});
    ~H264VideoDecoder(); // frames still queued are dropped; images under way are not delivered

    H264VideoDecoder(const H264VideoDecoder&) = delete;
    H264VideoDecoder& operator=(const H264VideoDecoder&) = delete;

    // One whole frame, header included. Callable from any thread; returns at once. Frames are
    // decoded one at a time in call order; a frame that cannot be decoded is counted, not reported.
    void decodeFrame(QByteArray frame);

    // Drops the session, the parameter sets and any waiting image, and starts the statistics
    // afresh (hardware allowed again); returns at once. The decoder stays usable.
    void resetDecoder();

    // Waits until every frame handed in before the call has been decoded and counted (images may
    // still be on their way to the delivery thread), then returns the counters. The decoder never
    // waits for the delivery thread, so this cannot deadlock there.
    H264DecoderStatistics statistics();

    class Core;

private:
    std::shared_ptr<Core> m_core;
    std::unique_ptr<SerialQueue> m_queue;
};

} // namespace parlor
