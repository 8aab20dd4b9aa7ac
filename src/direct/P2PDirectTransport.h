#pragma once

#include "direct/DirectTransport.h"
#include "direct/WebRtcPeer.h"

#include <memory>

namespace parlor
{

class Clock;
class SerialQueue;
class ClockTimer;

// The direct path on GStreamer's webrtcbin: one peer connection with a video transceiver and the
// four data channels, negotiated through signals that travel on the relay.
//
// Its state lives on a serial queue ("app.parlorvine.viewer.p2p-direct"): start, handleSignal and
// reset run there and the caller awaits them; every awaited call ends, with an error when a reset
// or a newer negotiation dropped its work. sendControl and sendFile post to the queue and answer
// from the state it last published, so the main thread never waits on it. GStreamer's callbacks
// copy or reference what they get and hop onto the queue; each hop carries the token of its peer,
// so work queued before a reset is dropped. The negotiation time-out, the acknowledgement
// watchdog and a failed path's wait for a replacing offer run on the clock, armed on the thread
// that created the transport (it must run a Qt event loop), and hop onto the queue when they fire.
// The owner's callbacks are called on the queue, the video frames on GStreamer's threads.
//
// Create and destroy it on the main thread; it must be set up (callbacks) before the first start.
class P2PDirectTransport final : public DirectTransport
{
public:
    P2PDirectTransport(Clock& clock, DirectTransportOptions options);
    ~P2PDirectTransport() override;

    // Throws DirectError when the peer connection, the offer or its local description cannot be
    // made; the attempt is torn down first, so the owner may start again.
    QCoro::Task<void> start(QString sessionCode) override;
    // Throws DirectError when answering an offer or applying an answer fails; the negotiation
    // time-out, armed as the negotiation began, then asks for recovery.
    QCoro::Task<void> handleSignal(ParlorMessage message, QString sessionCode) override;
    QCoro::Task<void> reset() override;
    bool sendControl(const ParlorMessage& message) override;
    bool sendFile(const ParlorMessage& message) override;

    // webrtcbin queues without limit: a message is let onto the file channel while it holds at
    // most the high-water mark unsent; a waiting sender wakes when it drains below the low one.
    static constexpr quint64 kFileHighWaterBytes = quint64(4) << 20;
    static constexpr quint64 kFileLowWaterBytes = quint64(1) << 20;
    // How long fileRoom waits for a channel that does not drain: its far side reads nothing.
    static constexpr double kFileRoomSeconds = 10.0;

    // Remote candidates of one negotiation: those queued for a remote description, and those
    // handed to webrtcbin. ICE needs a handful per address; the far side may send any number.
    static constexpr int kMaximumRemoteCandidates = 64;
    // Channels the far side opens under labels of no slot: a few are kept (their close counts
    // like any other's), any more are closed as they come.
    static constexpr int kMaximumStrayChannels = 4;

    QCoro::Task<bool> fileRoom() override;
    // Any packet on the connected path counts, stamped as it leaves the ICE transport.
    std::optional<double> farSideLastHeardAt() const override;

    // Bytes the file channel holds unsent, with those posted to it and not yet handed over (0
    // without a channel). As the queue last published it.
    quint64 fileBufferedAmount();
    // The most the file channel held unsent right after a file message was handed to it, over
    // the transport's life.
    quint64 peakFileBufferedAmount() const;

    class State; // the transport's state on its queue

    // The main thread's side of the two timers; defined with the state.
    struct Timers;
    struct Snapshot;

private:
    std::shared_ptr<SerialQueue> m_queue;
    std::shared_ptr<Timers> m_timers;
    std::shared_ptr<Snapshot> m_snapshot;
    std::shared_ptr<State> m_state;
};

} // namespace parlor
