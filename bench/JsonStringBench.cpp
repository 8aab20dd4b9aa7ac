// The JSON writer's string path on the text that dominates sealing a file chunk: the standard
// Base64 of a 384 KiB chunk of random bytes (one "/" in 64 characters, each written "\/"),
// against the raw limit of the same pass, Qt's vectorised narrowing of the same UTF-16 text to
// bytes. Each iteration times both on the same text, into a fresh array each, as the seal does;
// "ratio" is the writer's time over the raw time, min/median/max over the repetitions.
#include "protocol/JsonText.h"

#include <QByteArray>
#include <QString>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <random>
#include <vector>

namespace
{

constexpr qsizetype chunkBytes = 384 * 1024;

const QString& chunkBase64()
{
    static const QString text = [] {
        std::mt19937 random(7);
        QByteArray bytes(chunkBytes, Qt::Uninitialized);
        for (char& b : bytes)
            b = char(random());
        return QString::fromLatin1(bytes.toBase64());
    }();
    return text;
}

void BM_JsonStringOfBase64ChunkAgainstRawNarrowing(benchmark::State& state)
{
    using Clock = std::chrono::steady_clock;
    const QString& text = chunkBase64();
    double writerSeconds = 0, rawSeconds = 0;
    for (auto _ : state) {
        const auto rawStart = Clock::now();
        QByteArray raw = QStringView(text).toLatin1();
        benchmark::DoNotOptimize(raw.data());
        const auto writerStart = Clock::now();
        QByteArray written;
        parlor::json::appendString(written, text);
        benchmark::DoNotOptimize(written.data());
        const auto writerEnd = Clock::now();
        rawSeconds += std::chrono::duration<double>(writerStart - rawStart).count();
        writerSeconds += std::chrono::duration<double>(writerEnd - writerStart).count();
    }
    state.counters["writerUs"] = writerSeconds / double(state.iterations()) * 1e6;
    state.counters["rawUs"] = rawSeconds / double(state.iterations()) * 1e6;
    state.counters["ratio"] = writerSeconds / rawSeconds;
    state.SetBytesProcessed(state.iterations() * text.size());
}

double statistic(std::vector<double> values, bool largest)
{
    return largest ? *std::max_element(values.begin(), values.end())
                   : *std::min_element(values.begin(), values.end());
}

} // namespace

BENCHMARK(BM_JsonStringOfBase64ChunkAgainstRawNarrowing)
    ->Iterations(500)
    ->Repetitions(10)
    ->ComputeStatistics("min", [](const std::vector<double>& v) { return statistic(v, false); })
    ->ComputeStatistics("max", [](const std::vector<double>& v) { return statistic(v, true); })
    ->ReportAggregatesOnly(true)
    ->Unit(benchmark::kMicrosecond);

BENCHMARK_MAIN();
