#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "velmora/score/score_model.hpp"

namespace velmora::score {

// One item of the staff view: it shows one measure of the part over a span of ticks.
struct StaffViewItem {
    std::optional<std::size_t> measure;  // index into the part's measures
    std::uint64_t start_tick = 0;
    std::uint64_t end_tick = 0;
    MeasureLength length;  // in quarter notes; 0 when the item has no length
};

// A tie drawn from one note event to another.
struct TieLink {
    std::size_t start_item = 0;
    std::uint64_t start_note = 0;
    std::size_t stop_item = 0;
    std::uint64_t stop_note = 0;
    friend bool operator==(const TieLink&, const TieLink&) = default;
};

namespace staff {

// Pairs tie starts with tie stops at the same place (item, time, voice, sounding pitch) by
// `TieGroup::pair_ends`, then the one start and one stop left on different staves; a note ending
// exactly at the end of its item ties into time 0 of the next one when that item follows without
// a gap. Other ends left over link nothing.
std::vector<TieLink> collect_tie_links(const ScorePart& part, std::span<const StaffViewItem> items);

}  // namespace staff
}  // namespace velmora::score
