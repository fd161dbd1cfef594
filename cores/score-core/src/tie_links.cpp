/*
 * Finds which tied notes belong together across a sequence of view items, each of which may show a
 * measure of the part. Every tie end becomes an entry keyed by item, time, voice and sounding
 * pitch, so that a start and the stop it leads to get equal keys. After sorting, each run of equal
 * keys is paired, first within a staff through TieGroup::pair_ends() and then, if unambiguous,
 * across staves.
 */
#include "velmora/score/tie_links.hpp"

#include <algorithm>
#include <tuple>

#include "velmora/score/position.hpp"
#include "velmora/score/ties.hpp"

namespace velmora::score::staff {
namespace {

struct Entry {
    std::size_t item;     // key: view item
    std::uint32_t time;   // key: divisions from the item's start
    std::uint16_t voice;  // key
    std::int32_t pitch;   // key: sounding MIDI key
    bool start;
    // The item the note itself stands in. It differs from the key's item when a tie crosses into
    // the next one.
    std::size_t from_item;
    std::uint64_t note;
    std::uint8_t staff;

    auto key() const { return std::tie(item, time, voice, pitch); }
};

}  // namespace

std::vector<TieLink> collect_tie_links(const ScorePart& part, std::span<const StaffViewItem> items) {
    std::vector<Entry> entries;
    for (std::size_t i = 0; i < items.size(); ++i) {
        const auto& view = items[i];
        if (!view.measure || *view.measure >= part.measures.size()) continue;
        const auto& measure = part.measures[*view.measure];
        // No tie is carried over to the next item unless that item begins at the very tick where
        // this one ends.
        const bool last_of_group = i + 1 == items.size() || items[i + 1].start_tick != view.end_tick;
        const std::int32_t transposition =
            measure.attributes.transpose_chromatic + 12 * std::int32_t{measure.attributes.transpose_octave_change};
        const bool has_length = view.length.numerator != 0;
        for (const auto& item : measure.items) {
            const auto* note = std::get_if<ScoreNote>(&item);
            if (!note || note->duration == 0 || note->staff == 0 || !(note->tie_start || note->tie_stop)) continue;
            // Ties are matched by sounding pitch, so enharmonic spellings and a change of
            // transposition between items still match.
            const std::int32_t pitch = note->pitch.midi_key() + transposition;
            if (note->tie_stop || !note->tie_start) {
                entries.push_back({i, note->start, note->voice, pitch, false, i, note->id, note->staff});
            }
            if (note->tie_start) {
                const std::uint32_t end = end_position(note->start, note->duration);
                // Compares end / divisions with the item's length without dividing: with 4
                // divisions and a length of 4/1, end 16 matches because 16 * 1 = 4 * 4.
                const bool at_item_end = std::uint64_t{end} * view.length.denominator ==
                                         std::uint64_t{measure.attributes.divisions} * view.length.numerator;
                if (has_length && !last_of_group && at_item_end) {
                    // Filed under time 0 of the next item, where the matching stop is entered.
                    // This also avoids converting times between measures with different divisions.
                    entries.push_back({i + 1, 0, note->voice, pitch, true, i, note->id, note->staff});
                } else {
                    entries.push_back({i, end, note->voice, pitch, true, i, note->id, note->staff});
                }
            }
        }
    }
    // A stable sort keeps equal keys in item and score order, which decides who pairs with whom in
    // pair_ends().
    std::stable_sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) { return a.key() < b.key(); });

    std::vector<TieLink> links;
    std::vector<TieEnd> starts, stops;
    std::vector<TiePair> pairs;
    for (std::size_t begin = 0; begin < entries.size();) {
        std::size_t end = begin + 1;
        while (end < entries.size() && entries[end].key() == entries[begin].key()) ++end;
        starts.clear();
        stops.clear();
        pairs.clear();
        for (std::size_t k = begin; k < end; ++k) {
            const Entry& e = entries[k];
            (e.start ? starts : stops).push_back({e.from_item, e.note, e.staff});
        }
        TieGroup::pair_ends(starts, stops, pairs);
        // What is left ties across staves when it is one start and one stop.
        if (starts.size() == 1 && stops.size() == 1) {
            // Relies on pair_ends() having removed its matches. With two starts and one stop left,
            // nothing is linked.
            pairs.push_back({starts[0].measure, starts[0].event, stops[0].measure, stops[0].event});
        }
        for (const TiePair& p : pairs) links.push_back({p.start_measure, p.start_event, p.stop_measure, p.stop_event});
        begin = end;
    }
    return links;
}

}  // namespace velmora::score::staff
