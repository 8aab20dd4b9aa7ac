#pragma once

#include "direct/DirectTransport.h"
#include "direct/GstPointers.h"

#include <QByteArray>
#include <QString>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>

namespace parlor
{

// When the far side's packets last arrived on a peer's path, on the steady clock: stamped on
// GStreamer's receive threads for every packet the path's ICE transport takes in (media, its RTCP
// reports, DTLS and the channels' SCTP traffic), read on any thread.
class ArrivalStamp
{
public:
    void stamp() noexcept
    {
        m_ticks.store(std::chrono::steady_clock::now().time_since_epoch().count(), std::memory_order_relaxed);
    }
    // How long ago the last packet came; none before the first.
    std::optional<std::chrono::steady_clock::duration> age() const noexcept
    {
        const auto last = m_ticks.load(std::memory_order_relaxed);
        if (last == 0)
            return std::nullopt;
        return std::chrono::steady_clock::now().time_since_epoch()
            - std::chrono::steady_clock::duration(last);
    }

private:
    std::atomic<std::chrono::steady_clock::rep> m_ticks { 0 };
};

// One webrtcbin in a pipeline of its own: the peer connection of one negotiation. Its event
// callbacks run on GStreamer's threads and must only copy what they get and hand it on (reading
// webrtcbin's properties or waiting on a promise there deadlocks); every other call is made from
// the transport's queue. Destroying it stops the pipeline and disconnects every callback.
class WebRtcPeer
{
public:
    struct Events {
        std::function<void(guint mLineIndex, QString candidate)> iceCandidate;
        std::function<void()> connectionStateChanged; // read connectionState() after the hop
        std::function<void()> iceConnectionStateChanged; // read "ice-connection-state" after the hop
        std::function<void(GObjectPtr<GstWebRTCDataChannel>)> dataChannel; // remote-opened
        std::function<void(GstElement* pipeline, GstPtr<GstPad>)> padAdded; // a received track's pad
        std::function<void(QString)> error; // the pipeline's bus reported an error
    };

    // Initialises GStreamer and loads every plugin a negotiation and its video track use, so
    // that the first create costs little. Safe on any thread; a missing plugin is left for
    // create to report.
    static void prepare();

    // Null when the pipeline cannot be made or started.
    static std::unique_ptr<WebRtcPeer> create(const DirectTransportOptions& options, Events events);
    ~WebRtcPeer();

    WebRtcPeer(const WebRtcPeer&) = delete;
    WebRtcPeer& operator=(const WebRtcPeer&) = delete;

    GstElement* webrtc() const { return m_webrtc; }
    GstElement* pipeline() const { return m_pipeline.get(); }

    // The sourceless send-and-receive video transceiver, with H.264 (packetization-mode 1) caps.
    bool addVideoTransceiver();
    GObjectPtr<GstWebRTCDataChannel> createDataChannel(const QString& label, GstStructurePtr options);

    // Each completion runs once on a GStreamer thread; an empty error means success.
    using DescriptionDone = std::function<void(QString sdp, QString error)>;
    using Done = std::function<void(QString error)>;
    void createOffer(DescriptionDone done);
    void createAnswer(DescriptionDone done);
    void setLocalDescription(GstWebRTCSDPType type, const QString& sdp, Done done);
    void setRemoteDescription(GstWebRTCSDPType type, const QString& sdp, Done done);
    // 1.22 reports no completion for this.
    void addIceCandidate(guint mLineIndex, const QString& candidate);

    // GstWebRTCPeerConnectionState; never from an event callback.
    int connectionState() const;
    // The PEM certificate the remote side showed in the DTLS handshake; empty when none yet.
    QString remoteCertificate() const;
    // The mid of the first transceiver (the video track's id); empty before negotiation.
    QString videoMid() const;
    // Stamped for every packet that arrives on the path, from its first on.
    std::shared_ptr<const ArrivalStamp> arrivals() const { return m_arrivals; }

    void close(); // PLAYING -> NULL; events stop

private:
    WebRtcPeer() = default;
    void connectEvents();
    void description(const char* signal, const char* field, DescriptionDone done);
    void setDescription(const char* signal, GstWebRTCSDPType type, const QString& sdp, Done done);

    std::unique_ptr<GstElement, GstObjectUnref> m_pipeline;
    GstElement* m_webrtc = nullptr; // owned by the pipeline
    std::unique_ptr<Events> m_events; // the signal handlers' data; stable address
    std::shared_ptr<ArrivalStamp> m_arrivals = std::make_shared<ArrivalStamp>();
    std::vector<gulong> m_handlers;
    GstBus* m_bus = nullptr;
};

} // namespace parlor
