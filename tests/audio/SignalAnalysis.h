#pragma once

#include <QtGlobal>

#include <algorithm>
#include <cmath>
#include <numbers>
#include <vector>

namespace parlor::signal
{

inline std::vector<float> tone(
    double frequency, double seconds, double amplitude = 0.5, int rate = 48000, qint64 startSample = 0)
{
    std::vector<float> samples(size_t(seconds * rate));
    for (size_t i = 0; i < samples.size(); ++i)
        samples[i] = float(
            amplitude * std::sin(2 * std::numbers::pi * frequency * double(qint64(i) + startSample) / rate));
    return samples;
}

// One channel of interleaved samples.
inline std::vector<float> channel(const std::vector<float>& interleaved, int channels, int index)
{
    std::vector<float> out;
    out.reserve(interleaved.size() / size_t(channels));
    for (size_t i = size_t(index); i < interleaved.size(); i += size_t(channels))
        out.push_back(interleaved[i]);
    return out;
}

inline double rms(const std::vector<float>& samples, size_t from = 0, size_t to = size_t(-1))
{
    to = std::min(to, samples.size());
    if (to <= from)
        return 0;
    double sum = 0;
    for (size_t i = from; i < to; ++i)
        sum += double(samples[i]) * samples[i];
    return std::sqrt(sum / double(to - from));
}

// The RMS of the sound as played: the median over 20 ms blocks, so that a gap where a starved
// sound server ran dry (silence, not a wrong level) does not lower it while under half the range.
inline double playedRms(const std::vector<float>& samples, size_t from, size_t to, int rate = 48000)
{
    const size_t block = size_t(rate / 50);
    std::vector<double> levels;
    for (size_t start = from; start + block <= std::min(to, samples.size()); start += block)
        levels.push_back(rms(samples, start, start + block));
    if (levels.empty())
        return 0;
    std::nth_element(levels.begin(), levels.begin() + qsizetype(levels.size() / 2), levels.end());
    return levels[levels.size() / 2];
}

inline double decibels(double ratio)
{
    return 20 * std::log10(ratio);
}

// The frequency of a tone, from the mean spacing of its rising zero crossings (interpolated
// between samples); 0 when there are fewer than three. Spacings far from the median (a dropout
// of the player, a click) are left out: they say nothing of the pitch, and the level and the
// sequence checks see dropouts.
inline double frequency(const std::vector<float>& samples, size_t from, size_t to, int rate = 48000)
{
    to = std::min(to, samples.size());
    std::vector<double> crossings;
    for (size_t i = from + 1; i < to; ++i) {
        if (samples[i - 1] < 0 && samples[i] >= 0)
            crossings.push_back(double(i - 1) + samples[i - 1] / (samples[i - 1] - samples[i]));
    }
    if (crossings.size() < 3)
        return 0;
    std::vector<double> spacings;
    for (size_t i = 1; i < crossings.size(); ++i)
        spacings.push_back(crossings[i] - crossings[i - 1]);
    std::vector<double> sorted = spacings;
    std::nth_element(sorted.begin(), sorted.begin() + qsizetype(sorted.size() / 2), sorted.end());
    const double median = sorted[sorted.size() / 2];
    double sum = 0;
    int kept = 0;
    for (double spacing : spacings) {
        if (std::fabs(spacing - median) < 0.1 * median) {
            sum += spacing;
            ++kept;
        }
    }
    return kept > spacings.size() / 2 ? rate * kept / sum : 0;
}

// The amplitude of the sine of `frequency` in a block (Goertzel).
inline double toneLevel(
    const std::vector<float>& samples, size_t from, size_t count, double frequency, int rate = 48000)
{
    if (from + count > samples.size())
        return 0;
    const double w = 2 * std::numbers::pi * frequency / rate;
    const double coefficient = 2 * std::cos(w);
    double s1 = 0, s2 = 0;
    for (size_t i = 0; i < count; ++i) {
        const double s = samples[from + i] + coefficient * s1 - s2;
        s2 = s1;
        s1 = s;
    }
    const double power = s1 * s1 + s2 * s2 - coefficient * s1 * s2;
    return std::sqrt(2 * power) / double(count) / std::sqrt(2.0) * 2;
}

// The first sample from which `frequency` is present (10 ms blocks) at `level` RMS or more;
// -1 when never.
inline qint64 onset(
    const std::vector<float>& samples, double frequency, double level, size_t from = 0, int rate = 48000)
{
    const size_t block = size_t(rate / 100);
    for (size_t at = from; at + block <= samples.size(); at += block / 2) {
        if (toneLevel(samples, at, block, frequency, rate) >= level)
            return qint64(at);
    }
    return -1;
}

// The first sample whose magnitude reaches `level`; -1 when none.
inline qint64 firstAbove(const std::vector<float>& samples, float level, size_t from = 0)
{
    for (size_t i = from; i < samples.size(); ++i) {
        if (std::fabs(samples[i]) >= level)
            return qint64(i);
    }
    return -1;
}

} // namespace parlor::signal
