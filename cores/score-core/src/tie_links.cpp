#include "velmora/score/tie_links.hpp"

#include <algorithm>
#include <tuple>

#include "velmora/score/position.hpp"

namespace velmora::score::staff {
namespace {

struct Entry {
    std::size_t item;     // key: view item
    std::uint32_t time;   // key: divisions from the item's start
    std::uint16_t voice;  // key
    std::int32_t pitch;   // key: sounding MIDI key
    bool start;
    std::size_t from_item;
    std::uint64_t note;

    auto key() const { return std::tie(item, time, voice, pitch); }
};

}  // namespace

std::vector<TieLink> collect_tie_links(const ScorePart& part, std::span<const StaffViewItem> items) {
    std::vector<Entry> entries;
    for (std::size_t i = 0; i < items.size(); ++i) {
        const auto& view = items[i];
        if (!view.measure || *view.measure >= part.measures.size()) continue;
        const auto& measure = part.measures[*view.measure];
        const bool last_of_group = i + 1 == items.size() || items[i + 1].start_tick != view.end_tick;
        const std::int32_t transposition =
            measure.attributes.transpose_chromatic + 12 * std::int32_t{measure.attributes.transpose_octave_change};
        const bool has_length = view.length.numerator != 0;
        for (const auto& item : measure.items) {
            const auto* note = std::get_if<ScoreNote>(&item);
            if (!note || note->duration == 0 || note->staff == 0 || !(note->tie_start || note->tie_stop)) continue;
            const std::int32_t pitch = note->pitch.midi_key() + transposition;
            if (note->tie_stop || !note->tie_start) {
                entries.push_back({i, note->start, note->voice, pitch, false, i, note->id});
            }
            if (note->tie_start) {
                const std::uint32_t end = end_position(note->start, note->duration);
                const bool at_item_end = std::uint64_t{end} * view.length.denominator ==
                                         std::uint64_t{measure.attributes.divisions} * view.length.numerator;
                if (has_length && !last_of_group && at_item_end) {
                    entries.push_back({i + 1, 0, note->voice, pitch, true, i, note->id});
                } else {
                    entries.push_back({i, end, note->voice, pitch, true, i, note->id});
                }
            }
        }
    }
    std::stable_sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) { return a.key() < b.key(); });

    std::vector<TieLink> links;
    for (std::size_t begin = 0; begin < entries.size();) {
        std::size_t end = begin + 1;
        while (end < entries.size() && entries[end].key() == entries[begin].key()) ++end;
        const Entry* start = nullptr;
        const Entry* stop = nullptr;
        std::size_t starts = 0, stops = 0;
        for (std::size_t k = begin; k < end; ++k) {
            if (entries[k].start) {
                ++starts;
                start = &entries[k];
            } else {
                ++stops;
                stop = &entries[k];
            }
        }
        if (starts == 1 && stops == 1) links.push_back({start->from_item, start->note, stop->from_item, stop->note});
        begin = end;
    }
    return links;
}

}  // namespace velmora::score::staff
