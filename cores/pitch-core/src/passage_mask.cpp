/*
 * Decides from class scores whether piano dominates, and cleans up per-position flags so that
 * single outliers do not break up or create a passage. The score test and the flag helpers share
 * no state.
 */
#include <algorithm>

#include "velmora/pitch/sound_events.hpp"

namespace velmora::pitch {

namespace mask {

bool any_set(const PianoPassageMask& mask) {
    return std::ranges::any_of(mask, [](std::uint8_t flag) { return flag != 0; });
}

}  // namespace mask

namespace classes {
namespace {

struct ClassRange {
    std::size_t first;
    std::size_t last;  // included
};

// Speech, music and instrument classes that a piano passage must clearly outweigh.
constexpr ClassRange competing[] = {{0, 3}, {24, 30}, {134, 146}, {155, 171}, {180, 196}};

}  // namespace

float max_of(std::span<const float> scores) {
    float best = 0.0f;
    for (const ClassRange& range : competing) {
        // The end of each range is included, and a short score list simply cuts it off. Starting
        // from 0 means negative and NaN scores have no effect.
        for (std::size_t c = range.first; c <= range.last && c < scores.size(); ++c) {
            if (scores[c] > best) best = scores[c];
        }
    }
    return best;
}

}  // namespace classes

namespace audioset {

bool piano_dominant(std::span<const float> scores) {
    if (scores.size() <= piano_class) return false;
    const float piano = scores[piano_class];
    // Piano must reach its floor and be strictly more than dominance_factor times the strongest
    // competitor; equality is not enough.
    return piano >= piano_floor && dominance_factor * classes::max_of(scores) < piano;
}

}  // namespace audioset

namespace passages {

std::vector<std::uint8_t> smooth(std::span<const std::uint8_t> flags, std::size_t first, std::size_t end) {
    end = std::min(end, flags.size());
    std::vector<std::uint8_t> out;
    if (first >= end) return out;
    out.reserve(end - first);
    for (std::size_t k = first; k < end; ++k) {
        const std::size_t lo = k >= 2 ? k - 2 : 0;
        // The window covers two flags on each side, cut at the ends of flags rather than at first
        // and end, so flags outside the requested range still vote.
        const std::size_t hi = std::min(flags.size(), k + 3);
        const auto set = static_cast<std::size_t>(
            std::count_if(flags.begin() + static_cast<std::ptrdiff_t>(lo), flags.begin() + static_cast<std::ptrdiff_t>(hi),
                          [](std::uint8_t flag) { return flag != 0; }));
        // Needs a strict majority: 3 of 5 sets the flag, while 2 of 4 near an edge does not.
        out.push_back(2 * set > hi - lo ? 1 : 0);
    }
    return out;
}

void fill_gaps(std::vector<std::uint8_t>& flags) {
    for (std::size_t k = 1; k + 1 < flags.size(); ++k) {
        // Fills gaps of one flag: 1 0 1 becomes 1 1 1, but 1 0 0 1 stays. Working in place is fine
        // because a filled flag's right neighbour was already set.
        if (flags[k - 1] != 0 && flags[k + 1] != 0) flags[k] = 1;
    }
}

}  // namespace passages

}  // namespace velmora::pitch
