#pragma once

// A measured side set against its baseline, repetition by repetition: each pair runs both sides
// back to back, the first side alternating from pair to pair, so that a change of machine load
// lands on both halves of a pair instead of on all of one side's repetitions. The figures are the
// min/median/max of the per-pair ratios, taken side by side with those of each side's own times.

#include <time.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <string>
#include <vector>

namespace parlor::bench
{

// Seconds of CPU that every thread of this process has used so far. The scheduler's own count:
// getrusage may advance only by whole clock ticks, coarser than a short side of a pair.
inline double processCpuSeconds()
{
    timespec now {};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return double(now.tv_sec) + double(now.tv_nsec) / 1e9;
}

struct Spread {
    double min = 0;
    double median = 0;
    double max = 0;
};

inline Spread spreadOf(std::vector<double> values)
{
    if (values.empty())
        return {};
    std::sort(values.begin(), values.end());
    const size_t n = values.size();
    const double median = n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
    return { values.front(), median, values.back() };
}

// One side's cost in one repetition.
struct Cost {
    double wallSeconds = 0;
    double cpuSeconds = 0;
};

// Runs `body` once and measures it.
inline Cost measure(const std::function<void()>& body)
{
    const double cpu = processCpuSeconds();
    const auto start = std::chrono::steady_clock::now();
    body();
    return { std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count(),
        processCpuSeconds() - cpu };
}

struct Pairs {
    std::vector<Cost> measured;
    std::vector<Cost> baseline;

    // measured / baseline of each pair, by wall or by CPU time.
    std::vector<double> ratios(bool cpu) const
    {
        std::vector<double> out;
        for (size_t i = 0; i < measured.size(); ++i) {
            const double m = cpu ? measured[i].cpuSeconds : measured[i].wallSeconds;
            const double b = cpu ? baseline[i].cpuSeconds : baseline[i].wallSeconds;
            out.push_back(b > 0 ? m / b : 0);
        }
        return out;
    }
    std::vector<double> measuredSeconds(bool cpu) const { return seconds(measured, cpu); }
    std::vector<double> baselineSeconds(bool cpu) const { return seconds(baseline, cpu); }

private:
    static std::vector<double> seconds(const std::vector<Cost>& costs, bool cpu)
    {
        std::vector<double> out;
        for (const Cost& cost : costs)
            out.push_back(cpu ? cost.cpuSeconds : cost.wallSeconds);
        return out;
    }
};

// `repetitions` pairs of (measured, baseline), the baseline first in even pairs. `prepare` runs
// before each pair, outside both measurements: the input both sides of that pair take.
inline Pairs runPairs(int repetitions, const std::function<void()>& prepare,
    const std::function<void()>& measuredSide, const std::function<void()>& baselineSide)
{
    Pairs pairs;
    for (int i = 0; i < repetitions; ++i) {
        if (prepare)
            prepare();
        if (i % 2 == 0) {
            pairs.baseline.push_back(measure(baselineSide));
            pairs.measured.push_back(measure(measuredSide));
        } else {
            pairs.measured.push_back(measure(measuredSide));
            pairs.baseline.push_back(measure(baselineSide));
        }
    }
    return pairs;
}

inline Pairs runPairs(
    int repetitions, const std::function<void()>& measuredSide, const std::function<void()>& baselineSide)
{
    return runPairs(repetitions, {}, measuredSide, baselineSide);
}

// Counters of a benchmark (benchmark::State) that ran its pairs inside one iteration: the
// min/median/max of the per-pair ratios (measured over baseline) by CPU time (cpu_ratio_*, the
// steadier figure on a shared machine) and by wall time (wall_ratio_*), and each side's median
// milliseconds of both.
template <class State> void reportPairs(State& state, const Pairs& pairs)
{
    for (const bool cpu : { true, false }) {
        const std::string prefix = cpu ? "cpu_" : "wall_";
        const Spread ratio = spreadOf(pairs.ratios(cpu));
        state.counters[prefix + "ratio_min"] = ratio.min;
        state.counters[prefix + "ratio_median"] = ratio.median;
        state.counters[prefix + "ratio_max"] = ratio.max;
        state.counters[prefix + "measured_ms_median"] = spreadOf(pairs.measuredSeconds(cpu)).median * 1e3;
        state.counters[prefix + "baseline_ms_median"] = spreadOf(pairs.baselineSeconds(cpu)).median * 1e3;
    }
    state.counters["pairs"] = double(pairs.measured.size());
}

} // namespace parlor::bench
