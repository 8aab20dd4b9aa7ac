#pragma once

#include <cstdint>
#include <vector>

namespace parlor
{

// Two-tap bilinear resampling of 8-bit planes (a picture's Y, U and V) to a smaller size, with
// AVX2: libswscale's own downscaling of planes has no vector code on x86 and cost four times the
// conversion to BGRA that follows it. Rows are blended first, then columns; sample positions are
// pixel centres, edges repeat the outer pixels. Only where it is as good as what it replaces:
// scales from one half up to one (narrower filters would skip pixels below a half), and a CPU
// with AVX2 (`available`); otherwise the caller keeps libswscale.
class PlaneScaler
{
public:
    static bool available();
    // True when `available` and each side goes from `from` to `to` within [from / 2, from].
    static bool handles(int fromWidth, int fromHeight, int toWidth, int toHeight);

    // Writes `to` (toWidth x toHeight, rows `toStride` apart) from `from`; false, with nothing
    // written, for what `handles` refuses. The tables are rebuilt when the sizes change.
    bool scale(const uint8_t* from, int fromStride, int fromWidth, int fromHeight, uint8_t* to, int toStride,
        int toWidth, int toHeight);

private:
    struct Axis {
        int from = 0, to = 0;
        std::vector<int32_t> index; // the first tap's position
        std::vector<uint32_t> weights; // 16-bit pairs: the first tap's weight, then the second's (of 256)
        std::vector<uint8_t> shuffles; // 4 an output: its taps' places among its group's 16 inputs
        bool spansFit = false; // every group of eight outputs reads within its 16 inputs
    };
    static void build(Axis& axis, int from, int to);

    Axis m_columns;
    Axis m_rows;
    std::vector<uint8_t> m_row; // one row blended from two, with its last pixel repeated after it
};

} // namespace parlor
