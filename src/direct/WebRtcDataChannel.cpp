/*
 * Wraps one GStreamer data channel: the constructor connects its signals, state and buffered
 * amount are read live from its properties, and send and close go straight to it. Each connected
 * signal owns a small Handler, and the handlers share one set of callbacks, so an emission takes
 * nothing from the wrapper but its address. Open, close and error all arrive as stateChanged,
 * which leaves the receiver to ask readyState.
 */
#include "direct/WebRtcDataChannel.h"

#include <memory>

namespace parlor
{

namespace
{

// What one handler reads while it runs on GStreamer's thread. GLib frees it only once the handler
// is disconnected and no emission still runs it: a channel destroyed on the queue while webrtcbin
// is inside one of its events leaves that event with what it needs until it returns.
struct Handler {
    WebRtcDataChannel* channel; // identifies the channel only
    std::shared_ptr<const WebRtcDataChannel::Events> events;
};

// Runs once per connected signal, as each has its own Handler; the shared Events go with the last
// of them.
void deleteHandler(gpointer data, GClosure*)
{
    delete static_cast<Handler*>(data);
}

} // namespace

WebRtcDataChannel::WebRtcDataChannel(GObjectPtr<GstWebRTCDataChannel> channel, Events events)
    : m_channel(std::move(channel))
{
    // The wrapper keeps no reference of its own, so whatever the callbacks capture lives until the
    // last handler is freed.
    const auto shared = std::make_shared<const Events>(std::move(events));
    auto on = [this, &shared](const char* signal, GCallback callback) {
        m_handlers.push_back(g_signal_connect_data(m_channel.get(), signal, callback,
            new Handler { this, shared }, deleteHandler, GConnectFlags(0)));
    };
    auto state = G_CALLBACK(+[](GstWebRTCDataChannel*, gpointer data) {
        const auto* handler = static_cast<const Handler*>(data);
        if (handler->events->stateChanged)
            handler->events->stateChanged(handler->channel);
    });
    on("on-open", state);
    on("on-close", state);
    on("on-error", G_CALLBACK(+[](GstWebRTCDataChannel*, GError*, gpointer data) {
        const auto* handler = static_cast<const Handler*>(data);
        if (handler->events->stateChanged)
            handler->events->stateChanged(handler->channel);
    }));
    on("on-message-data", G_CALLBACK(+[](GstWebRTCDataChannel*, GBytes* bytes, gpointer data) {
        const auto* handler = static_cast<const Handler*>(data);
        gsize size = 0;
        // The GBytes belongs to the emission, so the payload is copied into the QByteArray. A null
        // one leaves size at 0 and yields an empty message.
        const auto* raw = static_cast<const char*>(bytes ? g_bytes_get_data(bytes, &size) : nullptr);
        if (handler->events->message)
            handler->events->message(handler->channel, QByteArray(raw, qsizetype(size)), true);
    }));
    on("on-buffered-amount-low", G_CALLBACK(+[](GstWebRTCDataChannel*, gpointer data) {
        const auto* handler = static_cast<const Handler*>(data);
        if (handler->events->bufferedAmountLow)
            handler->events->bufferedAmountLow(handler->channel);
    }));
    on("on-message-string", G_CALLBACK(+[](GstWebRTCDataChannel*, gchar* text, gpointer data) {
        const auto* handler = static_cast<const Handler*>(data);
        if (handler->events->message)
            handler->events->message(handler->channel, QByteArray(text ? text : ""), false);
    }));
}

WebRtcDataChannel::~WebRtcDataChannel()
{
    // Members are destroyed after this body, so m_channel still holds the object the ids belong
    // to.
    for (gulong handler : m_handlers)
        g_signal_handler_disconnect(m_channel.get(), handler);
}

QString WebRtcDataChannel::label() const
{
    if (m_label.isNull()) {
        gchar* label = nullptr;
        g_object_get(m_channel.get(), "label", &label, nullptr);
        GCharPtr owned(label);
        m_label = QString::fromUtf8(label ? label : "");
    }
    return m_label;
}

// Shifts GStreamer's numbering down by one: its open, 2, becomes 1, and its closed, 4, becomes 3.
int WebRtcDataChannel::readyState() const
{
    GstWebRTCDataChannelState state = GST_WEBRTC_DATA_CHANNEL_STATE_CONNECTING;
    g_object_get(m_channel.get(), "ready-state", &state, nullptr);
    // 1.22 reads 0 until the channel is negotiated: still connecting.
    return qMax(int(state) - 1, 0);
}

bool WebRtcDataChannel::isOpen() const
{
    return readyState() == 1;
}

quint64 WebRtcDataChannel::bufferedAmount() const
{
    // g_object_get writes through a bare pointer at the property's width, so this must be a 64-bit
    // guint64.
    guint64 amount = 0;
    g_object_get(m_channel.get(), "buffered-amount", &amount, nullptr);
    return amount;
}

void WebRtcDataChannel::setBufferedAmountLowThreshold(quint64 bytes)
{
    g_object_set(m_channel.get(), "buffered-amount-low-threshold", guint64(bytes), nullptr);
}

void WebRtcDataChannel::close()
{
    gst_webrtc_data_channel_close(m_channel.get());
}

bool WebRtcDataChannel::send(const QByteArray& bytes)
{
    // g_bytes_new copies the payload, so the caller's array need not outlive the call.
    GBytesPtr data(g_bytes_new(bytes.constData(), gsize(bytes.size())));
    GError* raw = nullptr;
    const bool sent = gst_webrtc_data_channel_send_data_full(m_channel.get(), data.get(), &raw);
    // Frees the error a failed send may set; the caller learns of the failure only through the
    // false result.
    GErrorPtr error(raw);
    return sent;
}

} // namespace parlor
