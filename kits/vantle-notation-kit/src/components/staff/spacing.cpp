/*
 * Works out how much room a measure's columns need and maps musical time to x. measure_onsets
 * gathers notes and rests into one column per distinct start and gives each column a natural
 * offset from the first, already scaled by the staff space. MeasureSpacing::fit squeezes or
 * stretches those offsets into the measure's real room and stores them as pairs of time fraction
 * and x. LinearCurve::sample then reads an x between two pairs by binary search, so the pairs must
 * stay in ascending fraction.
 */
#include "velmora/staff/spacing.hpp"

#include <algorithm>
#include <cmath>

#include "velmora/staff/placement.hpp"

namespace velmora::staff {
namespace {

// Extents in staff spaces, from a column's x.
constexpr float stem_head_half = 0.59f;
constexpr float whole_head_half = 0.844f;
constexpr float rest_half = 0.8f;
constexpr float first_dot = 0.68f;
constexpr float next_dot = 0.55f;
constexpr float accidental_gap = 0.23f;
constexpr float accidental_column = 1.85f;
constexpr float column_gap = 0.34f;
// Floor under the step between columns. Two plain stemmed heads need 0.59 + 0.34 + 0.59 = 1.52 and
// just clear it, so it acts when a column has little or no extent.
constexpr float min_column_step = 1.5f;
constexpr float last_column_tail = 0.31f;
constexpr float min_last_column = 1.15f;

// Advance widths of the accidentals, in 1/250 staff space.
float accidental_width(std::int8_t alteration) {
    if (alteration <= -2) return 411.0f;
    if (alteration >= 2) return 247.0f;
    return alteration == -1 ? 226.0f : alteration == 0 ? 168.0f : 249.0f;
}

float dots_extent(std::uint8_t dots) {
    // Zero is split off because dots - 1 would be -1 and still give 0.68 - 0.55 = 0.13. Two dots
    // give 1.23.
    return dots == 0 ? 0.0f : first_dot + next_dot * static_cast<float>(dots - 1);
}

struct Extent {
    std::uint32_t onset;
    float left;
    float right;
};

// A stored NaN gives way to the new value.
float widen(float stored, float value) { return std::isnan(stored) ? value : std::max(stored, value); }

}  // namespace

OnsetColumns measure_onsets(const score::ScoreMeasure& measure, const AccidentalDisplay& accidentals,
                            float staff_space) {
    const float s = staff_space;
    std::vector<Extent> table;
    table.reserve(measure.items.size() + 1);
    // Onset 0 gets a column even when nothing starts there, so table.front() below is valid and is
    // the start of the measure.
    table.push_back({0, 0.0f, 0.0f});
    // A head moved off its column takes its room on that side, beyond the head widths alone:
    // without it a head of a second at the start or the end of a measure is drawn over the
    // barline, and one of the lower voice of a shared staff against it.
    std::vector<HeadReach> reaches = head_reaches(measure);
    std::sort(reaches.begin(), reaches.end(),
              [](const HeadReach& a, const HeadReach& b) { return a.note_id < b.note_id; });
    auto reach_of = [&](std::uint64_t id) {
        const auto it = std::lower_bound(reaches.begin(), reaches.end(), id,
                                         [](const HeadReach& r, std::uint64_t key) { return r.note_id < key; });
        return it != reaches.end() && it->note_id == id ? *it : HeadReach{id};
    };
    // Keeps the table sorted by onset, so items may come in any order. The reference is good only
    // until the next insertion, so it must be used before entry is called again.
    auto entry = [&](std::uint32_t onset) -> Extent& {
        const auto it = std::lower_bound(table.begin(), table.end(), onset,
                                         [](const Extent& e, std::uint32_t o) { return e.onset < o; });
        if (it != table.end() && it->onset == onset) return *it;
        return *table.insert(it, Extent{onset, 0.0f, 0.0f});
    };
    for (const auto& item : measure.items) {
        float left = 0.0f;
        float right = 0.0f;
        std::uint32_t start = 0;
        if (const auto* rest = std::get_if<score::ScoreRest>(&item)) {
            start = rest->start;
            const auto value = score::note_value(measure, rest->id, rest->duration);
            left = rest_half;
            right = rest_half;
            if (value && note_value_index(value->type) != value_other) right += dots_extent(value->dots);
        } else {
            const auto& note = std::get<score::ScoreNote>(item);
            start = note.start;
            const HeadStyle style = head_style_of(measure, note.id, note.duration);
            const float half = style.stem ? stem_head_half : whole_head_half;
            const HeadReach reach = reach_of(note.id);
            left = half;
            if (const ShownAccidental* a = accidentals.find(note.id)) {
                // An alteration of 1 in column 0 adds 249 / 250 + 0.23 = 1.226 staff spaces, and
                // each further column adds 1.85.
                left += accidental_width(a->accidental) / 250.0f + accidental_gap +
                        accidental_column * static_cast<float>(a->column);
            }
            right = half + dots_extent(style.dots);
            // A positive shift moves room from the left side to the right. A side that drops below
            // zero counts as zero, since the table entries start there.
            left -= reach.shift;
            right += reach.shift;
        }
        Extent& e = entry(start);
        e.left = widen(e.left, left);
        e.right = widen(e.right, right);
    }

    OnsetColumns out;
    // Only what sticks out past half a whole head counts: with the 1.226 above, a stemmed head
    // leads by 0.59 + 1.226 - 0.844 = 0.972.
    out.leading = std::max(table.front().left - whole_head_half, 0.0f) * s;
    out.points.reserve(table.size());
    float x = 0.0f;
    float r = table.front().right;
    out.points.push_back({0, 0.0f});
    for (std::size_t i = 1; i < table.size(); ++i) {
        x += std::max(r + table[i].left + column_gap, min_column_step) * s;
        out.points.push_back({table[i].onset, x});
        r = table[i].right;
    }
    out.width = x + std::max(r + last_column_tail, min_last_column) * s;
    return out;
}

MeasureSpacing MeasureSpacing::fit(const OnsetColumns& columns, float left_x, float right_x, float content_offset,
                                   float length) {
    MeasureSpacing out;
    out.length = std::max(length, 1.0f);
    float start = left_x + content_offset + columns.leading;
    // Written as a negation so that a NaN start is caught too; the room is then zero and the
    // points collapse onto right_x.
    if (!(start <= right_x)) start = right_x;
    const float room = std::max(right_x - start, 0.0f);
    const float extra = std::max(room - columns.width, 0.0f);
    // Shrinking and stretching exclude each other. With a width of 100 and an offset of 40 at half
    // time, a room of 80 gives 40 * 0.8 = 32, while a room of 150 gives 40 + 50 * 0.5 = 65.
    const float scale = columns.width > 0.0f && room / columns.width < 1.0f ? room / columns.width : 1.0f;
    out.points.reserve(columns.points.size() + 1);
    for (const auto& [onset, offset] : columns.points) {
        const float f = std::clamp(static_cast<float>(onset) / out.length, 0.0f, 1.0f);
        out.points.push_back({f, start + offset * scale + extra * f});
    }
    out.points.push_back({1.0f, right_x});
    return out;
}

MeasureSpacing MeasureSpacing::straight(float left_x, float right_x) { return {{{0.0f, left_x}, {1.0f, right_x}}, 1.0f}; }

float LinearCurve::sample(const MeasureSpacing& spacing, float fraction) {
    const auto& p = spacing.points;
    if (p.empty()) return 0.0f;
    const float f = std::clamp(fraction, 0.0f, 1.0f);
    const auto it = std::partition_point(p.begin(), p.end(), [&](const std::pair<float, float>& q) { return q.first < f; });
    if (it == p.begin()) return p.front().second;
    if (it == p.end()) return p.back().second;
    const auto& [f0, x0] = *(it - 1);
    const auto& [f1, x1] = *it;
    // Columns clamped to the same fraction in fit would otherwise divide by zero here.
    if (!(std::fabs(f1 - f0) > 0x1p-23f)) return x0;
    const float t = (f - f0) / (f1 - f0);
    return x0 * (1.0f - t) + x1 * t;
}

}  // namespace velmora::staff
