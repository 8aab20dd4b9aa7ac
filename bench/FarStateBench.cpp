// What the far side can make the model keep, message by message: drawing strokes begun (and a
// point for a stroke each time), chat lines; 10,000 and 100,000 of them (the argument). Each run
// times the second 1,000 (the first warm the caches and the allocator) and the last 1,000
// messages of the same model, in the main thread's CPU time (steadier than the wall clock on a
// busy machine); "late/early" is their ratio, near 1 when the cost of a message does not grow
// with what came before.
#include "model/ChatController.h"
#include "model/DrawingController.h"
#include "model/HeadlessModel.h"
#include "protocol/ClipboardPayload.h"

#include <benchmark/benchmark.h>

#include <QCoreApplication>

#include <ctime>
#include <functional>

namespace
{

constexpr int window = 1'000;

using BenchModel = parlor::test::HeadlessModel;

double threadCpuSeconds()
{
    timespec now {};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return double(now.tv_sec) + double(now.tv_nsec) / 1e9;
}

// Runs `apply` for messages 0 .. range(0)-1 on a fresh model, timing the first and last
// windows; reports both and their ratio.
void timeFirstAndLast(benchmark::State& state, const std::function<void(BenchModel&, int)>& apply)
{
    double early = 0;
    double late = 0;
    const int messageCount = int(state.range(0));
    for (auto _ : state) {
        BenchModel bench;
        double spent = 0;
        for (int i = 0; i < messageCount; ++i) {
            const bool isEarly = i >= window && i < 2 * window;
            const bool isLate = i >= messageCount - window;
            const double start = isEarly || isLate ? threadCpuSeconds() : 0;
            apply(bench, i);
            if (!isEarly && !isLate)
                continue;
            const double seconds = threadCpuSeconds() - start;
            spent += seconds;
            (isEarly ? early : late) += seconds;
        }
        state.SetIterationTime(spent);
        QCoreApplication::processEvents();
    }
    const double runs = double(state.iterations());
    state.counters["early_us_per_msg"] = early / runs / window * 1e6;
    state.counters["late_us_per_msg"] = late / runs / window * 1e6;
    state.counters["late/early"] = early > 0 ? late / early : 0;
}

parlor::DrawingPayload drawing(const QString& action, const QString& stroke)
{
    parlor::DrawingPayload payload;
    payload.messageId = parlor::ViewerModel::newRequestId();
    payload.strokeId = stroke;
    payload.action = action;
    payload.tool = QStringLiteral("pen");
    payload.authorId = QStringLiteral("client:PC");
    payload.x = 0.5;
    payload.y = 0.5;
    payload.thickness = 3;
    return payload;
}

void BM_DrawingBegins(benchmark::State& state)
{
    timeFirstAndLast(state, [](BenchModel& bench, int i) {
        bench.model().drawing()->applyRemoteDrawing(
            drawing(QStringLiteral("begin"), QStringLiteral("s%1").arg(i)));
    });
}

// A begin, then a point for the stroke begun half the strokes ago: the look-up of a stroke by id.
void BM_DrawingBeginsAndPoints(benchmark::State& state)
{
    timeFirstAndLast(state, [](BenchModel& bench, int i) {
        parlor::DrawingController& controller = *bench.model().drawing();
        controller.applyRemoteDrawing(drawing(QStringLiteral("begin"), QStringLiteral("s%1").arg(i)));
        parlor::DrawingPayload point = drawing(QStringLiteral("append"), QStringLiteral("s%1").arg(i / 2));
        point.x = 0.25;
        controller.applyRemoteDrawing(point);
    });
}

void BM_ChatLines(benchmark::State& state)
{
    timeFirstAndLast(state, [](BenchModel& bench, int i) {
        parlor::ClipboardPayload line;
        line.action = QStringLiteral("session_chat");
        line.kind = QStringLiteral("client");
        line.changeId = QStringLiteral("r%1").arg(i);
        line.text = QStringLiteral("line %1").arg(i);
        line.displayName = QStringLiteral("Ann");
        bench.model().handleClipboardPayload(line);
    });
}

BENCHMARK(BM_DrawingBegins)
    ->Arg(10'000)
    ->Arg(100'000)
    ->UseManualTime()
    ->Iterations(5)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DrawingBeginsAndPoints)
    ->Arg(10'000)
    ->Arg(100'000)
    ->UseManualTime()
    ->Iterations(5)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ChatLines)
    ->Arg(10'000)
    ->Arg(100'000)
    ->UseManualTime()
    ->Iterations(5)
    ->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication application(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
