/*
 * Derives facts from the score model that are not stored in it: measure lengths, note values, stem
 * directions, and the tick timeline. measure_length() picks one exact fraction of quarter notes
 * per measure across the staves; Score::timeline() rounds those to ticks and lays them end to end,
 * and timeline_measures() pairs the resulting segments with measure labels. The stem functions
 * look at one staff of one measure, where staff 0 counts as staff 1. Element ids and note ids are
 * handled separately, with 0 meaning no note in the lookups.
 */
#include "velmora/score/score_model.hpp"

#include <algorithm>
#include <map>
#include <queue>
#include <set>
#include <charconv>
#include <limits>
#include <tuple>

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

// Packs the clef into one comparable number: sign in bits 0 to 7, line from bit 8, octave change
// in bits 16 to 23. The byte cast keeps a negative octave change inside its field, so -1 becomes
// 0xFF there. A staff without a clef of its own gets the default ScoreClef.
std::uint32_t clef_of_staff(const ScoreMeasure& measure, std::uint8_t staff) {
    const std::size_t index = staff == 0 ? 0 : staff - 1u;
    const auto& clefs = measure.attributes.clefs;
    const ScoreClef clef = index < clefs.size() ? clefs[index] : ScoreClef{};
    return std::uint32_t{static_cast<std::uint8_t>(clef.sign)} | std::uint32_t{clef.line} << 8 |
           std::uint32_t{static_cast<std::uint8_t>(clef.octave_change)} << 16;
}

std::int8_t key_alteration(std::int8_t fifths, StaffLetter letter) {
    return pitch::key_signature_accidental(fifths, letter);
}

// Length in divisions according to the meter, whatever the content. It multiplies before dividing
// so that little is lost to truncation: 2 divisions in 6/8 give 2 * 6 * 4 / 8 = 6. Zero divisions
// or beat type count as 1.
std::uint64_t nominal_length(const ScoreMeasure& measure) {
    const auto& a = measure.attributes;
    return std::max<std::uint64_t>(a.divisions, 1) * a.beats * 4 / std::max<std::uint64_t>(a.beat_type, 1);
}

// An entry holds for the duration it was recorded with. If the caller's duration differs, the
// entry is treated as absent, so callers must pass the element's current duration.
const NotationEntry* notation_entry(const ScoreMeasure& measure, std::uint64_t id, std::uint32_t duration) {
    const auto it = measure.notation.find(id);
    if (it == measure.notation.end() || it->second.duration != duration) return nullptr;
    return &it->second;
}

// Tries the written type first, then a plain value, then a tuplet value. The tuplet's ratio is
// dropped, so a caller that needs it must obtain it elsewhere.
std::optional<NoteValueFit> note_value(const ScoreMeasure& measure, std::uint64_t id, std::uint32_t duration) {
    if (const NotationEntry* entry = notation_entry(measure, id, duration); entry && entry->type) {
        return NoteValueFit{*entry->type, entry->dots};
    }
    const std::uint16_t divisions = std::max<std::uint16_t>(measure.attributes.divisions, 1);
    if (auto plain = notation::fit_note_value(duration, divisions)) return plain;
    if (auto tuplet = notation::fit_tuplet_duration(duration, divisions)) return NoteValueFit{tuplet->type, tuplet->dots};
    return std::nullopt;
}

// Finds the voice with the highest mean staff position among the notes of the staff; rests do not
// count. Returns none when the staff has no notes.
std::optional<std::uint16_t> upper_voice(const ScoreMeasure& measure, std::uint8_t staff) {
    const std::uint8_t wanted = std::max<std::uint8_t>(staff, 1);
    struct Height {
        std::int64_t sum = 0;
        std::int64_t count = 0;
    };
    std::map<std::uint16_t, Height> voices;
    for (const auto& item : measure.items) {
        const auto* note = std::get_if<ScoreNote>(&item);
        if (note == nullptr || std::max<std::uint8_t>(note->staff, 1) != wanted) continue;
        Height& h = voices[note->voice];
        h.sum += note->pitch.diatonic_index();
        ++h.count;
    }
    std::optional<std::uint16_t> best;
    Height top;
    for (const auto& [voice, h] : voices) {  // ascending voice numbers: the first keeps a tie
        // Compares the means by cross-multiplying, which avoids fractions. A sum of 111 over 3
        // notes beats 70 over 2, since 111 * 2 = 222 exceeds 70 * 3 = 210.
        if (!best || h.sum * top.count > top.sum * h.count) {
            best = voice;
            top = h;
        }
    }
    return best;
}

// Returns none unless at least two voices have notes on the staff. Normally the lowest voice
// number gets the stems up; if that voice dips below another one sounding at the same time,
// upper_voice() decides by mean height instead.
std::optional<std::uint16_t> stem_up_voice(const ScoreMeasure& measure, std::uint8_t staff) {
    const std::uint8_t wanted = std::max<std::uint8_t>(staff, 1);
    struct Sounding {
        std::uint32_t start, end;
        std::int32_t step;
        std::uint16_t voice;
    };
    std::vector<Sounding> notes;
    std::optional<std::uint16_t> lowest;
    bool several = false;
    for (const auto& item : measure.items) {
        const auto* note = std::get_if<ScoreNote>(&item);
        if (note == nullptr || std::max<std::uint8_t>(note->staff, 1) != wanted) continue;
        // A note of zero duration is given one division, so it still overlaps what starts with it.
        const std::uint32_t end = end_position(note->start, std::max<std::uint32_t>(note->duration, 1));
        notes.push_back({note->start, end, note->pitch.diatonic_index(), note->voice});
        // The comparison must come before the update below, or a new lower voice number would
        // replace the old one unnoticed.
        several = several || (lowest && *lowest != note->voice);
        lowest = lowest ? std::min(*lowest, note->voice) : note->voice;
    }
    if (!several) return std::nullopt;

    // A sweep in time: a note of the lowest voice below a note of another sounding with it,
    // found when the later of the two starts.
    std::stable_sort(notes.begin(), notes.end(), [](const Sounding& a, const Sounding& b) { return a.start < b.start; });
    // Staff positions of the notes sounding now, the lowest voice's in one set and the other
    // voices' in the other. Multisets are needed because two notes can share a position.
    std::multiset<std::int32_t> own, others;
    using Ending = std::pair<std::uint32_t, std::size_t>;  // end, note
    std::priority_queue<Ending, std::vector<Ending>, std::greater<>> ending;
    for (std::size_t begin = 0; begin < notes.size();) {
        const std::uint32_t at = notes[begin].start;
        // Notes ending exactly here leave before the new ones enter, so back-to-back notes do not
        // count as sounding together.
        while (!ending.empty() && ending.top().first <= at) {
            const Sounding& gone = notes[ending.top().second];
            auto& set = gone.voice == *lowest ? own : others;
            // Erasing through the iterator removes one note; erasing by value would also drop
            // others at the same position.
            set.erase(set.find(gone.step));
            ending.pop();
        }
        std::size_t end = begin;
        for (; end < notes.size() && notes[end].start == at; ++end) {
            (notes[end].voice == *lowest ? own : others).insert(notes[end].step);
            ending.push({notes[end].end, end});
        }
        // Runs after the whole group has been inserted, so notes with the same start see each
        // other. A unison is no crossing, as both comparisons are strict.
        for (std::size_t i = begin; i < end; ++i) {
            const bool crosses = notes[i].voice == *lowest ? !others.empty() && *others.rbegin() > notes[i].step
                                                          : !own.empty() && *own.begin() < notes[i].step;
            if (crosses) return upper_voice(measure, staff);
        }
        begin = end;
    }
    return lowest;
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

// Hands out the current id, then advances. The counter stops at the largest value instead of
// wrapping to 0, so from there on the same id is returned repeatedly.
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
        // Each staff offers its content end over its own divisions, so staves with different
        // divisions compare exactly: 16/4 beats 6/2 because 16 * 2 = 32 is at least 6 * 4 = 24.
        const MeasureLength offered{content_end(measure), std::max<std::uint64_t>(measure.attributes.divisions, 1)};
        // Later staves win ties; the products stay below 2^48.
        if (!longest || offered.numerator * longest->denominator >= longest->numerator * offered.denominator) {
            longest = offered;
        }
    }
    if (!first) return {0, 1};
    // Uses the same rounding as ticks::rescale_rounded(), so it is true exactly when the measure
    // would get no ticks, as an empty one does.
    const bool rounds_to_zero =
        std::uint64_t{scale} * longest->numerator + longest->denominator / 2 < longest->denominator;
    if (rounds_to_zero) {
        // Falls back on the meter of the first staff that has this measure, in quarters: 3/4 gives
        // 12/4, which is 3.
        return {4 * std::uint64_t{first->attributes.beats}, std::max<std::uint64_t>(first->attributes.beat_type, 1)};
    }
    return *longest;
}

// The first part decides how many measures there are, although every part can lengthen one. Each
// segment starts where the previous one ends, which locate() relies on.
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
        // Each measure is rounded by itself and the remainder is dropped, so rounding differences
        // can add up over the score.
        out.segments.push_back({position, position + ticks.quotient});
        position += ticks.quotient;
    }
    return out;
}

// Lists the measures that have both a first-part entry and a timeline segment. Pass the resolution
// the timeline was built with: the meter fallback in measure_length() depends on it, and another
// value could give a length that disagrees with the ticks.
std::vector<TimelineMeasure> timeline_measures(const WrittenScore& written, std::uint32_t ticks_per_quarter) {
    std::vector<TimelineMeasure> out;
    const auto& parts = written.score.parts;
    if (parts.empty()) return out;
    const auto& measures = parts.front().measures;
    const std::size_t count = std::min(measures.size(), written.timeline.segments.size());
    const std::uint32_t scale = std::clamp<std::uint32_t>(ticks_per_quarter, 1, 32767);
    out.reserve(count);
    for (std::size_t i = 0; i < count; ++i) {
        const auto& segment = written.timeline.segments[i];
        const auto length = measure_length(parts, i, scale);
        TimelineMeasure m;
        m.label = measures[i].number;
        std::uint64_t number = 0;
        const auto* first = m.label.data();
        const auto* last = first + m.label.size();
        // The label must be a decimal number to its last character: "12" sets the number, while
        // "12a" leaves it unset.
        if (const auto r = std::from_chars(first, last, number); r.ec == std::errc{} && r.ptr == last && first != last) {
            m.number = number;
        }
        m.position = i;
        m.measure_index = i;
        m.start_tick = segment.start;
        m.end_tick = segment.end;
        m.length_numerator = length.numerator;
        m.length_denominator = length.denominator;
        m.implicit = measures[i].implicit ? 1 : 0;
        out.push_back(std::move(m));
    }
    return out;
}

// Finds the first segment whose end lies beyond the tick. Ends are exclusive and empty segments
// are skipped: with 0 to 96 and 96 to 192, tick 96 is offset 0 in the second. A tick at or after
// the last end has no place.
std::optional<TimelinePlace> Timeline::locate(std::uint64_t tick) const {
    const auto it = std::upper_bound(segments.begin(), segments.end(), tick,
                                     [](std::uint64_t t, const TimelineSegment& s) { return t < s.end; });
    if (it == segments.end()) return std::nullopt;
    return TimelinePlace{static_cast<std::size_t>(it - segments.begin()), tick > it->start ? tick - it->start : 0};
}

namespace ticks {

// Computes a * c / d rounded half up: 5 * 3 / 2 becomes (15 + 1) / 2 = 8. The remainder belongs to
// the sum after the rounding term was added, not to a * c. The 64-bit sum cannot overflow, even
// with the largest arguments.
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

// Linear search for the first element that carries the note. Id 0 marks elements without a note,
// so it is refused rather than matched to one of them.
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
