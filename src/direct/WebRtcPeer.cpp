#include "direct/WebRtcPeer.h"

#include <chrono>
#include <future>

namespace parlor
{

namespace
{
// Completions of webrtcbin's promises, which arrive on its own threads.
struct PromiseJob {
    std::function<void(GstPromise*)> done;
};

void promiseChanged(GstPromise* promise, gpointer data)
{
    static_cast<PromiseJob*>(data)->done(promise);
}

void deleteJob(gpointer data)
{
    delete static_cast<PromiseJob*>(data);
}

GstPromise* promiseFor(std::function<void(GstPromise*)> done)
{
    return gst_promise_new_with_change_func(promiseChanged, new PromiseJob { std::move(done) }, deleteJob);
}

// The reply's error, or an empty text when the promise was replied without one.
QString promiseError(GstPromise* promise)
{
    if (gst_promise_wait(promise) != GST_PROMISE_RESULT_REPLIED) // already settled: returns at once
        return QStringLiteral("promise not replied");
    const GstStructure* reply = gst_promise_get_reply(promise);
    if (reply && gst_structure_has_field(reply, "error")) {
        GError* raw = nullptr;
        gst_structure_get(reply, "error", G_TYPE_ERROR, &raw, nullptr);
        GErrorPtr error(raw);
        return error ? QString::fromUtf8(error->message) : QStringLiteral("error");
    }
    return {};
}

void loopbackOnly(GstElement* webrtc)
{
    GstWebRTCICE* ice = nullptr;
    g_object_get(webrtc, "ice-agent", &ice, nullptr);
    if (!ice)
        return;
    GstPtr<GstWebRTCICE> owned(ice);
    gboolean added = FALSE;
    g_signal_emit_by_name(ice, "add-local-ip-address", "127.0.0.1", &added);
    g_object_set(ice, "ice-tcp", FALSE, nullptr);
    GObject* agent = nullptr;
    g_object_get(ice, "agent", &agent, nullptr);
    if (agent) {
        // Debian's libnice has UPnP-IGD on by default, which would talk to the LAN's router.
        g_object_set(agent, "upnp", FALSE, nullptr);
        g_object_unref(agent);
    }
}

using HeldStamp = std::shared_ptr<ArrivalStamp>;

void releaseStamp(gpointer data)
{
    delete static_cast<HeldStamp*>(data);
}

// A packet of the far side came in: nothing but a stamp, on the receive thread.
GstPadProbeReturn stampArrival(GstPad*, GstPadProbeInfo*, gpointer data)
{
    (*static_cast<HeldStamp*>(data))->stamp();
    return GST_PAD_PROBE_OK;
}

// webrtcbin makes its ICE transport's receiving element while a negotiation sets its descriptions;
// every packet the far side sends on the path leaves that element.
void watchArrivals(GstBin*, GstBin*, GstElement* element, gpointer data)
{
    GstElementFactory* factory = gst_element_get_factory(element);
    if (!factory || g_strcmp0(GST_OBJECT_NAME(factory), "nicesrc") != 0)
        return;
    if (GstPad* output = gst_element_get_static_pad(element, "src")) {
        gst_pad_add_probe(output, GstPadProbeType(GST_PAD_PROBE_TYPE_BUFFER | GST_PAD_PROBE_TYPE_BUFFER_LIST),
            stampArrival, new HeldStamp(*static_cast<HeldStamp*>(data)), releaseStamp);
        gst_object_unref(output);
    }
}

GstBusSyncReply busMessage(GstBus*, GstMessage* message, gpointer data)
{
    if (GST_MESSAGE_TYPE(message) == GST_MESSAGE_ERROR) {
        GError* raw = nullptr;
        gst_message_parse_error(message, &raw, nullptr);
        GErrorPtr error(raw);
        auto* events = static_cast<WebRtcPeer::Events*>(data);
        if (events->error)
            events->error(error ? QString::fromUtf8(error->message) : QStringLiteral("error"));
    }
    return GST_BUS_DROP;
}
} // namespace

void WebRtcPeer::prepare()
{
    gst_init(nullptr, nullptr);
    // Making one of each runs its plugin's load and its class set-up. The DTLS decoder also makes
    // the process's certificate (an RSA key pair), which every later peer connection shares.
    static const char* const elements[] = { "webrtcbin", "nicesrc", "nicesink", "dtlsdec", "dtlsenc",
        "srtpenc", "srtpdec", "sctpenc", "sctpdec", "rtpbin", "rtph264depay", "h264parse", "avdec_h264",
        "videoconvert", "appsink", "queue", "capsfilter" };
    for (const char* name : elements) {
        if (GstElement* element = gst_element_factory_make(name, nullptr))
            gst_object_unref(gst_object_ref_sink(element));
    }
    // One offer made and dropped: the first peer connection's one-time set-up (the SCTP stack,
    // the transports' types, SDP) happens here rather than while a session waits for its start.
    // Loopback only and never applied, so nothing is gathered or sent.
    DirectTransportOptions loopback;
    loopback.iceLoopback = true;
    std::unique_ptr<WebRtcPeer> peer = create(loopback, {});
    if (!peer)
        return;
    peer->addVideoTransceiver();
    GObjectPtr<GstWebRTCDataChannel> channel = peer->createDataChannel(QStringLiteral("warm-up"), nullptr);
    auto made = std::make_shared<std::promise<void>>();
    std::future<void> offered = made->get_future();
    peer->createOffer([made](QString, QString) { made->set_value(); });
    // Bounded: a webrtcbin that never answers must not keep the module from being used.
    offered.wait_for(std::chrono::seconds(10));
    peer->close();
}

std::unique_ptr<WebRtcPeer> WebRtcPeer::create(const DirectTransportOptions& options, Events events)
{
    gst_init(nullptr, nullptr);
    std::unique_ptr<WebRtcPeer> peer(new WebRtcPeer);
    peer->m_events = std::make_unique<Events>(std::move(events));
    // gst_parse_launch would hand back the webrtcbin itself, not a bin around it.
    GstElement* pipeline = gst_pipeline_new("p2p-direct");
    if (!pipeline)
        return nullptr;
    peer->m_pipeline.reset(GST_ELEMENT(gst_object_ref_sink(pipeline)));
    // Before webrtcbin is in the pipeline: every element it makes from then on is seen.
    g_signal_connect_data(
        pipeline, "deep-element-added", G_CALLBACK(watchArrivals), new HeldStamp(peer->m_arrivals),
        [](gpointer data, GClosure*) { releaseStamp(data); }, GConnectFlags(0));
    peer->m_webrtc = gst_element_factory_make("webrtcbin", "webrtc");
    if (!peer->m_webrtc || !gst_bin_add(GST_BIN(pipeline), peer->m_webrtc))
        return nullptr;
    g_object_set(peer->m_webrtc, "bundle-policy", GST_WEBRTC_BUNDLE_POLICY_MAX_BUNDLE, nullptr);
    if (options.iceLoopback) {
        loopbackOnly(peer->m_webrtc);
    } else {
        const QByteArray stun = QStringLiteral("stun://%1:3478").arg(options.stunHost).toUtf8();
        g_object_set(peer->m_webrtc, "stun-server", stun.constData(), nullptr);
    }
    peer->m_bus = gst_pipeline_get_bus(GST_PIPELINE(pipeline));
    gst_bus_set_sync_handler(peer->m_bus, busMessage, peer->m_events.get(), nullptr);
    peer->connectEvents();
    // Data channels can only be created once webrtcbin runs.
    if (gst_element_set_state(pipeline, GST_STATE_PLAYING) == GST_STATE_CHANGE_FAILURE)
        return nullptr;
    return peer;
}

WebRtcPeer::~WebRtcPeer()
{
    close();
    if (m_webrtc)
        for (gulong handler : m_handlers)
            g_signal_handler_disconnect(m_webrtc, handler);
    if (m_bus) {
        gst_bus_set_sync_handler(m_bus, nullptr, nullptr, nullptr);
        gst_object_unref(m_bus);
    }
}

namespace
{

// A message sent while the association's send buffer is full waits inside the SCTP encoder until
// the far side takes data, holding its pad; taking the pipeline down then waits for that far side,
// which may read nothing for minutes. A flush from the encoder's output lets every such wait go.
void releaseBlockedSends(GstElement* pipeline)
{
    GstIterator* elements = gst_bin_iterate_recurse(GST_BIN(pipeline));
    GValue item = G_VALUE_INIT;
    bool done = false;
    while (!done) {
        switch (gst_iterator_next(elements, &item)) {
        case GST_ITERATOR_OK: {
            auto* element = GST_ELEMENT(g_value_get_object(&item));
            GstElementFactory* factory = gst_element_get_factory(element);
            if (factory && g_strcmp0(GST_OBJECT_NAME(factory), "sctpenc") == 0) {
                if (GstPad* output = gst_element_get_static_pad(element, "src")) {
                    gst_pad_send_event(output, gst_event_new_flush_start());
                    gst_object_unref(output);
                }
            }
            g_value_reset(&item);
            break;
        }
        case GST_ITERATOR_RESYNC:
            gst_iterator_resync(elements);
            break;
        default:
            done = true;
            break;
        }
    }
    g_value_unset(&item);
    gst_iterator_free(elements);
}

} // namespace

void WebRtcPeer::close()
{
    if (!m_pipeline)
        return;
    releaseBlockedSends(m_pipeline.get());
    gst_element_set_state(m_pipeline.get(), GST_STATE_NULL);
}

void WebRtcPeer::connectEvents()
{
    auto on = [this](const char* signal, GCallback callback) {
        m_handlers.push_back(g_signal_connect(m_webrtc, signal, callback, m_events.get()));
    };
    on("on-ice-candidate", G_CALLBACK(+[](GstElement*, guint mLineIndex, gchar* candidate, gpointer data) {
        auto* events = static_cast<Events*>(data);
        if (events->iceCandidate)
            events->iceCandidate(mLineIndex, QString::fromUtf8(candidate));
    }));
    on("notify::connection-state", G_CALLBACK(+[](GstElement*, GParamSpec*, gpointer data) {
        auto* events = static_cast<Events*>(data);
        if (events->connectionStateChanged)
            events->connectionStateChanged();
    }));
    on("notify::ice-connection-state", G_CALLBACK(+[](GstElement*, GParamSpec*, gpointer data) {
        auto* events = static_cast<Events*>(data);
        if (events->iceConnectionStateChanged)
            events->iceConnectionStateChanged();
    }));
    on("on-data-channel", G_CALLBACK(+[](GstElement*, GstWebRTCDataChannel* channel, gpointer data) {
        auto* events = static_cast<Events*>(data);
        if (events->dataChannel)
            events->dataChannel(
                GObjectPtr<GstWebRTCDataChannel>(GST_WEBRTC_DATA_CHANNEL(g_object_ref(channel))));
    }));
    on("pad-added", G_CALLBACK(+[](GstElement* webrtc, GstPad* pad, gpointer data) {
        auto* events = static_cast<Events*>(data);
        // The parent is set once, before any pad appears; no lock or property read is needed.
        auto* pipeline = GST_ELEMENT(GST_OBJECT_PARENT(webrtc));
        if (GST_PAD_DIRECTION(pad) == GST_PAD_SRC && events->padAdded && pipeline)
            events->padAdded(pipeline, GstPtr<GstPad>(GST_PAD(gst_object_ref(pad))));
    }));
    // webrtcbin asks for an offer whenever a transceiver or channel is added; the transport offers
    // when it is told to and nowhere else.
}

bool WebRtcPeer::addVideoTransceiver()
{
    GstCapsPtr caps(
        gst_caps_from_string("application/x-rtp,media=video,encoding-name=H264,payload=102,"
                             "clock-rate=90000,packetization-mode=(string)1,"
                             "profile-level-id=(string)42e01f,level-asymmetry-allowed=(string)1"));
    GstWebRTCRTPTransceiver* transceiver = nullptr;
    g_signal_emit_by_name(
        m_webrtc, "add-transceiver", GST_WEBRTC_RTP_TRANSCEIVER_DIRECTION_SENDRECV, caps.get(), &transceiver);
    if (!transceiver)
        return false;
    gst_object_unref(transceiver);
    return true;
}

GObjectPtr<GstWebRTCDataChannel> WebRtcPeer::createDataChannel(const QString& label, GstStructurePtr options)
{
    GstWebRTCDataChannel* channel = nullptr;
    g_signal_emit_by_name(
        m_webrtc, "create-data-channel", label.toUtf8().constData(), options.get(), &channel);
    return GObjectPtr<GstWebRTCDataChannel>(channel);
}

void WebRtcPeer::description(const char* signal, const char* field, DescriptionDone done)
{
    GstPromise* promise = promiseFor([done = std::move(done), field](GstPromise* settled) {
        if (QString error = promiseError(settled); !error.isEmpty())
            return done({}, error);
        const GstStructure* reply = gst_promise_get_reply(settled);
        GstWebRTCSessionDescription* raw = nullptr;
        if (reply)
            gst_structure_get(reply, field, GST_TYPE_WEBRTC_SESSION_DESCRIPTION, &raw, nullptr);
        SessionDescriptionPtr described(raw);
        if (!described || !described->sdp)
            return done({}, QStringLiteral("no description"));
        GCharPtr text(gst_sdp_message_as_text(described->sdp));
        done(QString::fromUtf8(text.get()), {});
    });
    g_signal_emit_by_name(m_webrtc, signal, nullptr, promise);
    gst_promise_unref(promise);
}

void WebRtcPeer::createOffer(DescriptionDone done)
{
    description("create-offer", "offer", std::move(done));
}

void WebRtcPeer::createAnswer(DescriptionDone done)
{
    description("create-answer", "answer", std::move(done));
}

void WebRtcPeer::setDescription(const char* signal, GstWebRTCSDPType type, const QString& sdp, Done done)
{
    GstSDPMessage* message = nullptr;
    const QByteArray text = sdp.toUtf8();
    // The parser takes an empty text for a caller's mistake (a critical warning, an abort under
    // G_DEBUG=fatal-criticals); from the far side it is just a description that cannot be read.
    if (text.isEmpty() || gst_sdp_message_new_from_text(text.constData(), &message) != GST_SDP_OK) {
        if (message)
            gst_sdp_message_free(message);
        return done(QStringLiteral("unreadable SDP"));
    }
    SessionDescriptionPtr description(gst_webrtc_session_description_new(type, message));
    GstPromise* promise
        = promiseFor([done = std::move(done)](GstPromise* settled) { done(promiseError(settled)); });
    g_signal_emit_by_name(m_webrtc, signal, description.get(), promise);
    gst_promise_unref(promise);
}

void WebRtcPeer::setLocalDescription(GstWebRTCSDPType type, const QString& sdp, Done done)
{
    setDescription("set-local-description", type, sdp, std::move(done));
}

void WebRtcPeer::setRemoteDescription(GstWebRTCSDPType type, const QString& sdp, Done done)
{
    setDescription("set-remote-description", type, sdp, std::move(done));
}

void WebRtcPeer::addIceCandidate(guint mLineIndex, const QString& candidate)
{
    g_signal_emit_by_name(m_webrtc, "add-ice-candidate", mLineIndex, candidate.toUtf8().constData());
}

int WebRtcPeer::connectionState() const
{
    GstWebRTCPeerConnectionState state = GST_WEBRTC_PEER_CONNECTION_STATE_NEW;
    g_object_get(m_webrtc, "connection-state", &state, nullptr);
    return int(state);
}

QString WebRtcPeer::remoteCertificate() const
{
    GObject* dtls = nullptr;
    GObject* sctp = nullptr;
    g_object_get(m_webrtc, "sctp-transport", &sctp, nullptr);
    if (sctp) {
        g_object_get(sctp, "transport", &dtls, nullptr);
        g_object_unref(sctp);
    }
    if (!dtls) {
        GstWebRTCRTPTransceiver* transceiver = nullptr;
        g_signal_emit_by_name(m_webrtc, "get-transceiver", 0, &transceiver);
        if (transceiver) {
            GstWebRTCRTPReceiver* receiver = nullptr;
            g_object_get(transceiver, "receiver", &receiver, nullptr);
            if (receiver) {
                g_object_get(receiver, "transport", &dtls, nullptr);
                gst_object_unref(receiver);
            }
            gst_object_unref(transceiver);
        }
    }
    if (!dtls)
        return {};
    gchar* pem = nullptr;
    g_object_get(dtls, "remote-certificate", &pem, nullptr);
    g_object_unref(dtls);
    GCharPtr owned(pem);
    return pem ? QString::fromUtf8(pem) : QString();
}

QString WebRtcPeer::videoMid() const
{
    GstWebRTCRTPTransceiver* transceiver = nullptr;
    g_signal_emit_by_name(m_webrtc, "get-transceiver", 0, &transceiver);
    if (!transceiver)
        return {};
    gchar* mid = nullptr;
    g_object_get(transceiver, "mid", &mid, nullptr);
    gst_object_unref(transceiver);
    GCharPtr owned(mid);
    return mid ? QString::fromUtf8(mid) : QString();
}

} // namespace parlor
