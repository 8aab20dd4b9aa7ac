// 64 MiB of file messages through the direct transport on loopback webrtcbin, with the far
// side's reassembly and decoding, against a bare webrtcbin data channel carrying the same bytes
// in the same sizes. The transport is paced as the connection paces it (each message waits for
// fileRoom); the bare channel by the same marks with the channel's own low-threshold signal. Both
// paths are connected once; the pairs alternate which side sends first.
#include "PairedRuns.h"

#include "core/LargeBlocks.h"
#include "direct/P2PDirectTransport.h"
#include "direct/TransportPair.h"

#include "direct/DirectFrame.h"
#include "direct/WebRtcPeer.h"
#include "protocol/MessageType.h"
#include "protocol/ParlorMessageCoding.h"

#include <benchmark/benchmark.h>

#include <atomic>
#include <condition_variable>
#include <future>
#include <mutex>
#include <stdexcept>

namespace
{

using namespace parlor;

// Derives a message count and a list of frame sizes from one encoded chunk, then drives two paths
// that each connect in their constructor and offer a blocking send. A send returns only once the
// far side has counted everything, so the timed span covers arrival as well as handing over.
// Callbacks on other threads update the counts that the sending thread waits for: atomics plus an
// event-loop wake-up on the direct path, a mutex and condition variable on the bare one. Timeouts
// and refused sends throw, and the benchmark reports them as a skipped run.
constexpr qint64 totalBytes = qint64(64) << 20;
constexpr int pairs = 5;
// Bounds each wait separately, not the whole run: connecting, one drain and the final arrival may
// each take up to two minutes.
constexpr int deadlineMs = 120'000;
// A file chunk of 393,216 bytes in Base64, as the transfer sends them.
constexpr int chunkTextBytes = 524'288;

ParlorMessage fileChunk()
{
    ParlorMessage chunk
        = ParlorMessage::outgoing(QString(MessageType::fileTransferChunk), QStringLiteral("123456"));
    // The letter A belongs to the Base64 alphabet and needs no JSON escaping, so the text adds
    // exactly one byte per character to the encoded message.
    chunk.text = QString(chunkTextBytes, QLatin1Char('A'));
    return chunk;
}

int messageCount()
{
    // The division rounds down. Bare text would fit 128 times (67,108,864 / 524,288), but the JSON
    // around it makes each message larger, so the count ends below 128 and slightly less than 64
    // MiB is sent.
    return int(totalBytes / encodeParlorMessage(fileChunk())->size());
}

// The direct frames one file message becomes: the bare channel sends the same sizes.
std::vector<int> frameSizesOfChunk()
{
    std::vector<int> sizes;
    const qint64 jsonBytes = encodeParlorMessage(fileChunk())->size();
    // Every frame carries a header plus a full piece, except that the last takes what remains:
    // JSON of two and a half pieces gives two full frames and one with half a piece.
    for (qint64 offset = 0; offset < jsonBytes; offset += DirectFraming::filePieceBytes)
        sizes.push_back(DirectFraming::headerSize
            + int(std::min<qint64>(DirectFraming::filePieceBytes, jsonBytes - offset)));
    return sizes;
}

// Two connected transports; `send` carries the file messages from one to the other, decoded there.
class DirectPath
{
public:
    DirectPath()
    {
        // Signals are relayed both ways before the start, so that none the sender produces while
        // starting is lost.
        test::relaySignals(m_sender, m_receiver);
        test::relaySignals(m_receiver, m_sender);
        test::await(m_sender.transport->start(QStringLiteral("123456")));
        if (!test::waitUntil([&] { return m_sender.connected() && m_receiver.connected(); }, deadlineMs))
            throw std::runtime_error("the transports did not connect");
        // Counted on the transport's thread; the last one wakes the main thread's wait.
        m_receiver.transport->onControlMessage = [this](const ParlorMessage&) {
            // The equality holds for one message per send, so the main thread gets a single
            // wake-up instead of one per message. The empty queued call exists only to give its
            // event loop something to process.
            if (++m_received == m_target.load())
                QMetaObject::invokeMethod(
                    QCoreApplication::instance(), [] {}, Qt::QueuedConnection);
        };
    }

    void send(int count)
    {
        const ParlorMessage chunk = fileChunk();
        m_received = 0;
        m_target = count;
        bool refused = false;
        // The coroutine takes its inputs as parameters, which are copied into its frame, instead
        // of captures, which would live in the temporary lambda. The flag is passed by pointer, so
        // this function must stay in place while the coroutine runs.
        test::await(
            [](std::shared_ptr<P2PDirectTransport> transport, ParlorMessage message, int messages,
                bool* failed) -> QCoro::Task<void> {
                // The order matters: sendFile is tried only after fileRoom has reported room, and
                // the first failure of either ends the loop.
                for (int i = 0; i < messages && !*failed; ++i)
                    *failed = !(co_await transport->fileRoom()) || !transport->sendFile(message);
            }(m_sender.transport, chunk, count, &refused),
            deadlineMs);
        if (refused)
            throw std::runtime_error("the transport had no room or refused a send");
        if (!test::waitUntil([&] { return m_received.load() >= count; }, deadlineMs))
            throw std::runtime_error("the far transport did not decode every message");
    }

private:
    test::RecordedTransport m_sender { Clock::system() };
    test::RecordedTransport m_receiver { Clock::system() };
    std::atomic<int> m_received { 0 };
    // Starts at -1, which the count never reaches, so a message before the first send wakes
    // nobody.
    std::atomic<int> m_target { -1 };
};

// A bare webrtcbin data channel between two peers, with no framing, coding or pacing of ours.
class BarePath
{
public:
    BarePath()
    {
        DirectTransportOptions options;
        options.iceLoopback = true;
        std::promise<GObjectPtr<GstWebRTCDataChannel>> remoteChannel;
        WebRtcPeer::Events eventsA, eventsB;
        // The peers are reached through this when a candidate arrives, not when the callback is
        // made. Gathering begins only after a local description is set, and by then both exist.
        eventsA.iceCandidate = [this](guint index, QString line) { m_b->addIceCandidate(index, line); };
        eventsB.iceCandidate = [this](guint index, QString line) { m_a->addIceCandidate(index, line); };
        eventsB.dataChannel = [&](GObjectPtr<GstWebRTCDataChannel> channel) {
            // The handler is connected before the channel is handed to the waiting constructor, so
            // it is in place before send can run.
            g_signal_connect(channel.get(), "on-message-data",
                G_CALLBACK(+[](GstWebRTCDataChannel*, GBytes* bytes, gpointer data) {
                    static_cast<BarePath*>(data)->arrived(qint64(g_bytes_get_size(bytes)));
                }),
                this);
            remoteChannel.set_value(std::move(channel));
        };
        m_a = WebRtcPeer::create(options, eventsA);
        m_b = WebRtcPeer::create(options, eventsB);
        GstStructurePtr ordered(
            gst_structure_new("data-channel-options", "ordered", G_TYPE_BOOLEAN, TRUE, nullptr));
        // The channel must exist before the offer is created, or the offer would have no data
        // section to negotiate.
        m_channel = m_a->createDataChannel(QStringLiteral("bare"), std::move(ordered));
        g_object_set(m_channel.get(), "buffered-amount-low-threshold",
            guint64(P2PDirectTransport::kFileLowWaterBytes), nullptr);
        g_signal_connect(m_channel.get(), "on-buffered-amount-low",
            G_CALLBACK(
                +[](GstWebRTCDataChannel*, gpointer data) { static_cast<BarePath*>(data)->drained(); }),
            this);

        std::promise<QString> offered, answered, applied;
        // Each step blocks on a future until its callback has run, which keeps the required order:
        // local offer, remote offer, answer, local answer, remote answer. The callbacks refer to
        // promises on this stack. The inner ones copy the SDP because the outer callback's
        // parameter may be gone by then.
        m_a->createOffer([&](QString sdp, QString) {
            m_a->setLocalDescription(
                GST_WEBRTC_SDP_TYPE_OFFER, sdp, [&, sdp](QString) { offered.set_value(sdp); });
        });
        const QString offer = offered.get_future().get();
        m_b->setRemoteDescription(GST_WEBRTC_SDP_TYPE_OFFER, offer, [&](QString) {
            m_b->createAnswer([&](QString sdp, QString) {
                m_b->setLocalDescription(
                    GST_WEBRTC_SDP_TYPE_ANSWER, sdp, [&, sdp](QString) { answered.set_value(sdp); });
            });
        });
        const QString answer = answered.get_future().get();
        m_a->setRemoteDescription(
            GST_WEBRTC_SDP_TYPE_ANSWER, answer, [&](QString error) { applied.set_value(error); });
        applied.get_future().get();
        auto far = remoteChannel.get_future();
        if (far.wait_for(std::chrono::seconds(30)) != std::future_status::ready)
            throw std::runtime_error("the bare channel did not open");
        m_far = far.get();
    }

    ~BarePath()
    {
        // The handlers hold a plain pointer to this object, and the mutex they lock is destroyed
        // before the channels and peers, so they are disconnected first.
        g_signal_handlers_disconnect_by_data(m_channel.get(), this);
        g_signal_handlers_disconnect_by_data(m_far.get(), this);
    }

    void send(const std::vector<int>& frameSizes, int messages)
    {
        qint64 expected = 0;
        {
            const std::lock_guard lock(m_mutex);
            // Resetting here is sound because the previous send waited for all its bytes, so none
            // of them can be counted late.
            m_receivedBytes = 0;
        }
        for (int m = 0; m < messages; ++m)
            for (int size : frameSizes) {
                // The transport's marks: above the high one, wait until the channel drained to the low.
                if (buffered() > P2PDirectTransport::kFileHighWaterBytes) {
                    std::unique_lock lock(m_mutex);
                    // The flag is cleared before the level is read again. If the channel drained
                    // in between, its signal may already have passed and waiting would hang, so
                    // the second reading skips the wait. If it drains after that reading, the flag
                    // records it and the wait ends at once.
                    m_drained = false;
                    // Released so that the mutex is not held while calling into the channel, whose
                    // handlers take it too.
                    lock.unlock();
                    if (buffered() > P2PDirectTransport::kFileLowWaterBytes) {
                        lock.lock();
                        if (!m_changed.wait_for(
                                lock, std::chrono::milliseconds(deadlineMs), [&] { return m_drained; }))
                            throw std::runtime_error("the bare channel did not drain");
                    }
                }
                // The GBytes takes ownership of the zeroed buffer. The contents don't matter, as
                // the far side counts only sizes.
                GBytesPtr bytes(g_bytes_new_take(g_malloc0(size), size));
                if (!gst_webrtc_data_channel_send_data_full(m_channel.get(), bytes.get(), nullptr))
                    throw std::runtime_error("the bare channel refused a send");
                expected += size;
            }
        std::unique_lock lock(m_mutex);
        if (!m_changed.wait_for(
                lock, std::chrono::milliseconds(deadlineMs), [&] { return m_receivedBytes >= expected; }))
            throw std::runtime_error("the far side of the bare channel did not receive every byte");
    }

private:
    guint64 buffered() const
    {
        // g_object_get writes through this pointer, so the variable must have the property's full
        // 64-bit width.
        guint64 amount = 0;
        g_object_get(m_channel.get(), "buffered-amount", &amount, nullptr);
        return amount;
    }
    void arrived(qint64 bytes)
    {
        const std::lock_guard lock(m_mutex);
        m_receivedBytes += bytes;
        // One condition variable serves both the drain wait and the arrival wait, so each wait
        // checks its own predicate after waking.
        m_changed.notify_all();
    }
    void drained()
    {
        const std::lock_guard lock(m_mutex);
        m_drained = true;
        m_changed.notify_all();
    }

    std::unique_ptr<WebRtcPeer> m_a, m_b;
    GObjectPtr<GstWebRTCDataChannel> m_channel, m_far;
    std::mutex m_mutex;
    std::condition_variable m_changed;
    qint64 m_receivedBytes = 0;
    bool m_drained = false;
};

void BM_DirectFileThroughputAgainstBareChannel(benchmark::State& state)
{
    const int messages = messageCount();
    const std::vector<int> frameSizes = frameSizesOfChunk();
    // Counts the JSON bytes without frame headers and serves both rates, so they differ only by
    // time: 63.5 MiB with a median of 0.5 s reports 127 MiB/s.
    const double mib = double(messages) * double(encodeParlorMessage(fileChunk())->size()) / (1 << 20);
    for (auto _ : state) {
        try {
            // Both paths are connected before runPairs starts, which keeps negotiation out of the
            // measured sends.
            DirectPath direct;
            BarePath bare;
            const bench::Pairs all = bench::runPairs(
                pairs, [&] { direct.send(messages); }, [&] { bare.send(frameSizes, messages); });
            bench::reportPairs(state, all);
            state.counters["direct_MiBps_median"] = mib / bench::spreadOf(all.measuredSeconds(false)).median;
            state.counters["bare_MiBps_median"] = mib / bench::spreadOf(all.baselineSeconds(false)).median;
        } catch (const std::exception& error) {
            state.SkipWithError(error.what());
            return;
        }
    }
}

// A single iteration is enough because the repetition happens inside runPairs; more would
// reconnect both paths each time.
BENCHMARK(BM_DirectFileThroughputAgainstBareChannel)->Iterations(1)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv)
{
    parlor::keepLargeBlocksInTheHeap();
    // The application object must exist before the benchmarks run, since the receiver's wake-up is
    // posted to it.
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
