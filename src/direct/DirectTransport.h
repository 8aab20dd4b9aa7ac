#pragma once

#include "direct/DirectVideoFrameDelivery.h"

#include <QByteArray>
#include <QCoroTask>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

namespace parlor
{

struct ParlorMessage; // protocol/ParlorMessage.h
class Clock;

struct DirectTransportOptions {
    // The STUN host of the ICE server ("stun://<host>:3478").
    QString stunHost = QStringLiteral("stun.parlorvine.app");
    // PARLORVINE_ICE_LOOPBACK=1: gather 127.0.0.1 only, with no STUN, TCP or UPnP, so that tests
    // and the demo never send to another address.
    bool iceLoopback = false;

    static DirectTransportOptions fromEnvironment();
};

// The direct peer-to-peer road of one session connect, as the connection uses it: negotiated
// through signalling messages that travel over the relay, carrying control messages, video
// packets, file messages and a standard video track once connected. The connection creates one
// per connect (through its factory), sets the callbacks, and never touches it from another
// thread than the main one.
class DirectTransport
{
public:
    virtual ~DirectTransport();

    // Set by the owner right after creation, before the first start. The transport may call
    // them on any of its threads; the owner hops to its own thread before touching state.
    std::function<void(const ParlorMessage&)> onSignal; // "p2p_offer"/"p2p_answer"/"p2p_candidate" to relay
    std::function<void(const QByteArray&)> onVideoPacket; // one binary video frame, reassembled
    std::function<void(const DirectVideoFrameDelivery&)> onVideoFrame; // a frame of the video track
    std::function<void(const ParlorMessage&)> onControlMessage; // from the control, pointer or file channel
    std::function<void(bool)> onConnectionChanged; // true once connected with its channels open
    std::function<void(const QString&)> onRecoveryNeeded; // "negotiation_timeout", "ice_failed", ...

    // Drops any earlier negotiation and starts a new one in which this side offers. Success
    // means the negotiation started; connection and failure come later through the callbacks.
    // Throws when the peer connection or the offer cannot be made.
    virtual QCoro::Task<void> start(QString sessionCode) = 0;

    // Applies a received signalling message; throws when it could not be applied.
    virtual QCoro::Task<void> handleSignal(ParlorMessage message, QString sessionCode) = 0;

    // Tears down the peer connection, its channels, reassembly state and timers. Never fails.
    virtual QCoro::Task<void> reset() = 0;

    // Synchronous sends on the control and file channels: false unless connected and the
    // channel is open. sendControl stamps the direct sequence number where the road needs one.
    virtual bool sendControl(const ParlorMessage& message) = 0;
    virtual bool sendFile(const ParlorMessage& message) = 0;

    // Awaited before each sendFile: ends once the file channel holds little enough unsent for
    // one more message, true then. False when it will not take one now (not open, closed or
    // reset meanwhile, or still full after a bounded wait); the message then takes another road.
    // Always ends. Without a limit of its own a transport has room at once.
    virtual QCoro::Task<bool> fileRoom();

    // When the far side last sent anything on the connected path, on the transport's clock: its
    // video, and also what goes on while its screen stands still and its encoder sends nothing
    // (the reports of its media, channel traffic). None before anything came on the path in use,
    // or when the transport cannot tell. Main thread; cheap.
    virtual std::optional<double> farSideLastHeardAt() const;
};

// The transport on GStreamer's webrtcbin lives in a module of its own (GStreamer and its plugins
// are dozens of libraries the sign-in screen would wait for), opened on a worker thread once the
// first window has shown a frame (DirectTransportPreload.h).
struct DirectTransportModule {
    std::shared_ptr<DirectTransport> (*makeTransport)(Clock& clock, const DirectTransportOptions& options);
    // Brings GStreamer and the plugins a negotiation needs up; slow (seconds when GStreamer's
    // registry must be rebuilt), any thread, more than once is harmless.
    void (*prepare)();
};

// The module, loaded on the first call; null when it cannot be loaded, `error` then says why.
const DirectTransportModule* directTransportModule(QString* error = nullptr);

inline constexpr char directTransportModuleEntryPoint[] = "parlorvine_direct_webrtc";

} // namespace parlor
