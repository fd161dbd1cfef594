#pragma once

#include <cstdint>
#include <limits>

namespace velmora::score {

// Positions and durations of the written score are 32-bit counts of divisions. Sums saturate
// instead of wrapping.

// End of a timed item: start + duration, at most 4294967295.
constexpr std::uint32_t end_position(std::uint32_t start, std::uint32_t duration) {
    const std::uint64_t end = std::uint64_t{start} + duration;
    return end > std::numeric_limits<std::uint32_t>::max() ? std::numeric_limits<std::uint32_t>::max()
                                                           : static_cast<std::uint32_t>(end);
}

// position + offset, kept within 0..4294967295.
constexpr std::uint32_t offset_position(std::uint32_t position, std::int32_t offset) {
    const std::int64_t moved = std::int64_t{position} + offset;
    if (moved < 0) return 0;
    if (moved > std::int64_t{std::numeric_limits<std::uint32_t>::max()}) {
        return std::numeric_limits<std::uint32_t>::max();
    }
    return static_cast<std::uint32_t>(moved);
}

}  // namespace velmora::score
