// Encoding and decoding of a typical "input_event" (a mouse move as the viewer sends it), the most
// frequent message of a session. Items per second = messages per second. And the largest listing
// a session socket can carry in practice, decoded against Qt's own JSON parser reading the same
// text into its document (the least any decode of it costs).
#include "protocol/MessageType.h"
#include "protocol/ParlorMessageCoding.h"

#include <QJsonDocument>

#include <benchmark/benchmark.h>

using namespace parlor;

namespace
{

ParlorMessage typicalInputEvent()
{
    ParlorMessage message
        = ParlorMessage::outgoing(QString(MessageType::inputEvent), QStringLiteral("482913"));
    InputPayload input;
    input.eventType = QString(InputEventType::mouseMove);
    input.x = 0.4182291666666667;
    input.y = 0.62037037037037035;
    message.input = input;
    return message;
}

void BM_EncodeInputEvent(benchmark::State& state)
{
    const ParlorMessage message = typicalInputEvent();
    for (auto _ : state) {
        std::optional<QByteArray> text = encodeParlorMessage(message);
        benchmark::DoNotOptimize(text);
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_EncodeInputEvent);

void BM_DecodeInputEvent(benchmark::State& state)
{
    const QByteArray text = *encodeParlorMessage(typicalInputEvent());
    for (auto _ : state) {
        std::optional<ParlorMessage> message = decodeParlorMessage(text);
        benchmark::DoNotOptimize(message);
    }
    state.SetItemsProcessed(state.iterations());
    state.SetBytesProcessed(state.iterations() * text.size());
}
BENCHMARK(BM_DecodeInputEvent);

QByteArray hugeListing()
{
    ParlorMessage message
        = ParlorMessage::outgoing(QStringLiteral("file_browse_response"), QStringLiteral("482913"));
    FileBrowserPayload listing;
    listing.requestId = QStringLiteral("3f2a9c1e-0d4b-4a57-9d7e-5b3c2a1f0e9d");
    listing.path = QStringLiteral("C:\\Cache");
    for (int i = 100'000; i > 0; --i) {
        const QString name = QStringLiteral("cached-thumbnail-%1.png").arg(i);
        listing.entries.append(
            RemoteFileEntryPayload { name, listing.path + u'\\' + name, QStringLiteral("file"), false, i });
    }
    message.fileBrowser = listing;
    return *encodeParlorMessage(message);
}

void BM_DecodeHugeListing(benchmark::State& state)
{
    const QByteArray text = hugeListing();
    for (auto _ : state) {
        std::optional<ParlorMessage> message = decodeParlorMessage(text);
        benchmark::DoNotOptimize(message);
    }
    state.SetBytesProcessed(state.iterations() * text.size());
}
BENCHMARK(BM_DecodeHugeListing)->Unit(benchmark::kMillisecond);

void BM_QtJsonParseOfHugeListing(benchmark::State& state)
{
    const QByteArray text = hugeListing();
    for (auto _ : state) {
        QJsonDocument document = QJsonDocument::fromJson(text);
        benchmark::DoNotOptimize(document);
    }
    state.SetBytesProcessed(state.iterations() * text.size());
}
BENCHMARK(BM_QtJsonParseOfHugeListing)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
