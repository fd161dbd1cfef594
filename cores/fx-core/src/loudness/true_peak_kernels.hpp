#pragma once

#include <cstdint>

#include "velmora/fx/loudness/true_peak.hpp"

namespace velmora::fx::detail {

// The peaks and flags of one window. Every path runs the same sums: per channel and quantity
// (A, B, C) one accumulator lane per phase p and tap parity (lane 2p + parity), adding tap
// pairs q = 0..64 in order, one product then one add per lane. A pair wholly below the split
// adds own-block parts to A and next-block parts to B; a pair at or above it adds own-block
// parts to B and next-block parts to C; the pair that straddles an odd split adds to all three,
// with 0 in the lane of the tap that does not belong (as does tap 129, the pad of the last
// pair). Then per phase: part = even lane + odd lane; bound = (|A| + |B|) + |C|; the peak is the
// largest bound (at least 0) and a flag is set when any part of either channel is non-zero.
//
// paired: TruePeakTable::paired; lanes: the four window lanes from the write index on (130
// readable values each); split: 1..128.
TruePeakResult true_peak_portable(const float* paired, const float* const* lanes, std::uint32_t split);
TruePeakResult true_peak_avx2(const float* paired, const float* const* lanes, std::uint32_t split);
TruePeakResult true_peak_avx512(const float* paired, const float* const* lanes, std::uint32_t split);

}  // namespace velmora::fx::detail
