/*
 * Argument checks shared by the kernels, ending in fatal before an index can leave its window.
 */
#pragma once

#include "velmora/synth/phase_reconstruction/source_kernels.hpp"
#include "velmora/synth/support/fatal.hpp"

namespace velmora::synth::phase_reconstruction::detail {

// The last output, width - 1, reads odd samples up to width + 30.
inline void check_block(const HalfbandWindow& w, std::size_t width) noexcept {
    if (w.odd.size() < width + 31 || w.centres.size() < width) fatal("halfband window too short for its block");
}

inline void check_channel(unsigned channel) noexcept {
    if (channel > 2) fatal("basis expansion channel beyond 2");
}

}  // namespace velmora::synth::phase_reconstruction::detail
