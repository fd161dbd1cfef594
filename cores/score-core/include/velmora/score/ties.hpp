#pragma once

#include <cstdint>
#include <vector>

namespace velmora::score {

// One end of a tie as the staff view's tie builder gathers it.
struct TieEnd {
    std::uint64_t measure = 0;  // measure index
    std::uint64_t event = 0;    // event identifier of the note
    std::uint8_t staff = 0;     // counted from 1
    friend bool operator==(const TieEnd&, const TieEnd&) = default;
};

struct TiePair {
    std::uint64_t start_measure = 0;
    std::uint64_t start_event = 0;
    std::uint64_t stop_measure = 0;
    std::uint64_t stop_event = 0;
    friend bool operator==(const TiePair&, const TiePair&) = default;
};

// Tie starts and stops found at one place of the score (same measure and position, voice and
// sounding pitch).
struct TieGroup {
    // Pairs each start with the first remaining stop on its staff, in order, appending to
    // `out`. Afterwards `starts` and `stops` hold only the unmatched ends, in their order.
    static void pair_ends(std::vector<TieEnd>& starts, std::vector<TieEnd>& stops, std::vector<TiePair>& out);
};

}  // namespace velmora::score
