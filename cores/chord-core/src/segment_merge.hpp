#pragma once

#include <vector>

#include "velmora/chord/analysis.hpp"

namespace velmora::chord::detail {

// Clamps the per-frame segments to the duration, joins pieces of the same chord and turns
// chords shorter than `shortest` (after the first segment) into no chord.
std::vector<ChordSegment> merge_segments(std::vector<ChordSegment> segments, float duration, float shortest);

}  // namespace velmora::chord::detail
