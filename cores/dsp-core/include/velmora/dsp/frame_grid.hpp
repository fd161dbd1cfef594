#pragma once

#include <cstdint>
#include <span>

#include "velmora/dsp/affine_moments.hpp"
#include "velmora/dsp/enclosure.hpp"

namespace velmora::dsp {

// The cells of one period of a frame's waveform.
struct PeriodicFrame {
    std::span<const AffineMomentCell> cells;
};

// The frames of a periodic table, read as value ranges over phase intervals.
struct FrameGrid {
    std::span<const PeriodicFrame> frames;

    // Frame i's values over the phases, or the fallback where the frame enclosure has no answer
    // (two period boundaries crossed, more than four cells, a bound not finite). An index beyond
    // the grid stops the program.
    Enclosure enclosure_or(std::uint64_t frame, Enclosure phase, Enclosure fallback) const noexcept;
};

}  // namespace velmora::dsp
