#pragma once

#include <array>
#include <cstdint>

namespace velmora::fx {

// The 8-phase interpolation of the true-peak estimate: 129 taps per phase, phase 0 the unit
// impulse at tap 64, phases 1..7 a sinc shifted by p/8 under a 64-lobe sinc window, each
// phase normalised to a DC gain of 1.
struct TruePeakTable {
    static constexpr std::size_t taps = 129;
    static constexpr std::size_t phases = 8;
    // The taps in pairs for the vector sums: pair q holds, for each phase p, taps 2q and 2q + 1
    // at lanes 2p and 2p + 1; tap 129 of the last pair is 0.
    static constexpr std::size_t pairs = (taps + 1) / 2;

    alignas(64) std::array<std::array<float, phases>, taps> rows{};  // rows[j][p]
    alignas(64) std::array<float, pairs * 16> paired{};

    // The one shared table, built on the first call (thread-safe) and read only afterwards.
    static const TruePeakTable& shared();
};

struct TruePeakResult {
    float peak_left = 0.0f;
    float peak_right = 0.0f;
    bool previous_block = false;
    bool current_block = false;
    bool next_block = false;
};

// The last 129 frames of the four limiter lanes with the largest inter-sample peak they can
// produce under any block gains up to 1. Each frame is kept as (x − x·w, y − y·w, x·w, y·w): the
// parts the gain of a sample's own block and of the following block multiply. Every frame is
// stored twice (at i and i + 129), so the window from the write index on is contiguous.
struct TruePeakDetector {
    static constexpr std::size_t window = TruePeakTable::taps;
    static constexpr std::size_t stored = 2 * window;

    const TruePeakTable* table = nullptr;
    // own-block parts left, right; next-block parts left, right
    alignas(64) std::array<std::array<float, stored>, 4> lanes{};
    std::uint64_t write_index = 0;
    std::uint64_t nonzero = 0;  // frames among the last 129 with a non-zero left or right

    static TruePeakDetector create();
    void clear();

    // Pushes (left, right, left × w, right × w); the first `split` frames of the window (1..128)
    // belong to the previous block. The sums run on the active dsp kernel tier (every tier gives
    // the same bits). Audio thread; never allocates.
    TruePeakResult push(const std::array<float, 4>& frame, std::uint32_t split);
};

}  // namespace velmora::fx
