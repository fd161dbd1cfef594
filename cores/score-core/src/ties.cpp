/*
 * Pairs tie starts with stops on the same staff, first come first served, and leaves the unmatched
 * ones in both lists for the caller.
 */
#include "velmora/score/ties.hpp"

#include <algorithm>

namespace velmora::score {

void TieGroup::pair_ends(std::vector<TieEnd>& starts, std::vector<TieEnd>& stops, std::vector<TiePair>& out) {
    // Unmatched starts are compacted to the front in their order.
    std::size_t kept = 0;
    for (std::size_t i = 0; i < starts.size(); ++i) {
        const TieEnd start = starts[i];
        const auto stop = std::find_if(stops.begin(), stops.end(),
                                       [&](const TieEnd& s) { return s.staff == start.staff; });
        if (stop == stops.end()) {
            // kept never exceeds i, so no unread start is overwritten.
            starts[kept++] = start;
            continue;
        }
        out.push_back({start.measure, start.event, stop->measure, stop->event});
        // Each stop serves one start.
        stops.erase(stop);
    }
    starts.resize(kept);
}

}  // namespace velmora::score
