#include "direct/DirectRTCVideoRenderer.h"

#include "core/Uptime.h"
#include "diagnostics/ViewerDiagnosticLog.h"
#include "video/VideoCodecs.h"

#include <gst/app/gstappsink.h>
#include <gst/rtp/gstrtpbuffer.h>
#include <gst/video/video.h>

namespace parlor
{

namespace
{
// Frames whose timestamps are looked up later; decoding never lags this far behind.
constexpr std::size_t rememberedFrames = 64;

template <class T> void remember(std::map<GstClockTime, T>& map, GstClockTime pts, T value)
{
    map[pts] = value;
    while (map.size() > rememberedFrames)
        map.erase(map.begin());
}

template <class T> std::optional<T> recall(std::map<GstClockTime, T>& map, GstClockTime pts)
{
    const auto it = map.find(pts);
    if (it == map.end())
        return std::nullopt;
    T value = it->second;
    map.erase(map.begin(), std::next(it));
    return value;
}
} // namespace

DirectRTCVideoRenderer::DirectRTCVideoRenderer(FrameCallback onFrame, std::unique_ptr<PictureHolder> pictures)
    : m_onFrame(std::move(onFrame))
    , m_pictures(std::move(pictures))
    , m_metrics(uptimeSeconds())
{
}

std::unique_ptr<DirectRTCVideoRenderer> DirectRTCVideoRenderer::attach(
    GstElement* pipeline, GstPad* pad, FrameCallback onFrame)
{
    // The pictures go the relay's way from here: held as decoded and converted by the video
    // module's converters when a screen takes them, at the size it shows them.
    const VideoCodecs* codecs = videoCodecs(); // a failure to load is logged there
    if (!codecs)
        return nullptr;
    std::unique_ptr<DirectRTCVideoRenderer> renderer(
        new DirectRTCVideoRenderer(std::move(onFrame), codecs->makePictureHolder()));
    GError* raw = nullptr;
    // One decoding thread, as the relay's decoder has: libavcodec's frame threads would cost more
    // CPU for every picture and hold one back per thread. The conversion only passes the decoder's
    // planes through (it converts a stream that is not 8-bit 4:2:0, which no agent sends).
    GstElement* branch
        = gst_parse_bin_from_description("queue ! rtph264depay ! h264parse ! "
                                         "avdec_h264 max-threads=1 ! videoconvert name=convert ! "
                                         "video/x-raw,format=I420 ! "
                                         "appsink name=sink sync=false max-buffers=1 drop=true",
            TRUE, &raw);
    GErrorPtr error(raw);
    if (!branch)
        return nullptr;
    if (!gst_bin_add(GST_BIN(pipeline), branch)) {
        gst_object_unref(branch);
        return nullptr;
    }
    // Held beyond the pipeline's life: a renderer may outlive a pipeline torn down under it.
    renderer->m_branch = GST_ELEMENT(gst_object_ref(branch));

    GstPtr<GstElement> sink(gst_bin_get_by_name(GST_BIN(branch), "sink"));
    GstAppSinkCallbacks callbacks {};
    callbacks.new_sample = [](GstAppSink* appsink, gpointer data) {
        GstSample* sample = gst_app_sink_pull_sample(appsink);
        if (sample) {
            static_cast<DirectRTCVideoRenderer*>(data)->frameReady(sample);
            gst_sample_unref(sample);
        }
        return GST_FLOW_OK;
    };
    gst_app_sink_set_callbacks(GST_APP_SINK(sink.get()), &callbacks, renderer.get(), nullptr);

    GstPtr<GstElement> convert(gst_bin_get_by_name(GST_BIN(branch), "convert"));
    GstPtr<GstPad> convertInput(gst_element_get_static_pad(convert.get(), "sink"));
    gst_pad_add_probe(
        convertInput.get(), GST_PAD_PROBE_TYPE_BUFFER,
        [](GstPad*, GstPadProbeInfo* info, gpointer data) {
            static_cast<DirectRTCVideoRenderer*>(data)->rememberConversionStart(
                GST_PAD_PROBE_INFO_BUFFER(info));
            return GST_PAD_PROBE_OK;
        },
        renderer.get(), nullptr);

    renderer->m_webrtcPad.reset(GST_PAD(gst_object_ref(pad)));
    renderer->m_rtpProbe = gst_pad_add_probe(
        pad, GST_PAD_PROBE_TYPE_BUFFER,
        [](GstPad*, GstPadProbeInfo* info, gpointer data) {
            static_cast<DirectRTCVideoRenderer*>(data)->rememberRtpTimestamp(GST_PAD_PROBE_INFO_BUFFER(info));
            return GST_PAD_PROBE_OK;
        },
        renderer.get(), nullptr);

    gst_element_sync_state_with_parent(branch);
    GstPtr<GstPad> input(gst_element_get_static_pad(branch, "sink"));
    if (gst_pad_link(pad, input.get()) != GST_PAD_LINK_OK)
        return nullptr;
    return renderer;
}

DirectRTCVideoRenderer::~DirectRTCVideoRenderer()
{
    if (m_webrtcPad && m_rtpProbe)
        gst_pad_remove_probe(m_webrtcPad.get(), m_rtpProbe);
    if (m_branch) {
        // The pipeline is stopped before its renderer goes; the branch leaves it with no data
        // flowing, so the probes and the sink callbacks cannot run into a freed renderer.
        gst_element_set_state(m_branch, GST_STATE_NULL);
        if (GstObject* parent = gst_object_get_parent(GST_OBJECT(m_branch))) {
            gst_bin_remove(GST_BIN(parent), m_branch);
            gst_object_unref(parent);
        }
        gst_object_unref(m_branch);
    }
}

void DirectRTCVideoRenderer::rememberRtpTimestamp(GstBuffer* buffer)
{
    GstRTPBuffer rtp = GST_RTP_BUFFER_INIT;
    if (!buffer || !GST_BUFFER_PTS_IS_VALID(buffer) || !gst_rtp_buffer_map(buffer, GST_MAP_READ, &rtp))
        return;
    const quint32 timestamp = gst_rtp_buffer_get_timestamp(&rtp);
    gst_rtp_buffer_unmap(&rtp);
    std::lock_guard lock(m_mutex);
    remember(m_rtpByPts, GST_BUFFER_PTS(buffer), timestamp);
}

void DirectRTCVideoRenderer::rememberConversionStart(GstBuffer* buffer)
{
    if (!buffer || !GST_BUFFER_PTS_IS_VALID(buffer))
        return;
    std::lock_guard lock(m_mutex);
    remember(m_conversionStartByPts, GST_BUFFER_PTS(buffer), uptimeSeconds());
}

namespace
{

// A decoded picture's buffer, mapped for as long as the picture is held.
struct MappedFrame {
    GstVideoFrame frame {};
    GstSample* sample = nullptr;
    ~MappedFrame()
    {
        gst_video_frame_unmap(&frame);
        gst_sample_unref(sample);
    }
};

} // namespace

void DirectRTCVideoRenderer::frameReady(GstSample* sample)
{
    GstBuffer* buffer = gst_sample_get_buffer(sample);
    GstVideoInfo info;
    if (!buffer || !gst_video_info_from_caps(&info, gst_sample_get_caps(sample))
        || GST_VIDEO_INFO_FORMAT(&info) != GST_VIDEO_FORMAT_I420)
        return;
    const GstClockTime pts = GST_BUFFER_PTS(buffer);
    std::optional<double> startedAt;
    std::optional<quint32> rtpTimestamp;
    {
        std::lock_guard lock(m_mutex);
        startedAt = recall(m_conversionStartByPts, pts);
        rtpTimestamp = recall(m_rtpByPts, pts);
    }
    auto mapped = std::make_shared<MappedFrame>();
    if (!gst_video_frame_map(&mapped->frame, &info, buffer, GST_MAP_READ))
        return;
    mapped->sample = gst_sample_ref(sample);
    PlanarPicture planes;
    planes.width = GST_VIDEO_FRAME_WIDTH(&mapped->frame);
    planes.height = GST_VIDEO_FRAME_HEIGHT(&mapped->frame);
    for (int plane = 0; plane < 3; ++plane) {
        planes.data[plane] = static_cast<const uint8_t*>(GST_VIDEO_FRAME_PLANE_DATA(&mapped->frame, plane));
        planes.stride[plane] = GST_VIDEO_FRAME_PLANE_STRIDE(&mapped->frame, plane);
    }
    planes.bt709 = info.colorimetry.matrix == GST_VIDEO_COLOR_MATRIX_BT709;
    planes.fullRange = info.colorimetry.range == GST_VIDEO_COLOR_RANGE_0_255;
    planes.owner = std::move(mapped);
    const int width = planes.width;
    const int height = planes.height;
    std::shared_ptr<DecodedPicture> picture = m_pictures->hold(std::move(planes));
    if (!picture)
        return;
    const double t1 = uptimeSeconds();
    const double ms = (t1 - startedAt.value_or(t1)) * 1000.0;
    const quint32 timestamp = rtpTimestamp.value_or(0);
    if (const auto line = m_metrics.frameConverted(t1, ms, timestamp, width, height))
        diagLog(QStringLiteral("WEBRTC_VIDEO"), *line);
    if (m_onFrame)
        m_onFrame(DirectVideoFrameDelivery { std::move(picture), t1, ms, timestamp });
}

} // namespace parlor
