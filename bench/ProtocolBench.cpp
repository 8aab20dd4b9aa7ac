// Encoding and decoding of a typical "input_event" (a mouse move as the viewer sends it), the most
// frequent message of a session. Items per second = messages per second.
#include "protocol/MessageType.h"
#include "protocol/ParlorMessageCoding.h"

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

} // namespace

BENCHMARK_MAIN();
