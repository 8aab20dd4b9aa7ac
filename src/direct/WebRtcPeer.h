#pragma once

#include "direct/DirectTransport.h"
#include "direct/GstPointers.h"

#include <QByteArray>
#include <QString>

#include <functional>
#include <memory>

namespace parlor
{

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

    void close(); // PLAYING -> NULL; events stop

private:
    WebRtcPeer() = default;
    void connectEvents();
    void description(const char* signal, const char* field, DescriptionDone done);
    void setDescription(const char* signal, GstWebRTCSDPType type, const QString& sdp, Done done);

    std::unique_ptr<GstElement, GstObjectUnref> m_pipeline;
    GstElement* m_webrtc = nullptr; // owned by the pipeline
    std::unique_ptr<Events> m_events; // the signal handlers' data; stable address
    std::vector<gulong> m_handlers;
    GstBus* m_bus = nullptr;
};

} // namespace parlor
