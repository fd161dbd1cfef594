/*
 * Works out how far a rest must move vertically, in whole steps, to stop meeting the ink of other
 * voices. Boxes are gathered first through add(), which orders them by left edge and tracks the
 * widest. offset() then scans the boxes that can reach the rest, merges the offsets they block and
 * steps out of them.
 */
#include "velmora/score/rest_clearance.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <utility>
#include <vector>

namespace velmora::score {

int rest_side(std::optional<std::uint16_t> stems_up_voice, std::uint16_t voice, bool voice_has_notes) {
    if (!stems_up_voice) return 1;
    // With stems-up voice 2, voice 2 itself and a noteless voice 1 give -1, while voice 3 gives 1.
    return voice == *stems_up_voice || (!voice_has_notes && voice < *stems_up_voice) ? -1 : 1;
}

void RestClearance::add(const InkBox& box) {
    if (!(box.left <= box.right) || !(box.top <= box.bottom)) return;  // empty or not a number
    const auto [it, inserted] = boxes_.try_emplace(Key{box.left, box.top, box.right, box.bottom, box.rest},
                                                   Holders{box.voice, false});
    // The first voice stays recorded; the flag makes offset() count the box even for that voice's
    // own rests.
    if (!inserted && it->second.voice != box.voice) it->second.shared = true;
    widest_ = std::max(widest_, box.right - box.left);
}

float RestClearance::offset(const InkBox& rest, float step) const {
    if (!std::isfinite(step) || step == 0.0f) return 0.0f;
    // The vertical offsets at which the rest meets a box: open intervals (lo, hi).
    constexpr float lowest = -std::numeric_limits<float>::infinity();
    std::vector<std::pair<float, float>> met;
    // A box ends at most widest_ right of its left edge, so whatever sorts before this key ends
    // left of the rest.
    for (auto it = boxes_.lower_bound(Key{rest.left - widest_, lowest, lowest, lowest, false});
         it != boxes_.end() && std::get<0>(it->first) < rest.right; ++it) {
        const auto& [left, top, right, bottom, is_rest] = it->first;
        if (!(rest.left < right)) continue;
        if (!it->second.shared && it->second.voice == rest.voice) continue;
        const bool same_glyph = is_rest && rest.rest && left == rest.left && top == rest.top && right == rest.right &&
                                bottom == rest.bottom;
        if (same_glyph) continue;
        met.push_back({top - gap_ - rest.bottom, bottom + gap_ - rest.top});
    }
    if (met.empty()) return 0.0f;
    std::sort(met.begin(), met.end());
    std::vector<std::pair<float, float>> merged;
    for (const auto& m : met) {
        // Touching intervals stay apart: between (0, 2) and (2, 4) the offset 2 is free.
        if (!merged.empty() && m.first < merged.back().second) {
            merged.back().second = std::max(merged.back().second, m.second);
        } else {
            merged.push_back(m);
        }
    }
    // Jump from one met interval to just past it, whole steps at a time.
    double k = 0.0;
    for (;;) {
        const float dy = static_cast<float>(k * step);
        const auto after = std::upper_bound(merged.begin(), merged.end(), dy,
                                            [](float y, const std::pair<float, float>& m) { return y <= m.first; });
        if (after == merged.begin() || !(dy < std::prev(after)->second)) return dy;
        const auto& hit = *std::prev(after);
        const double needed = step < 0.0f ? hit.first / step : hit.second / step;
        // With step 2 and hit (-3, 5), needed is 2.5, so k becomes 3 and dy 6. The k + 1 keeps the
        // loop advancing when rounding would repeat a step.
        k = std::max(k + 1.0, std::ceil(needed));
    }
}

}  // namespace velmora::score
