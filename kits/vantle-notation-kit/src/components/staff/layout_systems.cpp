#include <algorithm>
#include <cmath>

#include "velmora/staff/staff_layout.hpp"

// Line breaking and stacking of systems over measures of a fixed width: every measure is as
// wide as its duration asks (at least 68 pixels at the reference staff space) whatever its
// content, and no note reaches beyond its staff. The measure widths from the content and the
// vertical room of the notes replace this when note placement is built.
namespace velmora::staff {
namespace {

constexpr std::uint8_t flag_no = 0;
constexpr std::uint8_t flag_yes = 1;
constexpr std::uint8_t flag_not_given = 2;

std::uint8_t flag_of(const std::optional<bool>& value) {
    return !value ? flag_not_given : *value ? flag_yes : flag_no;
}

struct MeasureWidth {
    float width = 0.0f;
    std::uint8_t new_system = flag_not_given;
    std::uint8_t new_page = flag_not_given;
};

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

}  // namespace

std::vector<StaffSystem> layout_systems(const StaffInput& input, const score::ScorePart* part, float width,
                                        float staff_space) {
    const float s = std::isfinite(staff_space) ? std::max(staff_space, 1.0f) : reference_staff_space;
    if (!std::isfinite(width)) width = 0.0f;
    const float f = s / reference_staff_space;
    const std::uint8_t staves = staff_count(part);
    const float ticks_per_quarter = static_cast<float>(std::max<std::uint32_t>(input.ticks_per_quarter, 1));
    const auto& timeline = input.measures;

    std::vector<MeasureWidth> widths(timeline.size());
    for (std::size_t i = 0; i < timeline.size(); ++i) {
        const auto& tm = timeline[i];
        const float ticks = tm.end_tick > tm.start_tick ? static_cast<float>(tm.end_tick - tm.start_tick) : 0.0f;
        widths[i].width = std::max(68.0f * f, ticks / ticks_per_quarter * 26.0f * f + 18.0f * f);
        if (const auto* m = content_of(part, tm)) {
            widths[i].new_system = flag_of(m->new_system);
            widths[i].new_page = flag_of(m->new_page);
        }
    }

    // Lines: runs of measures marked "no new system" stay together.
    const float available = std::max(2.0f * s + 44.0f, width) - 44.0f - f;
    std::vector<std::pair<std::size_t, std::size_t>> lines;  // [first, end)
    float line_width = 0.0f;
    std::size_t next = 0;
    while (next < timeline.size()) {
        std::size_t end = next + 1;
        while (end < timeline.size() && widths[end].new_system == flag_no && widths[end].new_page != flag_yes) ++end;
        float run_width = 0.0f;
        for (std::size_t i = next; i < end; ++i) run_width += widths[i].width;
        const bool forced = widths[next].new_system == flag_yes || widths[next].new_page == flag_yes;
        if (lines.empty() || forced || line_width + run_width > available) {
            lines.push_back({next, end});
            line_width = run_width;
        } else {
            lines.back().second = end;
            line_width += run_width;
        }
        next = end;
    }

    std::vector<StaffSystem> systems;
    systems.reserve(lines.size());
    const float lane = std::max(3.1f * s, 14.0f) + 3.0f;
    const float top_margin = 14.0f + (input.chords.empty() ? 0.0f : std::max(2.2f * s, 14.0f));
    const float gap = 3.0f * s;
    const float bottom_room = 26.0f * f;
    float top = 0.0f;
    for (const auto& [first, end] : lines) {
        if (first != 0 && widths[first].new_page == flag_yes) top += 26.0f * f;
        std::size_t above = 0, below = 0;
        float sum = 0.0f;
        for (std::size_t i = first; i < end; ++i) {
            const auto* m = content_of(part, timeline[i]);
            above = std::max(above, tempo_lanes(m, false));
            below = std::max(below, tempo_lanes(m, true));
            sum += widths[i].width;
        }
        StaffSystem system;
        system.top_y = top;
        system.first_staff_offset = lane * static_cast<float>(above) + top_margin;
        system.staff_gap = gap;
        system.bottom_y = top + system.first_staff_offset + 4.0f * s * staves + gap * static_cast<float>(staves - 1) +
                          bottom_room + lane * static_cast<float>(below);
        const float scale = sum > 0.0f && sum < available ? available / sum : 1.0f;
        float x = 44.0f;
        system.measures.reserve(end - first);
        for (std::size_t i = first; i < end; ++i) {
            const float right = x + widths[i].width * scale;
            system.measures.push_back({x, system.top_y, right, system.bottom_y, i, timeline[i].measure_index});
            x = right;
        }
        system.right_x = std::max(x + f, std::max(2.0f * s + 44.0f, width));
        top = system.bottom_y;
        systems.push_back(std::move(system));
    }
    return systems;
}

}  // namespace velmora::staff
