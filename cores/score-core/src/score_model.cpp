#include "velmora/score/score_model.hpp"

#include <algorithm>
#include <limits>

#include "velmora/score/position.hpp"
#include "velmora/score/written_score.hpp"

namespace velmora::score {

std::uint8_t staff_count(const ScoreMeasure& measure) {
    return static_cast<std::uint8_t>(std::clamp<std::size_t>(measure.attributes.clefs.size(), 1, 8));
}

std::uint32_t content_end(const ScoreMeasure& measure) {
    std::uint32_t end = 0;
    for (const auto& item : measure.items) {
        const auto item_end = std::visit([](const auto& e) { return end_position(e.start, e.duration); }, item);
        end = std::max(end, item_end);
    }
    return end;
}

ScorePart ScorePart::create(std::string id, std::string name) {
    ScorePart part;
    part.id = std::move(id);
    part.name = std::move(name);
    return part;
}

Score Score::create(std::uint8_t tag) {
    Score score;
    score.tag = tag;
    return score;
}

std::uint64_t Score::take_element_id() {
    const auto id = next_element_id;
    if (next_element_id != std::numeric_limits<std::uint64_t>::max()) ++next_element_id;
    return id;
}

MeasureLength measure_length(std::span<const ScorePart> staves, std::size_t index, std::uint32_t scale) {
    std::optional<MeasureLength> longest;
    const ScoreMeasure* first = nullptr;
    for (const auto& staff : staves) {
        if (index >= staff.measures.size()) continue;
        const auto& measure = staff.measures[index];
        if (!first) first = &measure;
        const MeasureLength offered{content_end(measure), std::max<std::uint64_t>(measure.attributes.divisions, 1)};
        // Later staves win ties; the products stay below 2^48.
        if (!longest || offered.numerator * longest->denominator >= longest->numerator * offered.denominator) {
            longest = offered;
        }
    }
    if (!first) return {0, 1};
    const bool rounds_to_zero =
        std::uint64_t{scale} * longest->numerator + longest->denominator / 2 < longest->denominator;
    if (rounds_to_zero) {
        return {4 * std::uint64_t{first->attributes.beats}, std::max<std::uint64_t>(first->attributes.beat_type, 1)};
    }
    return *longest;
}

Timeline Score::timeline(std::uint16_t ppq) const {
    const std::uint32_t scale = std::clamp<std::uint32_t>(ppq, 1, 32767);
    Timeline out;
    if (parts.empty()) return out;
    out.segments.reserve(parts.front().measures.size());
    std::uint64_t position = 0;
    for (std::size_t i = 0; i < parts.front().measures.size(); ++i) {
        const auto length = measure_length(parts, i, scale);
        // Content ends are 32-bit and divisions 16-bit; a meter fraction is smaller still.
        const auto ticks = ticks::rescale_rounded(static_cast<std::uint32_t>(length.numerator),
                                                  static_cast<std::uint16_t>(length.denominator), scale);
        out.segments.push_back({position, position + ticks.quotient});
        position += ticks.quotient;
    }
    return out;
}

std::optional<TimelinePlace> Timeline::locate(std::uint64_t tick) const {
    const auto it = std::upper_bound(segments.begin(), segments.end(), tick,
                                     [](std::uint64_t t, const TimelineSegment& s) { return t < s.end; });
    if (it == segments.end()) return std::nullopt;
    return TimelinePlace{static_cast<std::size_t>(it - segments.begin()), tick > it->start ? tick - it->start : 0};
}

namespace ticks {

Rescaled rescale_rounded(std::uint32_t a, std::uint16_t d, std::uint32_t c) {
    const std::uint64_t divisor = d >= 2 ? d : 1;
    const std::uint64_t value = std::uint64_t{a} * c + divisor / 2;
    return {value / divisor, value % divisor};
}

}  // namespace ticks

namespace engrave {

std::uint8_t first_entry_count(std::span<const ScoreMeasure> measures) {
    return measures.empty() ? 1 : staff_count(measures.front());
}

}  // namespace engrave

std::optional<std::uint64_t> ScoreItems::index_of_note(std::uint64_t note_id) const {
    if (note_id == 0) return std::nullopt;
    const auto it = std::find(note_ids.begin(), note_ids.end(), note_id);
    if (it == note_ids.end()) return std::nullopt;
    return static_cast<std::uint64_t>(it - note_ids.begin());
}

std::optional<std::uint64_t> ScoreItems::note_of(std::uint64_t element_id) const {
    if (element_id >= note_ids.size() || note_ids[element_id] == 0) return std::nullopt;
    return note_ids[element_id];
}

}  // namespace velmora::score
