/*
 * Passes progress to the optional callback, and stays silent once the job is cancelled.
 */
#include "velmora/demix/separation.hpp"

#include <algorithm>
#include <cmath>

namespace velmora::demix {

void SeparationOptions::report(SeparationStage stage, float fraction, std::optional<std::uint64_t> processed,
                               std::optional<std::uint64_t> total) const {
    if (!progress || cancelled()) return;
    // std::clamp would let NaN through, so a non-finite fraction becomes 0.
    const float shown = std::isfinite(fraction) ? std::clamp(fraction, 0.0f, 1.0f) : 0.0f;
    progress(SeparationProgress{processed, total, shown, stage});
}

}  // namespace velmora::demix
