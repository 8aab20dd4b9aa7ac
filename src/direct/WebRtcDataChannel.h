#pragma once

#include "direct/DirectChannel.h"
#include "direct/GstPointers.h"

#include <functional>
#include <vector>

namespace parlor
{

// A webrtcbin data channel behind the framing's channel interface. The events run on GStreamer's
// threads and carry copies only; the owner hops before it touches its state. Everything else is
// called from the transport's queue. Destroying it disconnects the events, so a late "closed" of
// an old peer's channel never reaches the transport; an event already running when it is
// destroyed runs to its end on what it holds.
class WebRtcDataChannel final : public DirectChannel
{
public:
    struct Events {
        // The pointer identifies the channel only: it may be gone by the time a hop arrives.
        std::function<void(WebRtcDataChannel*)> stateChanged; // read readyState() after the hop
        std::function<void(WebRtcDataChannel*, QByteArray bytes, bool binary)> message;
        // The buffered amount fell below the low threshold (never fires while it is 0).
        std::function<void(WebRtcDataChannel*)> bufferedAmountLow;
    };

    WebRtcDataChannel(GObjectPtr<GstWebRTCDataChannel> channel, Events events);
    ~WebRtcDataChannel() override;

    QString label() const override;
    bool isOpen() const override;
    bool send(const QByteArray& bytes) override;

    // 0 connecting, 1 open, 2 closing, 3 closed (webrtcbin counts from 1 with 0 for "new").
    int readyState() const;
    quint64 bufferedAmount() const;
    void setBufferedAmountLowThreshold(quint64 bytes);
    void close();
    GstWebRTCDataChannel* raw() const { return m_channel.get(); }

private:
    GObjectPtr<GstWebRTCDataChannel> m_channel;
    std::vector<gulong> m_handlers;
    mutable QString m_label;
};

} // namespace parlor
