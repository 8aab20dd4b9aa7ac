// 64 MiB of file messages through the direct transport on loopback webrtcbin, with the far
// side's reassembly and decoding, against a bare webrtcbin data channel carrying the same bytes
// in the same sizes. Both senders wait while the channel holds more than 4 MiB unsent.
#include "core/LargeBlocks.h"
#include "direct/TransportPair.h"

#include "direct/DirectFrame.h"
#include "direct/WebRtcPeer.h"
#include "protocol/MessageType.h"
#include "protocol/ParlorMessageCoding.h"

#include <QElapsedTimer>

#include <benchmark/benchmark.h>

#include <atomic>
#include <future>
#include <thread>

namespace
{

using namespace parlor;

constexpr qint64 totalBytes = qint64(64) << 20;
constexpr quint64 pacingBytes = quint64(4) << 20;
// A file chunk of 393,216 bytes in Base64, as the transfer sends them.
constexpr int chunkTextBytes = 524'288;

ParlorMessage fileChunk()
{
    ParlorMessage chunk
        = ParlorMessage::outgoing(QString(MessageType::fileTransferChunk), QStringLiteral("123456"));
    chunk.text = QString(chunkTextBytes, QLatin1Char('A'));
    return chunk;
}

// Seconds to carry 64 MiB of file messages from one transport to the other, decoded there.
double transportSeconds(std::vector<int>* frameSizes)
{
    test::RecordedTransport sender(Clock::system());
    test::RecordedTransport receiver(Clock::system());
    test::relaySignals(sender, receiver);
    test::relaySignals(receiver, sender);
    test::await(sender.transport->start(QStringLiteral("123456")));
    if (!test::waitUntil([&] { return sender.connected() && receiver.connected(); }))
        return -1;
    const ParlorMessage chunk = fileChunk();
    const qint64 jsonBytes = encodeParlorMessage(chunk)->size();
    const int count = int(totalBytes / jsonBytes);
    for (qint64 offset = 0; offset < jsonBytes; offset += DirectFraming::filePieceBytes)
        frameSizes->push_back(DirectFraming::headerSize
            + int(std::min<qint64>(DirectFraming::filePieceBytes, jsonBytes - offset)));
    std::atomic<int> received { 0 };
    receiver.transport->onControlMessage = [&](const ParlorMessage&) { ++received; };
    QElapsedTimer timer;
    timer.start();
    for (int i = 0; i < count; ++i) {
        while (sender.transport->fileBufferedAmount() > pacingBytes)
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        if (!sender.transport->sendFile(chunk))
            return -1;
    }
    while (received < count)
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    return timer.nsecsElapsed() / 1e9;
}

// The same frames on a bare webrtcbin channel, counted by the far side.
double bareSeconds(const std::vector<int>& frameSizes, int messages)
{
    DirectTransportOptions options;
    options.iceLoopback = true;
    std::unique_ptr<WebRtcPeer> a, b;
    std::promise<GObjectPtr<GstWebRTCDataChannel>> remoteChannel;
    std::atomic<qint64> receivedBytes { 0 };
    WebRtcPeer::Events eventsA, eventsB;
    eventsA.iceCandidate = [&](guint index, QString line) { b->addIceCandidate(index, line); };
    eventsB.iceCandidate = [&](guint index, QString line) { a->addIceCandidate(index, line); };
    eventsB.dataChannel = [&](GObjectPtr<GstWebRTCDataChannel> channel) {
        g_signal_connect(channel.get(), "on-message-data",
            G_CALLBACK(+[](GstWebRTCDataChannel*, GBytes* bytes, gpointer data) {
                *static_cast<std::atomic<qint64>*>(data) += qint64(g_bytes_get_size(bytes));
            }),
            &receivedBytes);
        remoteChannel.set_value(std::move(channel));
    };
    a = WebRtcPeer::create(options, eventsA);
    b = WebRtcPeer::create(options, eventsB);
    GstStructurePtr ordered(
        gst_structure_new("data-channel-options", "ordered", G_TYPE_BOOLEAN, TRUE, nullptr));
    auto channel = a->createDataChannel(QStringLiteral("bare"), std::move(ordered));

    std::promise<QString> offered, answered, applied;
    a->createOffer([&](QString sdp, QString) {
        a->setLocalDescription(GST_WEBRTC_SDP_TYPE_OFFER, sdp, [&, sdp](QString) { offered.set_value(sdp); });
    });
    const QString offer = offered.get_future().get();
    b->setRemoteDescription(GST_WEBRTC_SDP_TYPE_OFFER, offer, [&](QString) {
        b->createAnswer([&](QString sdp, QString) {
            b->setLocalDescription(
                GST_WEBRTC_SDP_TYPE_ANSWER, sdp, [&, sdp](QString) { answered.set_value(sdp); });
        });
    });
    const QString answer = answered.get_future().get();
    a->setRemoteDescription(
        GST_WEBRTC_SDP_TYPE_ANSWER, answer, [&](QString error) { applied.set_value(error); });
    applied.get_future().get();
    auto far = remoteChannel.get_future();
    if (far.wait_for(std::chrono::seconds(30)) != std::future_status::ready)
        return -1;
    const auto keep = far.get();

    auto buffered = [&] {
        guint64 amount = 0;
        g_object_get(channel.get(), "buffered-amount", &amount, nullptr);
        return amount;
    };
    qint64 expected = 0;
    QElapsedTimer timer;
    timer.start();
    for (int m = 0; m < messages; ++m)
        for (int size : frameSizes) {
            while (buffered() > pacingBytes)
                std::this_thread::sleep_for(std::chrono::microseconds(200));
            GBytesPtr bytes(g_bytes_new_take(g_malloc0(size), size));
            if (!gst_webrtc_data_channel_send_data_full(channel.get(), bytes.get(), nullptr))
                return -1;
            expected += size;
        }
    while (receivedBytes < expected)
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    return timer.nsecsElapsed() / 1e9;
}

void BM_DirectFileThroughputAgainstBareChannel(benchmark::State& state)
{
    for (auto _ : state) {
        std::vector<int> frameSizes;
        const double direct = transportSeconds(&frameSizes);
        const qint64 jsonBytes = encodeParlorMessage(fileChunk())->size();
        const int messages = int(totalBytes / jsonBytes);
        const double bare = direct > 0 ? bareSeconds(frameSizes, messages) : -1;
        if (direct <= 0 || bare <= 0) {
            state.SkipWithError("a path did not connect or refused a send");
            return;
        }
        state.SetIterationTime(direct);
        state.counters["directMiBps"] = double(messages * jsonBytes) / (1 << 20) / direct;
        state.counters["bareMiBps"] = double(messages * jsonBytes) / (1 << 20) / bare;
        state.counters["ratio"] = bare / direct; // direct throughput as a share of the bare channel's
    }
}

BENCHMARK(BM_DirectFileThroughputAgainstBareChannel)
    ->UseManualTime()
    ->Iterations(1)
    ->Repetitions(3)
    ->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv)
{
    parlor::keepLargeBlocksInTheHeap();
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
