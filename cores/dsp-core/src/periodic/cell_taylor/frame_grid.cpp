/*
 * Evaluates one frame's periodic cells over a phase range.
 */
#include "velmora/dsp/frame_grid.hpp"

#include "velmora/dsp/cell_hull.hpp"
#include "velmora/dsp/invariant.hpp"

namespace velmora::dsp {

Enclosure FrameGrid::enclosure_or(std::uint64_t frame, Enclosure phase, Enclosure fallback) const noexcept {
    // A bad index counts as a broken invariant, whereas a missing hull just yields the fallback.
    if (frame >= frames.size()) detail::stop_broken("frame grid index");
    const auto values = cell_hull::periodic(frames[frame].cells, phase.lower, phase.upper);
    return values ? *values : fallback;
}

}  // namespace velmora::dsp
