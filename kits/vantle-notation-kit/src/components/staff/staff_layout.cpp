#include "velmora/staff/staff_layout.hpp"

#include <algorithm>
#include <cmath>

#include "velmora/staff/system_marks.hpp"

namespace velmora::staff {

std::size_t StaffSystem::measure_at_x(std::span<const PlacedMeasure> measures, float x) {
    const float reach = x + 3.0f;
    const auto it = std::partition_point(measures.begin(), measures.end(),
                                         [&](const PlacedMeasure& m) { return m.right_x <= reach; });
    return static_cast<std::size_t>(it - measures.begin());
}

std::size_t StaffLayout::system_of_measure(std::span<const StaffSystem> systems, std::uint64_t view_measure) {
    const auto it = std::partition_point(systems.begin(), systems.end(), [&](const StaffSystem& s) {
        return s.measures.empty() || s.measures.back().view_measure < view_measure;
    });
    return static_cast<std::size_t>(it - systems.begin());
}

float MeasureSpacing::x_at(float t) const {
    if (points.empty()) return 0.0f;
    const float fraction = std::clamp(t / length, 0.0f, 1.0f);
    if (!(fraction > points.front().first)) return points.front().second;
    if (!(fraction < points.back().first)) return points.back().second;
    const auto right = std::partition_point(points.begin(), points.end(),
                                            [&](const std::pair<float, float>& p) { return p.first <= fraction; });
    const auto left = right - 1;
    const float span = right->first - left->first;
    if (!(span > 0x1p-23f)) return left->second;
    return left->second + (right->second - left->second) * (fraction - left->first) / span;
}

std::uint8_t staff_count(const score::ScorePart* part) {
    if (part == nullptr || part->measures.empty()) return 1;
    std::uint8_t most = 1;
    for (const auto& m : part->measures) most = std::max(most, score::staff_count(m));
    return std::min<std::uint8_t>(most, 2);
}

StaffPlacements layout_view(const StaffInput& input, const score::ScorePart* part,
                            std::span<const StaffSystem> systems, float staff_space, std::uint8_t staff_count) {
    StaffPlacements out;
    out.spacing.resize(input.measures.size());
    const float f = staff_space / reference_staff_space;
    const std::uint64_t ticks_per_quarter = std::max<std::uint32_t>(input.ticks_per_quarter, 1);
    for (std::size_t i = 0; i < systems.size(); ++i) {
        const StaffSystem& system = systems[i];
        const auto staves = staff_positions(system, staff_count, staff_space);
        const auto offsets = layout_system_marks(out, part, system, i, staves, staff_count, staff_space);
        for (std::size_t k = 0; k < system.measures.size(); ++k) {
            const PlacedMeasure& m = system.measures[k];
            if (m.view_measure >= out.spacing.size()) continue;
            MeasureSpacing& spacing = out.spacing[m.view_measure];
            const bool has_content = part != nullptr && m.score_measure < part->measures.size();
            if (!has_content) {
                spacing = {{{0.0f, m.left_x}, {1.0f, m.right_x}}, 1.0f};
                continue;
            }
            // Onset columns and note placement arrive with the measure spacing; until then the
            // music starts after the measure's prefix and runs evenly to its right edge.
            const auto& tm = input.measures[m.view_measure];
            const float ticks = tm.end_tick > tm.start_tick ? static_cast<float>(tm.end_tick - tm.start_tick) : 0.0f;
            const float divisions = std::max<float>(part->measures[m.score_measure].attributes.divisions, 1.0f);
            const float length = divisions * ticks / static_cast<float>(ticks_per_quarter);
            const float content = k < offsets.size() ? offsets[k] : 10.0f * f;
            spacing = {{{0.0f, std::min(m.left_x + content, m.right_x)}, {1.0f, m.right_x}}, std::max(length, 1.0f)};
        }
    }
    return out;
}

}  // namespace velmora::staff
