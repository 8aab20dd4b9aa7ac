#pragma once

#include "direct/DirectVideoFrameDelivery.h"
#include "direct/GstPointers.h"
#include "direct/RendererMetrics.h"

#include <functional>
#include <map>
#include <memory>
#include <mutex>

namespace parlor
{

class PictureHolder;

// Decodes the remote H.264 track that webrtcbin hands out on a source pad and passes each frame
// on as a decoded picture, converted when a screen takes it by the video module's converters (the
// relay's): queue ! rtph264depay ! h264parse ! avdec_h264 ! videoconvert (passing 8-bit 4:2:0
// through) ! appsink. `onFrame` runs on the appsink's streaming thread; the receiver hops. The
// sink holds one frame waiting and drops older ones, so a slow receiver sees the newest frame,
// never a backlog.
class DirectRTCVideoRenderer
{
public:
    using FrameCallback = std::function<void(const DirectVideoFrameDelivery&)>;

    // Builds the decoding branch inside `pipeline` and links `pad` (a webrtcbin source pad) to it.
    // Called from webrtcbin's pad-added, so it touches no webrtcbin property. Null on failure
    // (the video module cannot be loaded, or the branch cannot be built).
    static std::unique_ptr<DirectRTCVideoRenderer> attach(
        GstElement* pipeline, GstPad* pad, FrameCallback onFrame);
    ~DirectRTCVideoRenderer();

    DirectRTCVideoRenderer(const DirectRTCVideoRenderer&) = delete;
    DirectRTCVideoRenderer& operator=(const DirectRTCVideoRenderer&) = delete;

private:
    DirectRTCVideoRenderer(FrameCallback onFrame, std::unique_ptr<PictureHolder> pictures);
    void rememberRtpTimestamp(GstBuffer* buffer);
    void rememberConversionStart(GstBuffer* buffer);
    void frameReady(GstSample* sample);

    FrameCallback m_onFrame;
    const std::unique_ptr<PictureHolder> m_pictures; // appsink thread only
    GstElement* m_branch = nullptr; // a reference of our own
    GstPtr<GstPad> m_webrtcPad;
    gulong m_rtpProbe = 0;
    std::mutex m_mutex; // the maps: filled on webrtcbin's and the decoder's threads
    std::map<GstClockTime, quint32> m_rtpByPts;
    std::map<GstClockTime, double> m_conversionStartByPts;
    RendererMetrics m_metrics; // appsink thread only
};

} // namespace parlor
