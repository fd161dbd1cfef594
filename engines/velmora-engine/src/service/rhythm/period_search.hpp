#pragma once

#include <cstddef>
#include <span>

namespace velmora::rhythm {

struct TempoCandidate {
    double period = 0.0;  // seconds
    double score = 0.0;   // 0..1: how well the onsets line up with the period
    double phase = 0.0;   // seconds: where the grid of the period falls
};

// The phase coherence of onsets 0, stride, 2·stride, ... (seconds) with period `period`.
TempoCandidate score_period(std::span<const double> onsets, std::size_t stride, double period);

// The best of the periods centre + k·step for k = -count..count, visited upward; a later
// candidate with an equal score (in the total order of doubles) wins.
TempoCandidate search_period(std::span<const double> onsets, std::size_t stride, double centre, double step,
                             int count);

}  // namespace velmora::rhythm
