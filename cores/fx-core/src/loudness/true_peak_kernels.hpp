#pragma once

#include <cstdint>

namespace velmora::fx::detail {

// The six sums of one window, per lane 2p + parity (phase p, even or odd taps):
// 0 A left, 1 B left, 2 C left, 3 A right, 4 B right, 5 C right. Each lane adds its products in
// ascending tap order from 0; products stay separate from the adds. The vector paths add the
// tap-129 pad and the unused half of the pair at the split as h × 0, which changes at most the
// sign of a zero sum, never a peak or a flag.
using TruePeakSums = float[6][16];
// paired: TruePeakTable::paired; lanes: the four window lanes from the write index on (130
// readable values each); split: 1..128.
using TruePeakSumsFn = void (*)(const float* paired, const float* const* lanes, std::uint32_t split,
                                TruePeakSums& out);

void true_peak_sums_portable(const float* paired, const float* const* lanes, std::uint32_t split,
                             TruePeakSums& out);
void true_peak_sums_avx2(const float* paired, const float* const* lanes, std::uint32_t split, TruePeakSums& out);
void true_peak_sums_avx512(const float* paired, const float* const* lanes, std::uint32_t split,
                           TruePeakSums& out);

}  // namespace velmora::fx::detail
