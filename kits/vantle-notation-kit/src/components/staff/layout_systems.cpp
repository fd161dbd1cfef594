/*
 * Splits the timeline into systems and gives each measure a rectangle in content coordinates. Two
 * candidate widths per measure are computed first, one for opening a line and one for standing
 * inside it; a greedy pass then fills lines with them, and a second pass finds each line's height
 * and stacks it under the previous one. The result depends only on the arguments, so
 * fit_staff_space can repeat the layout at different staff spaces and compare the outcomes.
 */
#include <algorithm>
#include <cmath>

#include "velmora/score/tuplets.hpp"

#include "velmora/staff/glyphs.hpp"
#include "velmora/staff/note_values.hpp"
#include "velmora/staff/spacing.hpp"
#include "velmora/staff/staff_layout.hpp"
#include "velmora/staff/system_marks.hpp"
#include "velmora/staff/systems.hpp"

// Line breaking and stacking of systems: measures as wide as their duration and their content
// ask, runs of measures marked "no new system" kept together, lines stretched to the width,
// and room above, between and below the staves for what sticks out of them.
namespace velmora::staff {
namespace {

constexpr float staff_left = 44.0f;
constexpr float stem_length = 3.2f;
constexpr float extent_margin = 0.2f;  // staff spaces beyond what sticks out

// Keeps "not given" apart from an explicit no, since only the explicit no holds a measure to the
// one before it.
std::uint8_t flag_of(const std::optional<bool>& value) {
    return !value ? flag_not_given : *value ? flag_yes : flag_no;
}

// Null covers both a missing part and a timeline entry past the part's end; such measures still
// take up width on their line.
const score::ScoreMeasure* content_of(const score::ScorePart* part, const score::TimelineMeasure& m) {
    if (part == nullptr || m.measure_index >= part->measures.size()) return nullptr;
    return &part->measures[m.measure_index];
}

// Tempo marks shown above (or below) the staff.
std::size_t tempo_lanes(const score::ScoreMeasure* m, bool below) {
    if (m == nullptr) return 0;
    return static_cast<std::size_t>(std::count_if(m->directions.begin(), m->directions.end(), [&](const auto& d) {
        return d.beat_unit.has_value() && d.print_object && d.placed_below == below;
    }));
}

float quarters_of(const score::TimelineMeasure& m, std::uint32_t ticks_per_quarter) {
    // The comparison keeps reversed ticks from wrapping in the unsigned subtraction. 1920 ticks at
    // 480 per quarter give 4.
    const float ticks = m.end_tick > m.start_tick ? static_cast<float>(m.end_tick - m.start_tick) : 0.0f;
    return ticks / static_cast<float>(std::max<std::uint32_t>(ticks_per_quarter, 1));
}

// The margin is added only where something sticks out, so an empty side reserves nothing.
float with_margin(float extent, float s) { return extent > 0.0f ? extent + extent_margin * s : 0.0f; }

}  // namespace

// Width in front of the first note for clef, key and time. A system start repeats the clef and
// key, while the time signature takes room only where it differs from `previous` or there is no
// previous measure.
float prefix_width(const score::ScoreMeasure& measure, const score::ScoreMeasure* previous, std::uint8_t staff_count,
                   bool at_system_start, float staff_space) {
    const float s = staff_space;
    const float f = s / reference_staff_space;
    float clef = 0.0f;
    if (staff_count > 0) {
        bool needed = false;
        // One staff that needs a clef is enough: the staves share their horizontal positions, so
        // they all give way together.
        for (std::uint8_t k = 1; k <= staff_count && !needed; ++k) {
            const Clef c = clef_in(measure, k);
            needed = c.kind != clef_none && (at_system_start || previous == nullptr || !(clef_in(*previous, k) == c));
        }
        if (needed) clef = (at_system_start ? 1.0f : 0.78f) * 3.25f * s;
    }
    const auto& a = measure.attributes;
    float key = 0.0f;
    const bool key_changed = previous != nullptr && previous->attributes.key_fifths != a.key_fifths;
    if (at_system_start || previous == nullptr || key_changed) {
        const std::uint8_t clef_kind = clef_in(measure, 1).kind;
        std::size_t glyphs = key_signature_steps(a.key_fifths, clef_kind).size();
        // Inside a line, a key change also makes room for the accidentals that lead from the old
        // key to the new one.
        if (!at_system_start && key_changed) {
            glyphs += key_change_accidentals(previous->attributes.key_fifths, a.key_fifths, clef_kind).size();
        }
        key = static_cast<float>(glyphs) * 1.1f * s;
    }
    float time = 0.0f;
    if (previous == nullptr || previous->attributes.beats != a.beats || previous->attributes.beat_type != a.beat_type) {
        // The two numbers are stacked, so the larger one decides: 12/8 is as wide as its 12.
        const std::uint8_t widest = std::max<std::uint8_t>({a.beats, a.beat_type, 1});
        time = 2.0f * s * decimal_digits(widest);
    }
    float v = std::max(10.0f * f, 6.0f);
    if (measure.barlines.left_forward_repeat || measure.barlines.right_forward_repeat) v += 14.0f * f;
    const float blocks = clef + key + time;
    return blocks == 0.0f ? v : 2.04f * s + blocks + v;
}

// Both widths are computed because which measures open a line is known only after breaking, and
// breaking needs the widths.
std::vector<MeasureWidth> measure_widths(const StaffInput& input, const score::ScorePart* part, float staff_space,
                                         std::uint8_t staff_count) {
    const float s = staff_space;
    const float f = s / reference_staff_space;
    const auto& timeline = input.measures;
    std::vector<MeasureWidth> out(timeline.size());
    for (std::size_t i = 0; i < timeline.size(); ++i) {
        // At the reference staff space, four quarters give 4 * 26 + 18 = 122 pixels, while a
        // single quarter's 44 is raised to 68.
        const float base = std::max(68.0f * f, quarters_of(timeline[i], input.ticks_per_quarter) * 26.0f * f + 18.0f * f);
        MeasureWidth& w = out[i];
        const score::ScoreMeasure* m = content_of(part, timeline[i]);
        if (m == nullptr) {
            w = {base, base, flag_not_given, flag_not_given};
            continue;
        }
        const OnsetColumns columns = measure_onsets(*m, measure_accidentals(*m), s);
        const float content = columns.leading + columns.width;
        // The two predecessors can differ: inside a line the measure follows its timeline
        // neighbour, but as a line's first it is compared with the measure before it in the part.
        // content_of has already bounded `index`, so index - 1 is valid.
        const score::ScoreMeasure* before_in_view = i > 0 ? content_of(part, timeline[i - 1]) : nullptr;
        const std::uint64_t index = timeline[i].measure_index;
        const score::ScoreMeasure* before_in_part = index > 0 ? &part->measures[index - 1] : nullptr;
        w.inside = std::max(base, prefix_width(*m, before_in_view, staff_count, false, s) + content);
        w.as_first = std::max(base, prefix_width(*m, before_in_part, staff_count, true, s) + content);
        w.new_system = flag_of(m->new_system);
        w.new_page = flag_of(m->new_page);
    }
    return out;
}

// Returns how far the content reaches above the top line and below the bottom line of one staff,
// in pixels and never negative. Staff 0 is treated as staff 1 in the argument, the notes and the
// tuplets alike.
std::pair<float, float> vertical_extent(const score::ScorePart* part, std::uint64_t measure, std::uint8_t staff,
                                        float staff_space) {
    if (part == nullptr || measure >= part->measures.size()) return {0.0f, 0.0f};
    const float s = staff_space;
    const score::ScoreMeasure& m = part->measures[measure];
    const std::uint8_t k = staff == 0 ? 1 : staff;
    const Clef clef = clef_in(m, k);
    auto [upper, lower] = clef_extents(clef);
    upper *= s;
    lower *= s;
    for (const auto& item : m.items) {
        const auto* n = std::get_if<score::ScoreNote>(&item);
        if (n == nullptr || (n->staff == 0 ? 1 : n->staff) != k) continue;
        const std::int32_t h = vertical_step(n->pitch, clef);
        // Measured down from the top line: step 0 is the middle line at 2 * s, and step 6 is the
        // first ledger line above at -s.
        const float y = static_cast<float>(4 - h) * s / 2.0f;
        float top = y - s / 2.0f;
        float bottom = y + s / 2.0f;
        if (head_style_of(m, n->id, n->duration).stem) {
            // Stem direction is estimated from the pitch alone. A stemmed note on the middle line
            // counts as stem up, so its stem ends at 2 - 3.2 = -1.2 spaces and reserves 1.2 above
            // the staff.
            if (h > 0) {
                bottom = std::max(bottom, y + stem_length * s);
            } else {
                top = std::min(top, y - stem_length * s);
            }
        }
        upper = std::max(upper, -top);
        lower = std::max(lower, bottom - 4.0f * s);
    }
    for (const score::MeasureTuplet& t : score::tuplets(m)) {
        if ((t.staff == 0 ? 1 : t.staff) != k) continue;
        const float reach = (t.bracket ? 4.5f : 2.5f) * s;
        if (t.placed_below) {
            lower = std::max(lower, reach);
        } else {
            upper = std::max(upper, reach);
        }
    }
    return {std::max(upper, 0.0f), std::max(lower, 0.0f)};
}

std::vector<StaffSystem> layout_systems(const StaffInput& input, const score::ScorePart* part, float width,
                                        float staff_space) {
    // A non-finite staff space falls back to the reference and a tiny one is raised to 1, so the
    // sizes below stay usable.
    const float s = std::isfinite(staff_space) ? std::max(staff_space, 1.0f) : reference_staff_space;
    if (!std::isfinite(width)) width = 0.0f;
    const float f = s / reference_staff_space;
    const std::uint8_t staves = staff_count(part);
    const auto& timeline = input.measures;
    const std::vector<MeasureWidth> widths = measure_widths(input, part, s, staves);

    // Lines: runs of measures marked "no new system" stay together, however wide.
    const float available = std::max(2.0f * s + staff_left, width) - staff_left - f;
    std::vector<std::pair<std::size_t, std::size_t>> lines;  // [first, end)
    float line_width = 0.0f;
    std::size_t next = 0;
    while (next < timeline.size()) {
        std::size_t end = next + 1;
        while (end < timeline.size() && widths[end].new_system == flag_no && widths[end].new_page != flag_yes) ++end;
        float run_inside = 0.0f;
        for (std::size_t i = next; i < end; ++i) run_inside += widths[i].inside;
        const bool forced = widths[next].new_system == flag_yes || widths[next].new_page == flag_yes;
        // The first run opens a line even when it is too wide, so each line holds at least one
        // measure and an oversized run simply overflows.
        if (lines.empty() || forced || line_width + run_inside > available) {
            lines.push_back({next, end});
            // The run's opening measure now starts a line and changes width: inside widths of 100
            // and 120, with 150 as first, give 220 - 100 + 150 = 270.
            line_width = run_inside - widths[next].inside + widths[next].as_first;
        } else {
            lines.back().second = end;
            line_width += run_inside;
        }
        next = end;
    }

    std::vector<StaffSystem> systems;
    systems.reserve(lines.size());
    const float lane = std::max(3.1f * s, 14.0f) + 3.0f;
    const float top_margin = 14.0f + (input.chords.empty() ? 0.0f : std::max(2.2f * s, 14.0f));
    float top = 0.0f;
    for (const auto& [first, end] : lines) {
        // The extra page gap separates systems, so a page flag on the very first measure adds
        // nothing.
        if (first != 0 && widths[first].new_page == flag_yes) top += 26.0f * f;
        std::size_t above = 0, below = 0;
        float sum = 0.0f;
        float over_first = 0.0f, between = 0.0f, under_last = 0.0f;
        for (std::size_t i = first; i < end; ++i) {
            const auto* m = content_of(part, timeline[i]);
            // Measures stand side by side, so the one with the most tempo marks sets the number of
            // lanes for the whole line.
            above = std::max(above, tempo_lanes(m, false));
            below = std::max(below, tempo_lanes(m, true));
            sum += i == first ? widths[i].as_first : widths[i].inside;
            if (m == nullptr) continue;
            const std::uint64_t index = timeline[i].measure_index;
            const auto [up1, down1] = vertical_extent(part, index, 1, s);
            over_first = std::max(over_first, with_margin(up1, s));
            if (staves >= 2) {
                const auto [up2, down2] = vertical_extent(part, index, staves, s);
                // Both reaches come from the same measure because only marks above one another can
                // collide; a low note in one measure and a high one in another do not add up.
                between = std::max(between, down1 + up2 + extent_margin * s);
                under_last = std::max(under_last, with_margin(down2, s));
            } else {
                under_last = std::max(under_last, with_margin(down1, s));
            }
        }
        StaffSystem system;
        system.top_y = top;
        system.first_staff_offset = lane * static_cast<float>(above) + top_margin + over_first;
        system.staff_gap = std::max(3.0f * s, between);
        // engrave subtracts this same minimum of 26 from the last system when it computes the
        // content height, so the two must change together.
        const float bottom_room = std::max(26.0f * f, under_last);
        system.bottom_y = top + system.first_staff_offset + 4.0f * s * staves +
                          system.staff_gap * static_cast<float>(staves - 1) + bottom_room +
                          lane * static_cast<float>(below);
        // Lines are stretched but never squeezed: 600 pixels of measures in 900 scale by 1.5,
        // while an overflowing line keeps its natural widths. The test for a positive sum also
        // guards the division.
        const float scale = sum > 0.0f && sum < available ? available / sum : 1.0f;
        float x = staff_left;
        system.measures.reserve(end - first);
        for (std::size_t i = first; i < end; ++i) {
            const float w = i == first ? widths[i].as_first : widths[i].inside;
            const float right = x + w * scale;
            // Each rectangle spans the full height of its system and carries two indices, the
            // timeline position and the measure's index in the part.
            system.measures.push_back({x, system.top_y, right, system.bottom_y, i, timeline[i].measure_index});
            x = right;
        }
        // Exceeds the view's width when a line overflows, which is what fits and the content width
        // in engrave look at.
        system.right_x = std::max(x + f, std::max(2.0f * s + staff_left, width));
        top = system.bottom_y;
        systems.push_back(std::move(system));
    }
    return systems;
}

}  // namespace velmora::staff
