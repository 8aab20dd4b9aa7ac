#pragma once

#include "video/H264DecodeSession.h"
#include "video/H264DecoderStatistics.h"

#include <QByteArray>
#include <QString>

#include <functional>
#include <memory>

class QObject;

namespace parlor
{

class FrameMailbox;
class SerialQueue;
class ViewerDiagnosticLog;

struct H264VideoDecoderOptions {
    // The object on whose thread key-frame requests are made (the main thread): QCoreApplication's
    // instance when null. Requests stop if it is destroyed before the decoder.
    QObject* deliveryContext = nullptr;
    // Asked on the delivery thread for a key frame when the picture cannot go on without one
    // (a decode error, frames arriving while no session exists, or frames dropped from a backlog);
    // at most once a second, with the reason "decode_error", "session_unavailable" or "backlog".
    // Optional.
    std::function<void(const QString& reason)> onKeyFrameNeeded;
    // Where sessions come from; libavcodec (VAAPI or software) when empty.
    H264SessionFactory sessionFactory;
    // Seconds of system uptime; `uptimeSeconds` when empty. Tests drive it.
    std::function<double()> uptime;
    // The diagnostic log written to; the shared one when null.
    ViewerDiagnosticLog* log = nullptr;
};

// Turns binary video frames (H.264 access units or JPEG stills behind the video-frame header)
// into BGRA images posted to a frame mailbox. Everything happens on the decoder's one decode
// thread: parsing, a plain send-packet / receive-frame loop, the conversion, the post. Create
// and destroy it on the delivery context's thread.
class H264VideoDecoder
{
public:
    // `mailbox` receives every decoded picture and must outlive the decoder.
    explicit H264VideoDecoder(FrameMailbox& mailbox, H264VideoDecoderOptions options = {});
    ~H264VideoDecoder(); // frames still queued are dropped; one being decoded may still be posted

    H264VideoDecoder(const H264VideoDecoder&) = delete;
    H264VideoDecoder& operator=(const H264VideoDecoder&) = delete;

    // The frames handed in and not yet taken up by the decode thread: a sender faster than the
    // decoder (or frames that cost far more to decode than to send) must not make the picture fall
    // further and further behind, nor hold memory without bound. A burst after a stall of the
    // network fits; a queue whose oldest frame has waited longer than the delay is behind.
    static constexpr int maximumQueuedFrames = 1000;
    static constexpr qsizetype maximumQueuedBytes = H264DecodeSession::maximumSampleBytes;
    static constexpr double maximumQueueDelaySeconds = 2.0;

    // One whole frame, header included. Callable from any thread; returns at once. Frames are
    // decoded one at a time in call order; a frame that cannot be decoded is counted, not reported.
    // A frame that finds the queue full is dropped, and so is every H.264 frame after it up to the
    // next key frame (the ones between would refer to what was dropped); a key frame is asked for.
    void decodeFrame(QByteArray frame);

    // Drops the session and the parameter sets, and starts the statistics afresh (hardware
    // allowed again); returns at once. The decoder stays usable.
    void resetDecoder();

    // Waits until every frame handed in before the call has been decoded, counted and posted,
    // then returns the counters.
    H264DecoderStatistics statistics();

    class Core;

    struct Backlog;

private:
    std::shared_ptr<Backlog> m_backlog;
    std::shared_ptr<Core> m_core;
    std::unique_ptr<SerialQueue> m_queue;
};

} // namespace parlor
