#pragma once

#include <array>
#include <cstdint>

// Work counters that checked rendering accumulates: counter 0 counts moment-source reads, the
// other 32 the per-read work figures of the moment source.
namespace velmora::synth::modular {

// One moment-source read as the source reports it: one 64-bit figure, then 31 32-bit figures.
struct MomentReadRecord {
    std::uint64_t wide = 0;
    std::array<std::uint32_t, 31> figures{};
};

struct RenderStatistics {
    static constexpr std::size_t counter_count = 33;
    std::array<std::uint64_t, counter_count> counters{};
    bool saturated = false;  // set once any counter has stopped at its largest value

    // Sums counter by counter; a sum that overflows stays at the largest value and sets the flag.
    void accumulate(const RenderStatistics& other) noexcept;
    // Counts one read: counters 1-10 the first ten 32-bit figures, 11 the 64-bit figure, 12-32 the
    // remaining 21, then accumulates into `total`.
    static void from_moment_read(const MomentReadRecord& read, RenderStatistics& total) noexcept;

    friend bool operator==(const RenderStatistics&, const RenderStatistics&) = default;
};

}  // namespace velmora::synth::modular
