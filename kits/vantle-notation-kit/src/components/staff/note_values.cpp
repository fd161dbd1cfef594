/*
 * Turns note values into head styles and decides which notes of a measure show an accidental. A
 * value's name becomes its position in a fixed table, and the head, stem and flags follow from
 * that number. For accidentals, the notes are walked by onset and staff while a map holds the
 * alteration in effect at each staff position. The result is sorted by note id so that placement
 * can look notes up by binary search.
 */
#include "velmora/staff/note_values.hpp"

#include <algorithm>
#include <array>
#include <map>
#include <tuple>

namespace velmora::staff {
namespace {

// The order is part of the logic: the positions are compared with fixed limits in
// `note_head_style`. A name not in the table gives 7, one past the last position.
constexpr std::array<std::string_view, 7> value_names{"whole", "half", "quarter", "eighth", "16th", "32nd", "64th"};

struct NoteRef {
    const score::ScoreNote* note;
    std::int32_t diatonic;
    std::uint8_t staff;
};

std::uint8_t staff_of(std::uint8_t staff) { return staff == 0 ? 1 : staff; }

}  // namespace

std::uint8_t note_value_index(std::string_view type) {
    const auto it = std::find(value_names.begin(), value_names.end(), type);
    return static_cast<std::uint8_t>(it - value_names.begin());
}

HeadStyle note_head_style(const std::optional<score::NoteValueFit>& value) {
    if (!value) return HeadStyle{0, 1, 0, 0};
    const std::uint8_t index = note_value_index(value->type);
    HeadStyle style;
    style.hollow = index <= 1 ? 1 : 0;
    style.stem = index == 0 ? 0 : 1;
    // An eighth is at position 3 and gets 3 - 2 = 1 flag, a 32nd at position 5 gets 3, and a 64th
    // gets 4.
    style.flags = index <= 2 ? 0 : index <= 5 ? static_cast<std::uint8_t>(index - 2) : 4;
    style.dots = value->dots;
    return style;
}

HeadStyle head_style_of(const score::ScoreMeasure& measure, std::uint64_t id, std::uint32_t duration) {
    return note_head_style(score::note_value(measure, id, duration));
}

AccidentalDisplay::AccidentalDisplay(std::vector<ShownAccidental> shown) : shown_(std::move(shown)) {
    // `find` does a binary search and needs this order.
    std::stable_sort(shown_.begin(), shown_.end(),
                     [](const ShownAccidental& a, const ShownAccidental& b) { return a.note_id < b.note_id; });
}

const ShownAccidental* AccidentalDisplay::find(std::uint64_t note_id) const {
    const auto it = std::lower_bound(shown_.begin(), shown_.end(), note_id,
                                     [](const ShownAccidental& a, std::uint64_t id) { return a.note_id < id; });
    return it != shown_.end() && it->note_id == note_id ? &*it : nullptr;
}

AccidentalDisplay measure_accidentals(const score::ScoreMeasure& measure) {
    std::vector<NoteRef> notes;
    notes.reserve(measure.items.size());
    for (const auto& item : measure.items) {
        if (const auto* n = std::get_if<score::ScoreNote>(&item)) {
            notes.push_back({n, n->pitch.diatonic_index(), staff_of(n->staff)});
        }
    }
    // The negated diatonic index puts the highest note first. Notes on the same staff position at
    // one onset become neighbours, which the runs below rely on, and the columns are numbered from
    // the top down.
    std::stable_sort(notes.begin(), notes.end(), [](const NoteRef& a, const NoteRef& b) {
        return std::tuple(a.note->start, a.staff, -a.diatonic, a.note->voice) <
               std::tuple(b.note->start, b.staff, -b.diatonic, b.note->voice);
    });

    struct InEffect {
        std::int8_t alteration = 0;
        // False after one onset had different alterations on this position; the next note there
        // then shows its accidental whatever it is.
        bool certain = true;
    };
    // The diatonic index includes the octave, so an accidental does not carry over to the same
    // letter an octave away. Voices on a staff share the entry.
    std::map<std::pair<std::uint8_t, std::int32_t>, InEffect> recorded;  // (staff, diatonic index)
    std::vector<ShownAccidental> shown;
    const std::int8_t fifths = measure.attributes.key_fifths;

    std::size_t chord = 0;
    while (chord < notes.size()) {
        std::size_t chord_end = chord + 1;
        while (chord_end < notes.size() && notes[chord_end].note->start == notes[chord].note->start &&
               notes[chord_end].staff == notes[chord].staff) {
            ++chord_end;
        }
        std::uint8_t column = 0;
        auto next_column = [&] {
            const std::uint8_t c = column;
            // Stays at 255 instead of wrapping round to column 0.
            if (column < 255) ++column;
            return c;
        };
        for (std::size_t run = chord; run < chord_end;) {
            std::size_t run_end = run + 1;
            while (run_end < chord_end && notes[run_end].diatonic == notes[run].diatonic) ++run_end;
            const auto key = std::pair(notes[run].staff, notes[run].diatonic);
            const auto found = recorded.find(key);
            // Until a position has an entry, the key signature applies. With one sharp, a first F
            // sharp shows nothing; an F natural shows a sign and is recorded, so the next F sharp
            // shows one again.
            const InEffect effect =
                found != recorded.end() ? found->second
                                        : InEffect{score::key_alteration(fifths, notes[run].note->pitch.letter), true};
            const std::int8_t a = notes[run].note->pitch.accidental;
            const bool same = std::all_of(notes.begin() + static_cast<std::ptrdiff_t>(run),
                                          notes.begin() + static_cast<std::ptrdiff_t>(run_end),
                                          [&](const NoteRef& n) { return n.note->pitch.accidental == a; });
            if (same) {
                if (!effect.certain || effect.alteration != a) shown.push_back({notes[run].note->id, a, next_column()});
                recorded[key] = {a, true};
            } else {
                // An F and an F sharp struck together each get a sign, in separate columns.
                for (std::size_t i = run; i < run_end; ++i) {
                    shown.push_back({notes[i].note->id, notes[i].note->pitch.accidental, next_column()});
                }
                recorded[key] = {a, false};
            }
            run = run_end;
        }
        chord = chord_end;
    }
    return AccidentalDisplay(std::move(shown));
}

}  // namespace velmora::staff
