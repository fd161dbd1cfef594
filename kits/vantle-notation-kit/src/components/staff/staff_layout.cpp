/*
 * Answers lookups on a laid-out staff and builds the placements that the painters read.
 * layout_view goes through the systems measure by measure, fits each measure's spacing first, and
 * places notes, beams, tuplets and rests from it. Ties and slurs follow once the notes of every
 * system are in one list, because they refer to notes by index and can cross measures and systems.
 * Flags for notes and rests hidden under an identical later one come last, as they run parallel to
 * the finished lists.
 */
#include "velmora/staff/staff_layout.hpp"

#include <algorithm>
#include <cmath>
#include <functional>
#include <unordered_set>

#include "velmora/staff/placement.hpp"
#include "velmora/staff/spacing.hpp"
#include "velmora/staff/system_marks.hpp"

namespace velmora::staff {

// Finds the first measure whose right edge lies more than 3 past x, so a measure with only a
// sliver left to show is passed over. Needs measures ordered from left to right, and returns their
// count when x is beyond the last one.
std::size_t StaffSystem::measure_at_x(std::span<const PlacedMeasure> measures, float x) {
    const float reach = x + 3.0f;
    const auto it = std::partition_point(measures.begin(), measures.end(),
                                         [&](const PlacedMeasure& m) { return m.right_x <= reach; });
    return static_cast<std::size_t>(it - measures.begin());
}

std::size_t StaffLayout::system_of_measure(std::span<const StaffSystem> systems, std::uint64_t view_measure) {
    const auto it = std::partition_point(systems.begin(), systems.end(), [&](const StaffSystem& s) {
        // An empty system counts as lying before the wanted measure, which also keeps back() from
        // being called on an empty list.
        return s.measures.empty() || s.measures.back().view_measure < view_measure;
    });
    return static_cast<std::size_t>(it - systems.begin());
}

std::optional<PlacedMeasure> StaffLayout::measure_at_point(std::span<const StaffSystem> systems, float x, float y) {
    for (const StaffSystem& system : systems) {
        for (const PlacedMeasure& m : system.measures) {
            // Edges are inclusive, so a point on a barline shared by two measures goes to the
            // earlier one.
            if (m.left_x <= x && x <= m.right_x && m.top_y <= y && y <= m.bottom_y) return m;
        }
    }
    return std::nullopt;
}

// Takes t in the unit of length, which layout_view sets in score divisions. A straight spacing has
// length 1, so there t is the fraction itself.
float MeasureSpacing::x_at(float t) const { return LinearCurve::sample(*this, t / length); }

std::optional<std::size_t> StaffLayout::note_at(std::span<const PlacedNote> notes, float x, float y, float staff_space) {
    const float s = staff_space;
    std::optional<std::size_t> best;
    float best_distance = 0.0f;
    for (std::size_t i = 0; i < notes.size(); ++i) {
        const PlacedNote& n = notes[i];
        // The hit box follows the head's width: half of 1.688 plus 0.25 gives 1.094 staff spaces
        // to each side for a hollow head without a stem, and half of 1.18 plus 0.25 gives 0.84 for
        // the others.
        const float w = n.head_style.hollow && !n.head_style.stem ? 1.688f : 1.18f;
        const float dx = x - n.head_x;
        const float dy = y - n.head_y;
        if (!(std::fabs(dx) <= 0.25f * s + 0.5f * w * s) || !(std::fabs(dy) <= 0.55f * s)) continue;
        const float d = dx * dx + dy * dy;
        // Boxes of neighbouring heads can overlap, so the nearest centre wins; at equal distance
        // the earlier note stays.
        if (!best || d < best_distance) {
            best = i;
            best_distance = d;
        }
    }
    return best;
}

// Picks, among the timeline positions that play the same measure_index, the one closest to the
// reference. Without a reference the target is 0, which yields the earliest. Without an occurrence
// list the view measure is its own position, and nullopt means the measure is out of range or does
// not occur.
std::optional<std::uint64_t> StaffInput::nearest_occurrence(const StaffInput& input, std::uint64_t view_measure,
                                                            bool reference_set, std::uint64_t reference) {
    if (!input.occurrences) return view_measure;
    if (view_measure >= input.measures.size()) return std::nullopt;
    const std::uint64_t key = input.measures[view_measure].measure_index;
    const std::uint64_t target = reference_set ? reference : 0;
    std::optional<std::uint64_t> best;
    for (const score::TimelineMeasure& m : *input.occurrences) {
        if (m.measure_index != key) continue;
        if (!best) {
            best = m.position;
            continue;
        }
        // Positions are unsigned, so the smaller is subtracted from the larger to avoid wrapping
        // round.
        const auto distance = [&](std::uint64_t p) { return p >= target ? p - target : target - p; };
        const std::uint64_t d = distance(m.position), held = distance(*best);
        // On a tie the position at or after the target wins: for a target of 7 and positions 3 and
        // 11, both 4 away, the result is 11.
        if (d < held || (d == held && m.position >= target && *best < target)) best = m.position;
    }
    return best;
}

// Takes the largest count found in any measure and keeps the result at 1 or 2, so a part that
// gains its second staff late has two from the start.
std::uint8_t staff_count(const score::ScorePart* part) {
    if (part == nullptr || part->measures.empty()) return 1;
    std::uint8_t most = 1;
    for (const auto& m : part->measures) most = std::max(most, score::staff_count(m));
    return std::min<std::uint8_t>(most, 2);
}

namespace {

// A note as it is painted: the same look is the same ink on the same pixels.
PlacedNote look_of(PlacedNote n) {
    n.note_id = n.view_measure = n.system = 0;
    n.column_x = n.staff_left_x = n.system_right_x = 0.0f;
    n.start = 0;
    n.duration = 0;
    n.voice = 0;
    n.staff = n.octave = n.letter = 0;
    return n;
}
PlacedRest look_of(const PlacedRest& r) { return r; }

// Hashes a few of the fields only. That is enough as long as equal looks give equal hashes, so a
// field that look_of clears must not be used here.
std::size_t hash_of(const PlacedNote& n) {
    std::size_t h = std::hash<float>{}(n.head_x);
    for (const float f : {n.head_y, n.stem_x, n.stem_end_y}) h = h * 1000003u ^ std::hash<float>{}(f);
    return h * 31u + static_cast<std::size_t>(n.staff_step);
}
std::size_t hash_of(const PlacedRest& r) { return std::hash<float>{}(r.x) * 1000003u ^ std::hash<float>{}(r.y); }

// The covered flags of a list kept measure by measure (empty when none is covered).
template <class T>
std::vector<bool> covered_twins(const std::vector<T>& items) {
    std::vector<bool> covered;
    std::vector<T> looks;
    for (std::size_t first = 0; first < items.size();) {
        std::size_t end = first + 1;
        while (end < items.size() && items[end].view_measure == items[first].view_measure) ++end;
        // Short runs are skipped, so duplicates in them stay unflagged and are simply painted
        // twice.
        if (end - first >= twin_check_from) {
            looks.clear();
            for (std::size_t i = first; i < end; ++i) looks.push_back(look_of(items[i]));
            const auto hash = [&](std::size_t i) { return hash_of(looks[i]); };
            const auto same = [&](std::size_t a, std::size_t b) { return looks[a] == looks[b]; };
            // The set holds indexes and its functions read looks by reference, so looks must not
            // change while the set is alive.
            std::unordered_set<std::size_t, decltype(hash), decltype(same)> later(looks.size(), hash, same);
            // Goes backwards so that the last of equal looks is the one kept. For looks A, B, A
            // the items at 2 and 1 enter the set, and the insertion of 0 fails, which marks it
            // covered.
            for (std::size_t i = looks.size(); i-- > 0;) {
                if (later.insert(i).second) continue;
                if (covered.empty()) covered.resize(items.size(), false);
                covered[first + i] = true;
            }
        }
        first = end;
    }
    return covered;
}

}  // namespace

// Has to run again whenever notes or rests are added, removed or reordered, since the flags match
// them by index.
void mark_covered_twins(StaffPlacements& placements) {
    placements.covered_notes = covered_twins(placements.notes);
    placements.covered_rests = covered_twins(placements.rests);
}

StaffPlacements layout_view(const StaffInput& input, const score::ScorePart* part,
                            std::span<const StaffSystem> systems, float staff_space, std::uint8_t staff_count) {
    StaffPlacements out;
    // Sized once before the loop, since spacing is looked up by view measure and the loop holds
    // references into it.
    out.spacing.resize(input.measures.size());
    const float f = staff_space / reference_staff_space;
    const float ticks_per_quarter = static_cast<float>(std::max<std::uint32_t>(input.ticks_per_quarter, 1));
    const std::vector<Ending> endings = collect_endings(part);  // once, not per system
    for (std::size_t i = 0; i < systems.size(); ++i) {
        const StaffSystem& system = systems[i];
        const auto staves = staff_positions(system, staff_count, staff_space);
        const auto offsets = layout_system_marks(out, part, system, i, staves, staff_count, staff_space, &endings);
        for (std::size_t k = 0; k < system.measures.size(); ++k) {
            const PlacedMeasure& m = system.measures[k];
            if (m.view_measure >= out.spacing.size()) continue;
            MeasureSpacing& spacing = out.spacing[m.view_measure];
            const bool has_content = part != nullptr && m.score_measure < part->measures.size();
            if (!has_content) {
                spacing = MeasureSpacing::straight(m.left_x, m.right_x);
                continue;
            }
            const score::ScoreMeasure& measure = part->measures[m.score_measure];
            const auto& tm = input.measures[m.view_measure];
            const float ticks = tm.end_tick > tm.start_tick ? static_cast<float>(tm.end_tick - tm.start_tick) : 0.0f;
            const float divisions = static_cast<float>(measure.attributes.divisions);
            // Where the system marks give no offset for a measure, its content starts 10 units in
            // at the reference staff size, scaled with the staff.
            const float content = k < offsets.size() ? offsets[k] : 10.0f * f;
            const AccidentalDisplay accidentals = measure_accidentals(measure);
            spacing = MeasureSpacing::fit(measure_onsets(measure, accidentals, staff_space), m.left_x, m.right_x,
                                          content, divisions * ticks / ticks_per_quarter);

            // Notes come first because beams, tuplets and rests are all worked out from them.
            auto notes = place_notes(measure, m, system, i, staves, spacing, accidentals);
            auto beams = group_beams(measure, m, notes, staves);
            auto tuplets = place_tuplets(measure, m, staves, staff_space, spacing, notes);
            auto rests = place_rests(measure, m, staves, spacing, notes);
            out.notes.insert(out.notes.end(), notes.begin(), notes.end());
            out.beams.insert(out.beams.end(), beams.begin(), beams.end());
            out.tuplets.insert(out.tuplets.end(), std::make_move_iterator(tuplets.begin()),
                               std::make_move_iterator(tuplets.end()));
            out.rests.insert(out.rests.end(), rests.begin(), rests.end());
        }
    }
    if (part != nullptr) {
        // Built after the loop, when the list is complete. Ties and slurs keep indexes into
        // out.notes, so its order must not change from here on.
        const NoteIndex index(out.notes);
        out.ties = pair_ties(input, *part, index);
        out.slurs = pair_slurs(input, *part, index);
    }
    mark_covered_twins(out);
    return out;
}

}  // namespace velmora::staff
