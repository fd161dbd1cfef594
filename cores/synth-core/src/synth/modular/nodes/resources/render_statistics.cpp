/*
 * Adds up render counters so that an overflow sticks at the maximum and is flagged, not wrapped.
 */
#include "velmora/synth/modular/nodes/render_statistics.hpp"

#include <limits>

namespace velmora::synth::modular {

void RenderStatistics::accumulate(const RenderStatistics& other) noexcept {
    for (std::size_t i = 0; i < counter_count; ++i) {
        if (__builtin_add_overflow(counters[i], other.counters[i], &counters[i])) {
            counters[i] = std::numeric_limits<std::uint64_t>::max();
            saturated = true;
        }
    }
    // Saturation in either operand marks the sum, even if no counter overflowed here.
    saturated = saturated || other.saturated;
}

void RenderStatistics::from_moment_read(const MomentReadRecord& read, RenderStatistics& total) noexcept {
    RenderStatistics one;
    one.counters[0] = 1;
    // Counter 0 counts the read itself, and the wide figure sits at 11 between the others. Figure
    // 9 therefore lands in counter 10, while figure 10 lands in counter 12.
    for (std::size_t i = 0; i < 10; ++i) one.counters[1 + i] = read.figures[i];
    one.counters[11] = read.wide;
    for (std::size_t i = 10; i < read.figures.size(); ++i) one.counters[2 + i] = read.figures[i];
    total.accumulate(one);
}

}  // namespace velmora::synth::modular
