#include "direct/P2PDirectTransport.h"

#include "core/Clock.h"
#include "core/ParlorError.h"
#include "core/SerialQueue.h"
#include "diagnostics/ViewerDiagnosticLog.h"
#include "direct/CertificateDigest.h"
#include "direct/DirectChannelCore.h"
#include "direct/DirectFrame.h"
#include "direct/DirectRTCVideoRenderer.h"
#include "direct/DirectSignalling.h"
#include "direct/WebRtcDataChannel.h"
#include "protocol/MessageType.h"
#include "protocol/ParlorMessageCoding.h"

#include <QCoreApplication>
#include <QCoroFuture>

#include <QFuture>
#include <QPromise>
#include <QUuid>
#include <atomic>
#include <limits>
#include <map>
#include <mutex>

namespace parlor
{

namespace
{
constexpr double negotiationTimeout = 8.0;
constexpr double watchdogInterval = 1.0;
// How long a failed path waits for the far side's new offer before recovery is asked for (see
// pipelineFailed): the offer follows the old connection's close within milliseconds.
constexpr double pipelineFailureWait = 1.5;
// How long a working path's channels are given to confirm their close before the peer stops.
constexpr double channelCloseWait = 0.5;
constexpr int peerConnected = 2; // GstWebRTCPeerConnectionState
constexpr int peerFailed = 4;
constexpr int iceFailed = 4; // GstWebRTCICEConnectionState; disconnected and closed follow
constexpr int iceClosed = 6;

// Thrown to the owner of start and handleSignal; the text says which step failed.
class DirectError : public ParlorError
{
public:
    static DirectError peerCreationFailed() { return DirectError(QStringLiteral("peerCreationFailed")); }
    static DirectError sdpFailed(const QString& why)
    {
        return DirectError(QStringLiteral("sdpFailed"), QStringLiteral("sdpFailed: ") + why);
    }
    // The attempt the work belonged to was reset or replaced before the work could end.
    static DirectError superseded() { return DirectError(QStringLiteral("superseded")); }

private:
    using ParlorError::ParlorError;
};

void log(const QString& line)
{
    diagLog(QStringLiteral("P2P"), line);
}

QString stateName(int state, std::initializer_list<const char*> names)
{
    if (state >= 0 && state < int(names.size()))
        return QString::fromLatin1(*(names.begin() + state));
    return QStringLiteral("unknown-%1").arg(state);
}

QString peerStateName(int state)
{
    return stateName(state, { "new", "connecting", "connected", "disconnected", "failed", "closed" });
}

QString iceStateName(int state)
{
    return stateName(
        state, { "new", "checking", "connected", "completed", "failed", "disconnected", "closed", "count" });
}

QString channelStateName(int state)
{
    return stateName(state, { "connecting", "open", "closing", "closed" });
}

GstStructurePtr channelOptions(bool ordered, int maxRetransmits, int maxPacketLifetime)
{
    GstStructure* options
        = gst_structure_new("data-channel-options", "ordered", G_TYPE_BOOLEAN, ordered, nullptr);
    if (maxRetransmits >= 0)
        gst_structure_set(options, "max-retransmits", G_TYPE_INT, maxRetransmits, nullptr);
    if (maxPacketLifetime >= 0)
        gst_structure_set(options, "max-packet-lifetime", G_TYPE_INT, maxPacketLifetime, nullptr);
    return GstStructurePtr(options);
}

// Loopback runs must never be led to another address: candidates of other addresses in a
// received description are left out before webrtcbin reads it.
QString loopbackCandidatesOnly(const QString& sdp)
{
    QStringList kept;
    for (const QString& line : sdp.split(QStringLiteral("\r\n")))
        if (!line.startsWith(QLatin1String("a=candidate:")) || line.contains(QLatin1String(" 127.0.0.1 ")))
            kept.append(line);
    return kept.join(QStringLiteral("\r\n"));
}

void onMain(std::function<void()> work)
{
    QMetaObject::invokeMethod(QCoreApplication::instance(), std::move(work), Qt::QueuedConnection);
}

// The completion of one start or handleSignal. Whatever drops it on its way (a hop of a replaced
// attempt, a peer that never answers, a queue or state already gone) still ends its awaiter: the
// last copy going fails it, and a reset fails every one its attempt still holds.
using Done = std::shared_ptr<QPromise<void>>;

bool finished(const Done& done)
{
    return done->future().isFinished();
}

void fail(const Done& done, const DirectError& error)
{
    if (finished(done))
        return;
    done->setException(std::make_exception_ptr(error));
    done->finish();
}

Done newDone()
{
    Done done(new QPromise<void>, [](QPromise<void>* promise) {
        if (!promise->future().isFinished()) {
            promise->setException(std::make_exception_ptr(DirectError::superseded()));
            promise->finish();
        }
        delete promise;
    });
    done->start();
    return done;
}

void succeed(const Done& done)
{
    if (!finished(done))
        done->finish();
}

// The answer to one fileRoom. Dropped unanswered (a queue or state already gone), it says no room.
using RoomDone = std::shared_ptr<QPromise<bool>>;

RoomDone newRoomDone()
{
    RoomDone done(new QPromise<bool>, [](QPromise<bool>* promise) {
        if (!promise->future().isFinished()) {
            promise->addResult(false);
            promise->finish();
        }
        delete promise;
    });
    done->start();
    return done;
}

void answer(const RoomDone& done, bool room)
{
    if (done->future().isFinished())
        return;
    done->addResult(room);
    done->finish();
}
} // namespace

struct P2PDirectTransport::Timers {
    explicit Timers(Clock& clock)
        : clock(clock)
    {
    }
    Clock& clock;
    std::unique_ptr<ClockTimer> timeout; // main thread only
    std::unique_ptr<ClockTimer> watchdog; // main thread only
    std::unique_ptr<ClockTimer> failureWait; // main thread only
    std::map<quint64, std::unique_ptr<ClockTimer>> closeWaits; // main thread only, by retired peer
};

// What the main thread reads of the queue's state without entering the queue: published by the
// queue after each piece of its work.
struct P2PDirectTransport::Snapshot {
    std::atomic<bool> controlOpen { false }; // connected, with the control channel open
    std::atomic<bool> fileOpen { false }; // connected, with the file channel open
    std::atomic<quint64> fileBuffered { 0 }; // what the file channel holds unsent
    std::atomic<quint64> filePosted { 0 }; // file messages posted to the queue, not yet sent
    std::atomic<quint64> filePeak { 0 }; // the most the file channel held right after a send

    // The arrivals of the connected path's peer; none while not connected. Set as the path
    // connects and is lost, read by the main thread's watch: never per packet.
    void setArrivals(std::shared_ptr<const ArrivalStamp> stamp)
    {
        const std::lock_guard lock(arrivalsMutex);
        arrivals = std::move(stamp);
    }
    std::shared_ptr<const ArrivalStamp> connectedArrivals()
    {
        const std::lock_guard lock(arrivalsMutex);
        return arrivals;
    }

private:
    std::mutex arrivalsMutex;
    std::shared_ptr<const ArrivalStamp> arrivals;
};

class P2PDirectTransport::State : public std::enable_shared_from_this<State>
{
public:
    State(DirectTransport& owner, DirectTransportOptions options, Clock& clock,
        std::weak_ptr<SerialQueue> queue, std::weak_ptr<Timers> timers, std::shared_ptr<Snapshot> snapshot)
        : m_owner(&owner)
        , m_options(std::move(options))
        , m_queue(std::move(queue))
        , m_timers(std::move(timers))
        , m_snapshot(std::move(snapshot))
        , m_core(clock, log)
    {
        m_core.onControlMessage = [this](const ParlorMessage& message) {
            if (m_owner && m_owner->onControlMessage)
                m_owner->onControlMessage(message);
        };
        m_core.onVideoPacket = [this](const QByteArray& packet) {
            if (m_owner && m_owner->onVideoPacket)
                m_owner->onVideoPacket(packet);
        };
    }

    // Everything below runs on the queue.

    void detach()
    {
        reset();
        while (!m_retiring.empty())
            stopRetired(m_retiring.begin()->first, QStringLiteral("transport_gone"));
        m_owner = nullptr;
    }

    void start(QString sessionCode, Done done)
    {
        reset();
        track(done);
        m_sessionCode = std::move(sessionCode);
        m_negotiationId = QStringLiteral("macrtp1") + QUuid::createUuid().toString(QUuid::Id128).toLower();
        m_negotiating = true;
        armTimeout();
        if (!makePeer()) {
            fail(done, DirectError::peerCreationFailed());
            return reset();
        }
        log(m_peer->addVideoTransceiver() ? QStringLiteral("video_transceiver_added direction=sendrecv")
                                          : QStringLiteral("video_transceiver_add_failed"));
        createChannels();
        m_peer->createOffer([hop = hopper(), done](QString sdp, QString error) {
            hop([sdp, error, done](State& state) { state.offerCreated(sdp, error, done); });
        });
    }

    void handleSignal(const ParlorMessage& message, QString sessionCode, Done done)
    {
        const auto payload = DirectSignalling::readPayload(message);
        if (!payload)
            return succeed(done);
        // Before anything is reset or handed to webrtcbin: the path in use stays.
        if (!DirectSignalling::withinLimits(*payload)) {
            log(QStringLiteral("signal_ignored reason=over_limit type=") + message.type);
            return succeed(done);
        }
        m_sessionCode = std::move(sessionCode);
        if (message.type == MessageType::p2pOffer)
            return answerOffer(*payload, done);
        if (message.type == MessageType::p2pCandidate)
            remoteCandidate(*payload);
        else if (message.type == MessageType::p2pAnswer) {
            track(done);
            return applyAnswer(*payload, done);
        }
        succeed(done);
    }

    void reset()
    {
        cancelTimeout();
        stopWatchdog();
        cancelFailureWait();
        m_alive = std::make_shared<int>(0); // hops of the attempt before are dropped
        for (const RoomDone& done : std::exchange(m_fileWaiters, {}))
            answer(done, false);
        for (const auto& held : std::exchange(m_outstanding, {}))
            if (const Done done = held.lock())
                fail(done, DirectError::superseded());
        if (m_peer) {
            std::vector<std::shared_ptr<WebRtcDataChannel>> closing = closeChannelsFirst();
            if (closing.empty())
                m_peer->close();
            else
                retire(std::move(m_peer), std::move(closing), std::move(m_renderer));
        }
        m_renderer.reset();
        m_trackId.clear();
        m_core.reset();
        m_strayChannels.clear();
        m_refusedChannels = 0;
        m_peer.reset();
        m_pendingCandidates.clear();
        m_addedCandidates = 0;
        m_droppedCandidates = 0;
        m_localSdp.clear();
        m_remoteSdp.clear();
        m_peerState = 0;
        m_certificateVerified = false;
        m_pipelineFailed = false;
        m_negotiating = false;
        m_recoveryNotified = false;
        if (m_connected) {
            m_connected = false;
            connectionChanged(false);
        }
        publish();
    }

    void sendControl(const ParlorMessage& message)
    {
        if (!m_core.sendControl(message, m_connected))
            log(QStringLiteral("control_send_dropped type=") + message.type);
    }

    void sendFile(const ParlorMessage& message)
    {
        if (!m_core.sendFile(message, m_connected)) {
            log(QStringLiteral("file_send_dropped type=") + message.type);
            return;
        }
        if (const auto* file = fileChannel())
            m_snapshot->filePeak = std::max<quint64>(m_snapshot->filePeak, file->bufferedAmount());
    }

    // Answers at once when it can; otherwise the sender waits for the channel's low-threshold
    // event, its close, a reset or its deadline.
    void waitForFileRoom(const RoomDone& done)
    {
        if (!settleFileRoom(done))
            m_fileWaiters.push_back(done);
    }

    void fileRoomExpired(const RoomDone& done)
    {
        if (std::erase(m_fileWaiters, done) == 0)
            return;
        log(QStringLiteral("file_room_timeout buffered=%1")
                .arg(fileChannel() ? fileChannel()->bufferedAmount() : 0));
        answer(done, false);
    }

    // Tells the main thread what it may send and how much the file channel holds.
    void publish()
    {
        serveFileWaiters();
        using Slot = DirectChannelCore::Slot;
        auto open = [this](Slot slot) {
            const DirectChannel* channel = m_core.channel(slot);
            return m_connected && channel && channel->isOpen();
        };
        m_snapshot->controlOpen = open(Slot::control);
        m_snapshot->fileOpen = open(Slot::file);
        const auto* file = static_cast<const WebRtcDataChannel*>(m_core.channel(Slot::file));
        m_snapshot->fileBuffered = file ? file->bufferedAmount() : 0;
    }

    using Work = std::function<void(State&)>;

    // A hand-over onto the queue for GStreamer's threads and the timers, bound to the attempt it
    // was made in: once that attempt was reset, `stale` runs instead of `work` (nothing when
    // absent). Every piece of work ends with the state published for the main thread.
    struct Hop {
        std::weak_ptr<SerialQueue> queue;
        std::weak_ptr<State> state;
        std::weak_ptr<int> alive;

        void operator()(Work work, Work stale = {}) const
        {
            const auto target = queue.lock();
            if (!target)
                return;
            target->async([state = state, alive = alive, work = std::move(work), stale = std::move(stale)] {
                const auto self = state.lock();
                if (!self)
                    return;
                if (!alive.expired())
                    work(*self);
                else if (stale)
                    stale(*self);
                else
                    return;
                self->publish();
            });
        }
    };

private:
    const WebRtcDataChannel* fileChannel() const
    {
        return static_cast<const WebRtcDataChannel*>(m_core.channel(DirectChannelCore::Slot::file));
    }

    // True once the sender was answered: room while the channel holds at most the high-water
    // mark, none once it is not open on a connected path.
    bool settleFileRoom(const RoomDone& done)
    {
        const WebRtcDataChannel* file = fileChannel();
        if (!m_connected || !file || !file->isOpen()) {
            answer(done, false);
            return true;
        }
        if (file->bufferedAmount() > P2PDirectTransport::kFileHighWaterBytes)
            return false;
        answer(done, true);
        return true;
    }

    void serveFileWaiters()
    {
        std::erase_if(m_fileWaiters, [this](const RoomDone& done) { return settleFileRoom(done); });
    }

    // The completion is failed by the next reset unless it ended before.
    void track(const Done& done)
    {
        std::erase_if(m_outstanding, [](const auto& held) { return held.expired(); });
        m_outstanding.push_back(done);
    }

    // webrtcbin stopping says nothing to the far side, which would then wait for its own
    // watchdog. Closing a working path's channels first tells it at once, as closing a peer
    // connection does elsewhere. Returns the channels asked to close.
    std::vector<std::shared_ptr<WebRtcDataChannel>> closeChannelsFirst()
    {
        std::vector<std::shared_ptr<WebRtcDataChannel>> closing;
        if (!m_connected)
            return closing;
        using Slot = DirectChannelCore::Slot;
        for (Slot slot : { Slot::control, Slot::pointer, Slot::video, Slot::file })
            if (auto channel = std::static_pointer_cast<WebRtcDataChannel>(m_core.holder(slot));
                channel && channel->isOpen()) {
                channel->close();
                closing.push_back(std::move(channel));
            }
        return closing;
    }

    // The peer of a working path stops once the far side confirmed the close of its channels, or
    // after a bounded wait (a path that only looks alive never confirms). Nothing waits for it:
    // the queue goes on with the next attempt, and the main thread never waits on the queue.
    struct Retired {
        std::unique_ptr<WebRtcPeer> peer;
        std::vector<std::shared_ptr<WebRtcDataChannel>> closing;
        std::shared_ptr<DirectRTCVideoRenderer> renderer;
    };

    void retire(std::unique_ptr<WebRtcPeer> peer, std::vector<std::shared_ptr<WebRtcDataChannel>> closing,
        std::shared_ptr<DirectRTCVideoRenderer> renderer)
    {
        const quint64 id = ++m_retiredCount;
        m_retiring[id] = Retired { std::move(peer), std::move(closing), std::move(renderer) };
        onMain([timers = m_timers, queue = m_queue, state = weak_from_this(), id] {
            if (const auto held = timers.lock())
                held->closeWaits[id] = held->clock.schedule(channelCloseWait, [queue, state, id] {
                    if (const auto target = queue.lock())
                        target->async([state, id] {
                            if (const auto self = state.lock())
                                self->stopRetired(id, QStringLiteral("deadline"));
                        });
                });
        });
    }

    void retiredChannelChanged(const WebRtcDataChannel* channel)
    {
        for (const auto& [id, retired] : m_retiring) {
            const auto& closing = retired.closing;
            if (std::none_of(closing.begin(), closing.end(),
                    [channel](const auto& held) { return held.get() == channel; }))
                continue;
            if (std::all_of(
                    closing.begin(), closing.end(), [](const auto& held) { return held->readyState() == 3; }))
                stopRetired(id, QStringLiteral("confirmed"));
            return;
        }
    }

    void stopRetired(quint64 id, const QString& reason)
    {
        const auto found = m_retiring.find(id);
        if (found == m_retiring.end())
            return;
        const auto& closing = found->second.closing;
        const auto closed = std::count_if(
            closing.begin(), closing.end(), [](const auto& held) { return held->readyState() == 3; });
        found->second.peer->close();
        log(QStringLiteral("peer_stopped_after_channel_close reason=%1 closed=%2 of=%3")
                .arg(reason)
                .arg(closed)
                .arg(closing.size()));
        m_retiring.erase(found);
        onMain([timers = m_timers, id] {
            if (const auto held = timers.lock())
                held->closeWaits.erase(id);
        });
    }

    struct Candidate {
        QString line;
        quint16 mLineIndex = 0;
        std::optional<QString> mid;
        QString negotiationId; // the one it arrived with
    };

    Hop hopper() { return Hop { m_queue, weak_from_this(), m_alive }; }

    // --- Peer connection ---------------------------------------------------------------------

    bool makePeer()
    {
        auto hop = hopper();
        WebRtcPeer::Events events;
        events.iceCandidate = [hop](guint index, QString line) {
            hop([index, line](State& state) { state.localCandidate(index, line); });
        };
        events.connectionStateChanged = [hop] { hop([](State& state) { state.peerStateChanged(); }); };
        events.iceConnectionStateChanged = [hop] { hop([](State& state) { state.iceStateChanged(); }); };
        events.dataChannel = [hop](GObjectPtr<GstWebRTCDataChannel> raw) {
            // The handlers are connected here, before webrtcbin can deliver a first message.
            auto channel = wrapChannel(hop, std::move(raw));
            hop([channel](State& state) { state.adopt(channel); });
        };
        events.padAdded = [hop, onFrame = m_owner ? m_owner->onVideoFrame : nullptr](
                              GstElement* pipeline, GstPtr<GstPad> pad) {
            std::shared_ptr<DirectRTCVideoRenderer> renderer
                = DirectRTCVideoRenderer::attach(pipeline, pad.get(), onFrame);
            if (renderer)
                hop([renderer](State& state) { state.trackAttached(renderer); });
        };
        events.error = [hop](QString error) {
            log(QStringLiteral("pipeline_error error=") + error);
            hop([](State& state) { state.pipelineFailed(); });
        };
        m_peer = WebRtcPeer::create(m_options, std::move(events));
        return m_peer != nullptr;
    }

    static std::shared_ptr<WebRtcDataChannel> wrapChannel(
        const Hop& hop, GObjectPtr<GstWebRTCDataChannel> raw)
    {
        WebRtcDataChannel::Events events;
        events.stateChanged = [hop](WebRtcDataChannel* channel) {
            hop([channel](State& state) { state.channelStateChanged(channel); },
                [channel](State& state) { state.retiredChannelChanged(channel); });
        };
        events.bufferedAmountLow
            = [hop](WebRtcDataChannel*) { hop([](State&) {}); }; // waiters are served as it publishes
        events.message = [hop](WebRtcDataChannel* channel, QByteArray bytes, bool binary) {
            hop([channel, bytes = std::move(bytes), binary](
                    State& state) { state.channelMessage(channel, bytes, binary); });
        };
        return std::make_shared<WebRtcDataChannel>(std::move(raw), std::move(events));
    }

    void createChannels()
    {
        struct Spec {
            QLatin1StringView label;
            bool ordered;
            int maxRetransmits;
            int maxPacketLifetime;
        };
        const Spec specs[] = {
            { DirectChannelLabel::control, true, -1, -1 },
            { DirectChannelLabel::pointer, false, 0, -1 },
            { DirectChannelLabel::video, false, -1, 100 },
            { DirectChannelLabel::file, true, -1, -1 },
        };
        for (const Spec& spec : specs) {
            auto raw = m_peer->createDataChannel(QString(spec.label),
                channelOptions(spec.ordered, spec.maxRetransmits, spec.maxPacketLifetime));
            if (raw)
                adopt(wrapChannel(hopper(), std::move(raw)));
        }
    }

    void adopt(const std::shared_ptr<WebRtcDataChannel>& channel)
    {
        if (!m_peer)
            return;
        // A newcomer under a slot's label takes the slot; the channel it replaces would otherwise
        // stay open in webrtcbin, unread, for as long as the path lasts (and the far side could
        // pile up any number of them).
        std::shared_ptr<WebRtcDataChannel> replaced;
        if (const auto slot = DirectChannelCore::slotFor(channel->label()))
            replaced = std::static_pointer_cast<WebRtcDataChannel>(m_core.holder(*slot));
        if (!m_core.attach(channel)) {
            if (m_strayChannels.size() >= std::size_t(P2PDirectTransport::kMaximumStrayChannels)) {
                // Closed at once, so that webrtcbin lets it go too; its close reaches nobody here.
                if (m_refusedChannels++ == 0)
                    log(QStringLiteral("data_channel_refused reason=too_many label=") + channel->label());
                channel->close();
                return;
            }
            m_strayChannels.push_back(channel); // counts when it closes, like any other
            return;
        }
        if (channel->label() == DirectChannelLabel::file)
            channel->setBufferedAmountLowThreshold(P2PDirectTransport::kFileLowWaterBytes);
        log(QStringLiteral("data_channel_attached label=%1 state=%2")
                .arg(channel->label(), channelStateName(channel->readyState())));
        if (replaced && replaced != channel) {
            log(QStringLiteral("data_channel_replaced label=") + channel->label());
            replaced->close(); // no longer current: its state changes reach nobody here
        }
        reevaluate();
    }

    bool isStray(const WebRtcDataChannel* channel) const
    {
        return std::any_of(m_strayChannels.begin(), m_strayChannels.end(),
            [channel](const auto& held) { return held.get() == channel; });
    }

    void channelStateChanged(WebRtcDataChannel* channel)
    {
        if (!m_core.isCurrent(channel) && !isStray(channel))
            return; // a channel of an earlier peer, or one replaced in its slot
        const int state = channel->readyState();
        const QString label = channel->label();
        log(QStringLiteral("data_channel_state label=%1 state=%2").arg(label, channelStateName(state)));
        if (state == 1)
            reevaluate();
        else if (state == 3 && label != DirectChannelLabel::file)
            lose();
    }

    void channelMessage(WebRtcDataChannel* channel, const QByteArray& bytes, bool binary)
    {
        if (m_core.isCurrent(channel))
            m_core.receive(channel->label(), bytes, binary);
    }

    void peerStateChanged()
    {
        if (!m_peer)
            return;
        m_peerState = m_peer->connectionState();
        log(QStringLiteral("peer_state=%1 raw=%2").arg(peerStateName(m_peerState)).arg(m_peerState));
        if (m_peerState == peerConnected) {
            if (verifyCertificate())
                reevaluate();
            return;
        }
        if (m_peerState >= 3 && m_peerState <= 5) {
            lose();
            if (m_peerState == peerFailed)
                requestRecovery(QStringLiteral("peer_failed"));
        }
    }

    // An element of the path stopped (its socket, the DTLS or SCTP layer): nothing more goes
    // through it, though webrtcbin may go on reporting the peer and ICE as connected. The path is
    // lost at once, so that what is sent from now on takes the relay. A far side that replaces
    // the path closes its old peer connection just before its new offer arrives: recovery, which
    // resets the transport, waits a moment for such an offer, whose own reset ends the wait.
    // Once per peer: a failed pipeline reports more errors as it comes apart.
    void pipelineFailed()
    {
        if (!m_peer || m_pipelineFailed)
            return;
        m_pipelineFailed = true;
        lose();
        onMain([timers = m_timers, hop = hopper()] {
            if (const auto held = timers.lock())
                held->failureWait = held->clock.schedule(pipelineFailureWait, [hop] {
                    hop([](State& state) { state.requestRecovery(QStringLiteral("peer_failed")); });
                });
        });
    }

    void cancelFailureWait()
    {
        onMain([timers = m_timers] {
            if (const auto held = timers.lock())
                held->failureWait.reset();
        });
    }

    void iceStateChanged()
    {
        if (!m_peer)
            return;
        GstWebRTCICEConnectionState ice = GST_WEBRTC_ICE_CONNECTION_STATE_NEW;
        g_object_get(m_peer->webrtc(), "ice-connection-state", &ice, nullptr);
        const int state = int(ice);
        log(QStringLiteral("ice_state=%1 raw=%2").arg(iceStateName(state)).arg(state));
        if (state >= iceFailed && state <= iceClosed) {
            lose();
            if (state == iceFailed)
                requestRecovery(QStringLiteral("ice_failed"));
        }
    }

    // The remote `a=fingerprint` against the certificate the DTLS handshake showed: without this
    // the relay, which carries the descriptions, could sit in the middle of the direct path.
    bool verifyCertificate()
    {
        if (m_certificateVerified)
            return true;
        const auto expected = DirectSignalling::fingerprintOf(m_remoteSdp);
        const QString pem = m_peer->remoteCertificate();
        if (!expected || !certificateMatches(pem, *expected)) {
            log(QStringLiteral("dtls_fingerprint_mismatch fingerprint=%1 certificate=%2")
                    .arg(expected ? QStringLiteral("present") : QStringLiteral("missing"),
                        pem.isEmpty() ? QStringLiteral("missing") : QStringLiteral("present")));
            m_peer->close();
            requestRecovery(QStringLiteral("peer_failed"));
            return false;
        }
        m_certificateVerified = true;
        return true;
    }

    bool holdsConnected() const
    {
        auto open = [this](DirectChannelCore::Slot slot) {
            const DirectChannel* channel = m_core.channel(slot);
            return channel && channel->isOpen();
        };
        using Slot = DirectChannelCore::Slot;
        return m_peer && !m_pipelineFailed && m_peerState == peerConnected && m_certificateVerified
            && open(Slot::control) && open(Slot::pointer) && open(Slot::video);
    }

    void reevaluate()
    {
        if (!holdsConnected())
            return;
        m_negotiating = false;
        cancelTimeout();
        if (!m_connected) {
            m_connected = true;
            connectionChanged(true);
        }
        startWatchdog();
    }

    void lose()
    {
        if (!m_connected)
            return;
        m_connected = false;
        connectionChanged(false);
    }

    void connectionChanged(bool connected)
    {
        m_snapshot->setArrivals(connected && m_peer ? m_peer->arrivals() : nullptr);
        publish(); // before the owner hears of it and sends
        if (m_owner && m_owner->onConnectionChanged)
            m_owner->onConnectionChanged(connected);
    }

    void requestRecovery(const QString& reason)
    {
        if (m_recoveryNotified)
            return;
        m_recoveryNotified = true;
        log(QStringLiteral("recovery_requested reason=") + reason);
        if (m_owner && m_owner->onRecoveryNeeded)
            m_owner->onRecoveryNeeded(reason);
    }

    P2PSignalPayload payload() const
    {
        P2PSignalPayload payload;
        payload.negotiationId = m_negotiationId;
        payload.videoTransportProfile = QString(DirectSignalling::videoProfile);
        return payload;
    }

    void signal(QLatin1StringView type, P2PSignalPayload payload)
    {
        if (m_owner && m_owner->onSignal)
            m_owner->onSignal(DirectSignalling::message(QString(type), m_sessionCode, std::move(payload)));
    }

    QString summary() const
    {
        auto channel = [this](DirectChannelCore::Slot slot) {
            const auto* held = static_cast<const WebRtcDataChannel*>(m_core.channel(slot));
            return held ? channelStateName(held->readyState()) : QStringLiteral("missing");
        };
        QString ice = QStringLiteral("missing");
        if (m_peer) {
            GstWebRTCICEConnectionState state = GST_WEBRTC_ICE_CONNECTION_STATE_NEW;
            g_object_get(m_peer->webrtc(), "ice-connection-state", &state, nullptr);
            ice = iceStateName(int(state));
        }
        using Slot = DirectChannelCore::Slot;
        return QStringLiteral("peer=%1 ice=%2 control=%3 pointer=%4 video=%5 file=%6")
            .arg(m_peer ? peerStateName(m_peer->connectionState()) : QStringLiteral("missing"), ice,
                channel(Slot::control), channel(Slot::pointer), channel(Slot::video), channel(Slot::file));
    }

    // --- Negotiation ---------------------------------------------------------------------------

    void offerCreated(const QString& sdp, const QString& error, Done done)
    {
        if (!error.isEmpty()) {
            fail(done, DirectError::sdpFailed(error));
            return reset();
        }
        m_peer->setLocalDescription(
            GST_WEBRTC_SDP_TYPE_OFFER, sdp, [hop = hopper(), sdp, done](QString error) {
                hop([sdp, error, done](State& state) { state.offerSet(sdp, error, done); });
            });
    }

    void offerSet(const QString& sdp, const QString& error, Done done)
    {
        if (!error.isEmpty()) {
            fail(done, DirectError::sdpFailed(error));
            return reset();
        }
        m_localSdp = sdp;
        P2PSignalPayload offer = payload();
        offer.sdp = sdp;
        signal(MessageType::p2pOffer, offer);
        succeed(done);
    }

    void answerOffer(const P2PSignalPayload& offer, Done done)
    {
        reset();
        track(done);
        m_negotiationId = offer.negotiationId;
        m_negotiating = true;
        armTimeout();
        if (!makePeer())
            return fail(done, DirectError::peerCreationFailed());
        if (!offer.sdp)
            return fail(done, DirectError::sdpFailed(QStringLiteral("offer without sdp")));
        const QString sdp = m_options.iceLoopback ? loopbackCandidatesOnly(*offer.sdp) : *offer.sdp;
        m_peer->setRemoteDescription(
            GST_WEBRTC_SDP_TYPE_OFFER, sdp, [hop = hopper(), sdp, done](QString error) {
                hop([sdp, error, done](State& state) { state.offerApplied(sdp, error, done); });
            });
    }

    void offerApplied(const QString& sdp, const QString& error, Done done)
    {
        if (!error.isEmpty())
            return fail(done, DirectError::sdpFailed(error));
        m_remoteSdp = sdp;
        drainCandidates();
        m_peer->createAnswer([hop = hopper(), done](QString answer, QString error) {
            hop([answer, error, done](State& state) { state.answerCreated(answer, error, done); });
        });
    }

    void answerCreated(const QString& sdp, const QString& error, Done done)
    {
        if (!error.isEmpty())
            return fail(done, DirectError::sdpFailed(error));
        m_peer->setLocalDescription(
            GST_WEBRTC_SDP_TYPE_ANSWER, sdp, [hop = hopper(), sdp, done](QString error) {
                hop([sdp, error, done](State& state) { state.answerSet(sdp, error, done); });
            });
    }

    void answerSet(const QString& sdp, const QString& error, Done done)
    {
        if (!error.isEmpty())
            return fail(done, DirectError::sdpFailed(error));
        m_localSdp = sdp;
        P2PSignalPayload answer = payload();
        answer.sdp = sdp;
        answer.sdpMid = QString(DirectSignalling::answerLabel);
        signal(MessageType::p2pAnswer, answer);
        succeed(done);
    }

    void applyAnswer(const P2PSignalPayload& answer, Done done)
    {
        if (answer.negotiationId != m_negotiationId || !m_peer || !answer.sdp)
            return succeed(done);
        if (answer.videoTransportProfile != DirectSignalling::videoProfile
            && answer.sdpMid != DirectSignalling::answerLabel) {
            log(QStringLiteral("answer_rejected reason=video_profile_missing"));
            succeed(done);
            return reset();
        }
        const QString sdp = m_options.iceLoopback ? loopbackCandidatesOnly(*answer.sdp) : *answer.sdp;
        m_peer->setRemoteDescription(
            GST_WEBRTC_SDP_TYPE_ANSWER, sdp, [hop = hopper(), sdp, done](QString error) {
                hop([sdp, error, done](State& state) { state.answerApplied(sdp, error, done); });
            });
    }

    void answerApplied(const QString& sdp, const QString& error, Done done)
    {
        if (!error.isEmpty())
            return fail(done, DirectError::sdpFailed(error)); // the time-out keeps running
        m_remoteSdp = sdp;
        log(QStringLiteral("answer_remote_description_set pendingCandidates=%1")
                .arg(m_pendingCandidates.size()));
        drainCandidates();
        succeed(done);
    }

    // --- Candidates ----------------------------------------------------------------------------

    void localCandidate(guint index, const QString& line)
    {
        P2PSignalPayload candidate = payload();
        candidate.candidate = line;
        candidate.sdpMid = DirectSignalling::midOfMLine(m_localSdp, int(index));
        candidate.sdpMLineIndex = DirectSignalling::clampMLineIndex(index);
        signal(MessageType::p2pCandidate, candidate);
    }

    void remoteCandidate(const P2PSignalPayload& payload)
    {
        if (!payload.candidate || payload.candidate->isEmpty())
            return;
        Candidate candidate { *payload.candidate, payload.sdpMLineIndex, payload.sdpMid,
            payload.negotiationId };
        if (payload.negotiationId == m_negotiationId && m_peer && !m_remoteSdp.isEmpty())
            addCandidate(candidate);
        else
            queueCandidate(std::move(candidate));
    }

    // The queue holds a negotiation's worth. Full, it makes room for a candidate of the current
    // negotiation by dropping the oldest one of another; any other newcomer is dropped.
    void queueCandidate(Candidate candidate)
    {
        if (m_pendingCandidates.size() >= P2PDirectTransport::kMaximumRemoteCandidates) {
            const auto other = std::find_if(m_pendingCandidates.begin(), m_pendingCandidates.end(),
                [this](const Candidate& held) { return held.negotiationId != m_negotiationId; });
            if (candidate.negotiationId != m_negotiationId || other == m_pendingCandidates.end())
                return dropCandidate(QStringLiteral("queue_full"));
            m_pendingCandidates.erase(other);
        }
        m_pendingCandidates.append(std::move(candidate));
    }

    // Logged once per negotiation, with the first reason.
    void dropCandidate(const QString& reason)
    {
        if (m_droppedCandidates++ == 0)
            log(QStringLiteral("remote_candidate_dropped reason=") + reason);
    }

    void drainCandidates()
    {
        const QList<Candidate> taken = std::exchange(m_pendingCandidates, {});
        log(QStringLiteral("remote_candidate_drain count=%1").arg(taken.size()));
        for (const Candidate& candidate : taken)
            addCandidate(candidate);
    }

    void addCandidate(const Candidate& candidate)
    {
        const QString mid = candidate.mid.value_or(QStringLiteral("nil"));
        if (DirectSignalling::sdpHoldsCandidate(m_remoteSdp, candidate.line)) {
            log(QStringLiteral("remote_candidate_skipped reason=already-in-sdp mid=") + mid);
            return;
        }
        if (m_options.iceLoopback && !candidate.line.contains(QLatin1String(" 127.0.0.1 "))) {
            log(QStringLiteral("remote_candidate_skipped reason=not-loopback mid=") + mid);
            return;
        }
        // Those of other negotiations come only from the queue, which bounds them.
        if (candidate.negotiationId == m_negotiationId) {
            if (m_addedCandidates >= P2PDirectTransport::kMaximumRemoteCandidates)
                return dropCandidate(QStringLiteral("limit"));
            ++m_addedCandidates;
        }
        // webrtcbin 1.22 reports no completion for an added candidate.
        m_peer->addIceCandidate(candidate.mLineIndex, candidate.line);
        log(QStringLiteral("remote_candidate_added mid=%1 index=%2").arg(mid).arg(candidate.mLineIndex));
    }

    // --- Video track ---------------------------------------------------------------------------

    void trackAttached(std::shared_ptr<DirectRTCVideoRenderer> renderer)
    {
        if (!m_peer)
            return;
        const QString id = m_peer->videoMid();
        if (m_renderer && id == m_trackId)
            return;
        m_renderer = std::move(renderer);
        m_trackId = id;
        log(QStringLiteral("standard_video_track_attached id=") + id);
    }

    // --- Timers --------------------------------------------------------------------------------

    void armTimeout()
    {
        const quint64 generation = ++m_timeoutGeneration;
        onMain([timers = m_timers, hop = hopper(), generation] {
            if (const auto held = timers.lock())
                held->timeout = held->clock.schedule(negotiationTimeout, [hop, generation] {
                    hop([generation](State& state) { state.timeoutFired(generation); });
                });
        });
    }

    void cancelTimeout()
    {
        ++m_timeoutGeneration;
        onMain([timers = m_timers] {
            if (const auto held = timers.lock())
                held->timeout.reset();
        });
    }

    void timeoutFired(quint64 generation)
    {
        if (generation != m_timeoutGeneration || !m_negotiating || m_connected)
            return;
        log(QStringLiteral("negotiation_timeout ") + summary());
        requestRecovery(QStringLiteral("negotiation_timeout"));
    }

    void startWatchdog()
    {
        if (m_watchdogRunning)
            return;
        m_watchdogRunning = true;
        armWatchdog(++m_watchdogGeneration);
    }

    void armWatchdog(quint64 generation)
    {
        onMain([timers = m_timers, hop = hopper(), generation] {
            if (const auto held = timers.lock())
                held->watchdog = held->clock.schedule(watchdogInterval, [hop, generation] {
                    hop([generation](State& state) { state.watchdogFired(generation); });
                });
        });
    }

    void stopWatchdog()
    {
        m_watchdogRunning = false;
        ++m_watchdogGeneration;
        onMain([timers = m_timers] {
            if (const auto held = timers.lock())
                held->watchdog.reset();
        });
    }

    void watchdogFired(quint64 generation)
    {
        if (generation != m_watchdogGeneration)
            return;
        // The path is ended as a reset ends it, its channels closed first: the far side then
        // stops sending into it at once, not only when the next offer comes.
        if (m_core.checkAcknowledgements())
            return reset();
        armWatchdog(generation);
    }

    DirectTransport* m_owner;
    const DirectTransportOptions m_options;
    std::weak_ptr<SerialQueue> m_queue;
    std::weak_ptr<Timers> m_timers;
    const std::shared_ptr<Snapshot> m_snapshot;
    DirectChannelCore m_core;
    std::vector<std::weak_ptr<QPromise<void>>> m_outstanding; // completions of this attempt
    std::vector<RoomDone> m_fileWaiters; // senders waiting for the file channel to drain
    std::map<quint64, Retired> m_retiring;
    quint64 m_retiredCount = 0;

    std::shared_ptr<int> m_alive = std::make_shared<int>(0);
    std::unique_ptr<WebRtcPeer> m_peer;
    std::vector<std::shared_ptr<WebRtcDataChannel>> m_strayChannels; // remote-opened, of no slot
    int m_refusedChannels = 0; // closed for want of room since the last reset
    std::shared_ptr<DirectRTCVideoRenderer> m_renderer;
    QString m_trackId;

    QString m_negotiationId;
    bool m_pipelineFailed = false; // the current peer's pipeline stopped; until the next reset
    QString m_sessionCode;
    QString m_localSdp;
    QString m_remoteSdp;
    QList<Candidate> m_pendingCandidates;
    int m_addedCandidates = 0; // of the current negotiation, handed to its peer
    int m_droppedCandidates = 0; // since the last reset
    int m_peerState = 0;
    bool m_certificateVerified = false;
    bool m_connected = false;
    bool m_negotiating = false;
    bool m_recoveryNotified = false;
    quint64 m_timeoutGeneration = 0;
    quint64 m_watchdogGeneration = 0;
    bool m_watchdogRunning = false;
};

P2PDirectTransport::P2PDirectTransport(Clock& clock, DirectTransportOptions options)
    : m_queue(std::make_shared<SerialQueue>(QStringLiteral("app.parlorvine.viewer.p2p-direct")))
    , m_timers(std::make_shared<Timers>(clock))
    , m_snapshot(std::make_shared<Snapshot>())
    , m_state(std::make_shared<State>(*this, std::move(options), clock, m_queue, m_timers, m_snapshot))
{
}

P2PDirectTransport::~P2PDirectTransport()
{
    // Nothing on the queue waits: the peers stop at once, without the far side's confirmation.
    m_queue->sync([state = m_state] { state->detach(); });
    m_state.reset();
}

QCoro::Task<void> P2PDirectTransport::start(QString sessionCode)
{
    const Done done = newDone();
    QFuture<void> finished = done->future();
    m_queue->async([state = m_state, sessionCode, done] {
        state->start(sessionCode, done);
        state->publish();
    });
    try {
        co_await finished;
    } catch (const ParlorError& error) {
        // A reset or an offer of the far side replaced this negotiation: the newer one owns the path.
        if (error.localizationKey() != QLatin1String("superseded"))
            throw;
        log(QStringLiteral("start_superseded"));
    }
}

QCoro::Task<void> P2PDirectTransport::handleSignal(ParlorMessage message, QString sessionCode)
{
    const Done done = newDone();
    QFuture<void> finished = done->future();
    m_queue->async([state = m_state, message, sessionCode, done] {
        state->handleSignal(message, sessionCode, done);
        state->publish();
    });
    co_await finished;
}

QCoro::Task<void> P2PDirectTransport::reset()
{
    const Done done = newDone();
    QFuture<void> finished = done->future();
    m_queue->async([state = m_state, done] {
        state->reset();
        succeed(done);
    });
    co_await finished;
}

// The main thread never waits on the queue, which may be busy with a peer: the sends are posted
// behind the queue's work, and the answer is the path's state as the queue last published it.
bool P2PDirectTransport::sendControl(const ParlorMessage& message)
{
    if (!m_snapshot->controlOpen)
        return false;
    // A message the channel cannot carry goes by the relay: measured with the longest number the
    // queue may give it.
    ParlorMessage measured = message;
    measured.directSequence = std::numeric_limits<qint64>::max();
    const auto json = encodeParlorMessage(measured);
    if (!json || json->size() + DirectFraming::headerSize > DirectFraming::maximumChannelMessageBytes)
        return false;
    m_queue->async([state = m_state, message] {
        state->sendControl(message);
        state->publish();
    });
    return true;
}

bool P2PDirectTransport::sendFile(const ParlorMessage& message)
{
    if (!m_snapshot->fileOpen)
        return false;
    const auto json = encodeParlorMessage(message);
    if (!json)
        return false;
    const quint64 bytes = quint64(json->size());
    m_snapshot->filePosted += bytes;
    m_queue->async([state = m_state, snapshot = m_snapshot, message, bytes] {
        state->sendFile(message);
        snapshot->filePosted -= bytes;
        state->publish();
    });
    return true;
}

QCoro::Task<bool> P2PDirectTransport::fileRoom()
{
    if (!m_snapshot->fileOpen)
        co_return false;
    // Only the queue holds the answer, so work it drops still answers (no room).
    RoomDone done = newRoomDone();
    QFuture<bool> room = done->future();
    const std::weak_ptr<QPromise<bool>> waiting = done;
    m_queue->async([state = m_state, done = std::move(done)] {
        state->waitForFileRoom(done);
        state->publish();
    });
    // Answered on the queue only, so the deadline hops there too.
    const std::unique_ptr<ClockTimer> deadline = m_timers->clock.schedule(kFileRoomSeconds,
        [queue = std::weak_ptr<SerialQueue>(m_queue), state = std::weak_ptr<State>(m_state), waiting] {
            if (const auto target = queue.lock())
                target->async([state, waiting] {
                    const auto self = state.lock();
                    if (const RoomDone held = waiting.lock(); self && held)
                        self->fileRoomExpired(held);
                });
        });
    co_return co_await room;
}

std::optional<double> P2PDirectTransport::farSideLastHeardAt() const
{
    const auto arrivals = m_snapshot->connectedArrivals();
    const auto age = arrivals ? arrivals->age() : std::nullopt;
    if (!age)
        return std::nullopt;
    return m_timers->clock.uptimeSeconds() - std::max(0.0, std::chrono::duration<double>(*age).count());
}

quint64 P2PDirectTransport::peakFileBufferedAmount() const
{
    return m_snapshot->filePeak;
}

quint64 P2PDirectTransport::fileBufferedAmount()
{
    m_queue->async([state = m_state] { state->publish(); }); // fresh for the next call
    return m_snapshot->fileBuffered + m_snapshot->filePosted;
}

} // namespace parlor
