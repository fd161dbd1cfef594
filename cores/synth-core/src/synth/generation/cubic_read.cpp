/*
 * Reads a sample table at a fractional position with a four-point cubic. Neighbours beyond either
 * end repeat the end sample, so positions outside the table need no special case, but the table
 * must not be empty.
 */
#include "velmora/synth/generation/cubic_read.hpp"

#include <cmath>
#include <cstdint>
#include <limits>

#include "velmora/synth/support/fatal.hpp"
#include "velmora/synth/support/saturate.hpp"

namespace velmora::synth {

namespace {

std::size_t clamped_index(std::int64_t base, std::int64_t step, std::size_t n) noexcept {
    std::int64_t index = 0;
    // A saturated base near the integer limits could overflow here, so the sum is pinned to the
    // side it was heading for.
    if (__builtin_add_overflow(base, step, &index)) {
        index = step < 0 ? std::numeric_limits<std::int64_t>::min() : std::numeric_limits<std::int64_t>::max();
    }
    if (index <= 0) return 0;
    const auto unsigned_index = static_cast<std::uint64_t>(index);
    return unsigned_index >= n ? n - 1 : static_cast<std::size_t>(unsigned_index);
}

}  // namespace

float interpolate_table_cubic(std::span<const float> table, double position) noexcept {
    const std::size_t n = table.size();
    if (n == 0) fatal("cubic read of an empty sample table");
    const double whole = std::floor(position);
    const auto i = saturate_cast<std::int64_t>(whole);
    const auto t = static_cast<float>(position - whole);
    const float p0 = table[clamped_index(i, -1, n)];
    const float p1 = table[clamped_index(i, 0, n)];
    const float p2 = table[clamped_index(i, 1, n)];
    const float p3 = table[clamped_index(i, 2, n)];
    // The curve passes through p1 at t = 0 and p2 at t = 1, with slope (p2 - p0) / 2 at p1.
    // Position -0.25 gives i = -1 and t = 0.75, with indices clamped to 0, 0, 0 and 1.
    const float c3 = 1.5f * p1 - 0.5f * p0 - 1.5f * p2 + 0.5f * p3;
    const float c2 = 2.0f * p2 - 2.5f * p1 + p0 - 0.5f * p3;
    const float c1 = 0.5f * p2 - 0.5f * p0;
    return ((c3 * t + c2) * t + c1) * t + p1;
}

}  // namespace velmora::synth
