#include "video/PlaneScaler.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#define PARLORVINE_PLANE_SCALER_AVX2 1
#endif

namespace parlor
{

namespace
{

constexpr int rowPadding = 32; // the repeated last pixel, and the 16-byte reads past it

uint8_t blend(uint8_t first, uint8_t second, uint32_t weights)
{
    return uint8_t((first * (weights & 0xffff) + second * (weights >> 16) + 128) >> 8);
}

#ifdef PARLORVINE_PLANE_SCALER_AVX2

__attribute__((target("avx2"))) void blendRows(
    const uint8_t* first, const uint8_t* second, uint32_t weights, uint8_t* out, int width)
{
    const __m256i zero = _mm256_setzero_si256();
    const __m256i w0 = _mm256_set1_epi16(short(weights & 0xffff));
    const __m256i w1 = _mm256_set1_epi16(short(weights >> 16));
    const __m256i half = _mm256_set1_epi16(128);
    int x = 0;
    for (; x + 32 <= width; x += 32) {
        const __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(first + x));
        const __m256i b = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(second + x));
        // Sums stay below 2^16 (255 * 256 + 128): unsigned 16-bit lanes hold them.
        const __m256i low = _mm256_srli_epi16(
            _mm256_add_epi16(_mm256_add_epi16(_mm256_mullo_epi16(_mm256_unpacklo_epi8(a, zero), w0),
                                 _mm256_mullo_epi16(_mm256_unpacklo_epi8(b, zero), w1)),
                half),
            8);
        const __m256i high = _mm256_srli_epi16(
            _mm256_add_epi16(_mm256_add_epi16(_mm256_mullo_epi16(_mm256_unpackhi_epi8(a, zero), w0),
                                 _mm256_mullo_epi16(_mm256_unpackhi_epi8(b, zero), w1)),
                half),
            8);
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + x), _mm256_packus_epi16(low, high));
    }
    for (; x < width; ++x)
        out[x] = blend(first[x], second[x], weights);
}

// Eight outputs at a time from the 16 bytes at their first one's first tap: with at most two
// inputs an output, the eighth's second tap is at most 15 bytes on. `row` holds at least 16
// readable bytes from every index on.
__attribute__((target("avx2"))) void blendColumns(const uint8_t* row, const int32_t* index,
    const uint32_t* weights, const uint8_t* shuffles, uint8_t* out, int width)
{
    const __m256i half = _mm256_set1_epi32(128);
    int x = 0;
    for (; x + 16 <= width; x += 16) {
        __m256i sums[2];
        for (int part = 0; part < 2; ++part) {
            const int at = x + 8 * part;
            // Both 128-bit halves hold the same 16 inputs; the mask spreads each output's two taps
            // into 16-bit halves of its 32-bit lane, for one multiply-add with its weights.
            const __m256i inputs = _mm256_broadcastsi128_si256(
                _mm_loadu_si128(reinterpret_cast<const __m128i*>(row + index[at])));
            const __m256i mask = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(shuffles + 4 * at));
            const __m256i pairs = _mm256_shuffle_epi8(inputs, mask);
            const __m256i w = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(weights + at));
            sums[part] = _mm256_srli_epi32(_mm256_add_epi32(_mm256_madd_epi16(pairs, w), half), 8);
        }
        // packs works within 128-bit halves: put the eight of each part back together.
        const __m256i words = _mm256_permute4x64_epi64(_mm256_packs_epi32(sums[0], sums[1]), 0xd8);
        const __m128i bytes
            = _mm_packus_epi16(_mm256_castsi256_si128(words), _mm256_extracti128_si256(words, 1));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + x), bytes);
    }
    for (; x < width; ++x)
        out[x] = blend(row[index[x]], row[index[x] + 1], weights[x]);
}

#endif

} // namespace

bool PlaneScaler::available()
{
#ifdef PARLORVINE_PLANE_SCALER_AVX2
    static const bool avx2 = __builtin_cpu_supports("avx2");
    return avx2;
#else
    return false;
#endif
}

bool PlaneScaler::handles(int fromWidth, int fromHeight, int toWidth, int toHeight)
{
    const auto within = [](int from, int to) { return to > 0 && to <= from && 2 * int64_t(to) >= from; };
    return available() && within(fromWidth, toWidth) && within(fromHeight, toHeight);
}

void PlaneScaler::build(Axis& axis, int from, int to)
{
    if (axis.from == from && axis.to == to)
        return;
    axis.from = from;
    axis.to = to;
    axis.index.resize(size_t(to));
    axis.weights.resize(size_t(to));
    for (int i = 0; i < to; ++i) {
        // The centre of output pixel i, in the input's pixels.
        const double at = std::max(0.0, (i + 0.5) * from / to - 0.5);
        int first = int(at);
        int second = int(std::lround((at - first) * 256));
        if (first >= from - 1) {
            first = from - 1; // the second tap reads the repeated last pixel, with no weight
            second = 0;
        }
        axis.index[size_t(i)] = first;
        axis.weights[size_t(i)] = uint32_t(256 - second) | uint32_t(second) << 16;
    }
    // Per output, where its taps are among the 16 inputs its group of eight loads.
    axis.shuffles.assign(size_t(to) * 4, 0x80);
    axis.spansFit = true;
    for (int i = 0; i < to; ++i) {
        const int offset = axis.index[size_t(i)] - axis.index[size_t(i / 8 * 8)];
        axis.spansFit = axis.spansFit && offset + 1 < 16;
        axis.shuffles[size_t(i) * 4] = uint8_t(offset);
        axis.shuffles[size_t(i) * 4 + 2] = uint8_t(offset + 1);
    }
}

bool PlaneScaler::scale(const uint8_t* from, int fromStride, int fromWidth, int fromHeight, uint8_t* to,
    int toStride, int toWidth, int toHeight)
{
#ifdef PARLORVINE_PLANE_SCALER_AVX2
    if (!handles(fromWidth, fromHeight, toWidth, toHeight))
        return false;
    build(m_columns, fromWidth, toWidth);
    build(m_rows, fromHeight, toHeight);
    if (!m_columns.spansFit)
        return false;
    m_row.resize(size_t(fromWidth) + rowPadding);
    for (int y = 0; y < toHeight; ++y) {
        const int first = m_rows.index[size_t(y)];
        const int second = std::min(first + 1, fromHeight - 1);
        blendRows(from + int64_t(first) * fromStride, from + int64_t(second) * fromStride,
            m_rows.weights[size_t(y)], m_row.data(), fromWidth);
        std::memset(m_row.data() + fromWidth, m_row[size_t(fromWidth) - 1], rowPadding);
        blendColumns(m_row.data(), m_columns.index.data(), m_columns.weights.data(),
            m_columns.shuffles.data(), to + int64_t(y) * toStride, toWidth);
    }
    return true;
#else
    (void)from, (void)fromStride, (void)fromWidth, (void)fromHeight, (void)to, (void)toStride, (void)toWidth,
        (void)toHeight;
    return false;
#endif
}

} // namespace parlor
