/*
 * Writes a score as MusicXML by appending to one string from front to back, with no document tree
 * in between. write_score emits the titles and part list, sorts the harmonies by part and measure,
 * and hands each measure its own slice. Within a measure, layout and attributes come first, then
 * tempo, harmonies, voices and barlines. MusicXML keeps a running time position inside a measure,
 * so the tempo and voice writers track it and insert forward or backup elements to reach the next
 * start. Element order follows the schema, so the order of the append calls is part of the format.
 */
#include "velmora/musicxml/write_score.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>
#include <utility>
#include <vector>

#include "velmora/base/utf8.hpp"
#include "velmora/score/note_value.hpp"
#include "velmora/score/spelled_pitch.hpp"

namespace velmora::musicxml {
namespace {

using score::ScoreItem;
using score::ScoreMeasure;
using score::ScoreNote;
using score::ScoreRest;

// The buffer holds the longest 64-bit integer, 20 characters with its sign, so the conversion
// cannot run out of room. to_chars ignores the locale, which keeps digit grouping out of the XML.
template <typename T>
void append_number(std::string& out, T value) {
    char buf[24];
    const auto r = std::to_chars(buf, buf + sizeof buf, value);
    out.append(buf, r.ptr);
}

// The shortest decimal that reads back as the same 32-bit float.
void append_float(std::string& out, float value) {
    char buf[48];
    const auto r = std::to_chars(buf, buf + sizeof buf, value);
    out.append(buf, r.ptr);
}

// Depends on the enumerators of StaffLetter counting up from A at 0; reordering them would change
// the pitch names written here.
char letter_char(score::StaffLetter letter) { return static_cast<char>('A' + static_cast<int>(letter)); }

// The start of an item, its duration, and for notes the pitch's key.
std::uint32_t start_of(const ScoreItem& item) {
    return std::visit([](const auto& i) { return i.start; }, item);
}
std::uint32_t duration_of(const ScoreItem& item) {
    return std::visit([](const auto& i) { return i.duration; }, item);
}
// Null for a rest, so callers use it both as a type test and to reach the note.
const ScoreNote* as_note(const ScoreItem& item) { return std::get_if<ScoreNote>(&item); }

// Adds in 64 bits and caps the result. 4,294,967,290 + 10 would wrap to 4 in 32 bits and make the
// next forward or backup wrong; here it stays at 4,294,967,295.
std::uint32_t saturating_end(std::uint32_t start, std::uint32_t duration) {
    const std::uint64_t end = std::uint64_t{start} + duration;
    return static_cast<std::uint32_t>(std::min<std::uint64_t>(end, std::numeric_limits<std::uint32_t>::max()));
}

// Null when the measure has no entry for the id. The pointer refers into the measure's map, so it
// lasts as long as that map is left alone.
const score::NotationEntry* entry_of(const ScoreMeasure& measure, std::uint64_t id) {
    const auto it = measure.notation.find(id);
    return it == measure.notation.end() ? nullptr : &it->second;
}

std::string_view clef_sign(score::ClefSign sign) {
    switch (sign) {
    case score::ClefSign::G: return "G";
    case score::ClefSign::F: return "F";
    case score::ClefSign::C: return "C";
    case score::ClefSign::Percussion: return "percussion";
    case score::ClefSign::Tab: return "TAB";
    }
    return "G";
}

// A chord member gets a chord element and so shares the start of the note before it; the caller
// decides this and keeps the time position. The order of chord, pitch, duration, tie, voice, type,
// staff and notations is set by the schema.
void write_note(std::string& out, const ScoreMeasure& measure, const ScoreNote& note, bool chord_member) {
    out += "      <note dynamics=\"";
    // MusicXML gives dynamics as a percentage of a forte velocity of 90, hence the division by
    // 0.9: velocity 90 becomes 100 and 64 becomes 71.
    append_number(out, static_cast<long long>(std::round(static_cast<float>(note.velocity) / 0.9f)));
    out += "\">";
    if (chord_member) out += "<chord/>";
    out += "<pitch><step>";
    out += letter_char(note.pitch.letter);
    out += "</step>";
    // A zero alter is written when the key signature alters the letter. F natural in G major gets
    // an explicit 0, so that it is not taken for F sharp.
    if (note.pitch.accidental != 0 ||
        score::pitch::key_signature_accidental(measure.attributes.key_fifths, note.pitch.letter) != 0) {
        out += "<alter>";
        append_number(out, static_cast<int>(note.pitch.accidental));
        out += "</alter>";
    }
    out += "<octave>";
    append_number(out, static_cast<int>(note.pitch.octave));
    out += "</octave></pitch><duration>";
    append_number(out, note.duration);
    out += "</duration>";
    // The tie elements here carry the sound and the tied elements under notations the drawn curve,
    // so both are written. Stop comes before start for a note in the middle of a chain.
    if (note.tie_stop) out += "<tie type=\"stop\"/>";
    if (note.tie_start) out += "<tie type=\"start\"/>";
    out += "<voice>";
    append_number(out, note.voice);
    out += "</voice>";
    write_note_value(out, measure, note.id, note.duration);
    out += "<staff>";
    append_number(out, static_cast<int>(note.staff));
    out += "</staff>";
    const score::NotationEntry* entry = entry_of(measure, note.id);
    const bool tuplets = entry != nullptr && !entry->tuplets.empty();
    // The notations element is opened when at least one child will follow, which avoids empty
    // elements. The children are ties, slurs and tuplet marks.
    if (note.tie_start || note.tie_stop || !note.slurs.empty() || tuplets) {
        out += "<notations>";
        if (note.tie_stop) out += "<tied type=\"stop\"/>";
        if (note.tie_start) out += "<tied type=\"start\"/>";
        for (const score::SlurMark& slur : note.slurs) {
            out += "<slur number=\"";
            append_number(out, static_cast<int>(slur.number));
            // A slur type of 0 is a stop and every other value is a start.
            out += slur.type == 0 ? "\" type=\"stop\"/>" : "\" type=\"start\"/>";
        }
        if (tuplets) write_tuplet_marks(out, entry->tuplets);
        out += "</notations>";
    }
    out += "</note>\n";
}

void write_rest(std::string& out, const ScoreMeasure& measure, const ScoreRest& rest) {
    const score::NotationEntry* entry = entry_of(measure, rest.id);
    out += "      <note>";
    // The whole-measure flag counts only while the entry's duration equals the rest's; an entry
    // left over from another length gives a plain rest.
    out += (entry != nullptr && entry->duration == rest.duration && entry->whole_measure_rest) ? "<rest measure=\"yes\"/>"
                                                                                               : "<rest/>";
    out += "<duration>";
    append_number(out, rest.duration);
    out += "</duration><voice>";
    append_number(out, rest.voice);
    out += "</voice>";
    write_note_value(out, measure, rest.id, rest.duration);
    out += "<staff>";
    append_number(out, static_cast<int>(rest.staff));
    out += "</staff>";
    if (entry != nullptr && !entry->tuplets.empty()) {
        out += "<notations>";
        write_tuplet_marks(out, entry->tuplets);
        out += "</notations>";
    }
    out += "</note>\n";
}

// Splits the measure into (staff, voice) groups and writes them one after another, each from the
// measure start. Chords are not marked in the model; they are recognised here from equal starts
// after sorting.
void write_voices(std::string& out, const ScoreMeasure& measure) {
    std::vector<std::pair<std::uint8_t, std::uint16_t>> groups;
    groups.reserve(measure.items.size());
    for (const ScoreItem& item : measure.items) {
        groups.push_back(std::visit([](const auto& i) { return std::pair{i.staff, i.voice}; }, item));
    }
    // Sorting is needed before unique, which removes neighbouring duplicates only. Staff is
    // compared before voice, so voice 2 of staff 1 comes ahead of voice 1 of staff 2.
    std::sort(groups.begin(), groups.end());
    groups.erase(std::unique(groups.begin(), groups.end()), groups.end());

    std::vector<const ScoreItem*> items;
    for (std::size_t g = 0; g < groups.size(); ++g) {
        items.clear();
        for (const ScoreItem& item : measure.items) {
            const auto key = std::visit([](const auto& i) { return std::pair{i.staff, i.voice}; }, item);
            if (key == groups[g]) items.push_back(&item);
        }
        // Orders by start, then notes before rests, longer before shorter, then lower pitch first.
        // The longest note of a chord thus leads it, as a MusicXML chord member should not outlast
        // the first note. Full ties keep the order of the measure's items.
        std::stable_sort(items.begin(), items.end(), [](const ScoreItem* a, const ScoreItem* b) {
            if (start_of(*a) != start_of(*b)) return start_of(*a) < start_of(*b);
            const ScoreNote* na = as_note(*a);
            const ScoreNote* nb = as_note(*b);
            if ((na != nullptr) != (nb != nullptr)) return na != nullptr;
            if (duration_of(*a) != duration_of(*b)) return duration_of(*a) > duration_of(*b);
            // A pitch without a MIDI key sorts as 0, below the others of equal start and length.
            const int ka = na != nullptr ? na->pitch.midi_key_checked().value_or(0) : 0;
            const int kb = nb != nullptr ? nb->pitch.midi_key_checked().value_or(0) : 0;
            return ka < kb;
        });
        std::uint32_t position = 0;
        const ScoreItem* leader = nullptr;  // the last item that was not a chord member
        for (const ScoreItem* item : items) {
            const ScoreNote* note = as_note(*item);
            // A note joins the chord when the last leader is a note with the same start. A leading
            // rest cannot take chord members, so whatever follows it is positioned on its own.
            const bool chord_member = note != nullptr && leader != nullptr && as_note(*leader) != nullptr &&
                                      start_of(*leader) == note->start;
            // Closes a gap with a forward and an overlap with a backup: after a note from 0 to
            // 480, an item starting at 240 first needs a backup of 240. Chord members skip this
            // because they share the leader's start.
            if (!chord_member) move_position(out, position, start_of(*item));
            if (note != nullptr) {
                write_note(out, measure, *note, chord_member);
            } else {
                write_rest(out, measure, std::get<ScoreRest>(*item));
            }
            if (!chord_member) {
                // Only the leader moves the position. In a chord at 0 with lengths 480 and 240 the
                // position ends at 480, and the shorter note does not pull it back.
                position = saturating_end(start_of(*item), duration_of(*item));
                leader = item;
            }
        }
        // A backup of nothing is not a valid element; the next voice then starts where it is.
        if (g + 1 < groups.size() && position > 0) {
            // Returns to the measure start for the next group, whose own positions count from 0
            // again. After the last group the position stays at its end.
            out += "      <backup><duration>";
            append_number(out, position);
            out += "</duration></backup>\n";
        }
    }
}

// `previous` is the measure before this one in the same part, or null for the first. `harmonies`
// must hold this measure's symbols and no others, since their indices are not checked here.
// Attributes go ahead of anything timed because they set the divisions in which later durations
// and offsets count.
void write_measure(std::string& out, const ScoreMeasure& measure, const ScoreMeasure* previous,
                   std::span<const score::ScoreHarmony* const> harmonies, bool hide_chord_symbols) {
    out += "    <measure number=\"";
    append_escaped(out, measure.number);
    out += measure.implicit ? "\" implicit=\"yes\">\n" : "\">\n";
    if (measure.new_system || measure.new_page) {
        out += "      <print";
        // Both layout flags have three states: absent writes no attribute, while true and false
        // write an explicit yes or no.
        if (measure.new_system) out += *measure.new_system ? " new-system=\"yes\"" : " new-system=\"no\"";
        if (measure.new_page) out += *measure.new_page ? " new-page=\"yes\"" : " new-page=\"no\"";
        out += "/>\n";
    }
    // Attributes are written at the start of the part and again when they differ from the previous
    // measure's.
    if (previous == nullptr || !(previous->attributes == measure.attributes)) write_attributes(out, measure.attributes);
    // Written directions take precedence over the plain tempo. The plain tempo must be finite and
    // above zero, or no mark is written.
    if (!measure.directions.empty()) {
        write_direction(out, measure.directions);
    } else if (measure.tempo && std::isfinite(*measure.tempo) && *measure.tempo > 0.0f) {
        out += "      <direction placement=\"above\"><direction-type><metronome><beat-unit>quarter</beat-unit>";
        out += "<per-minute>";
        const float rounded = std::round(*measure.tempo);
        // Converting a float beyond the range of long long is undefined, so values from 9.2e18 up,
        // just below that limit, are replaced by the maximum. The printed mark is rounded while
        // the sound keeps the exact value: 92.5 prints as 93 and plays as 92.5.
        append_number(out, rounded >= 9.2e18f ? std::numeric_limits<long long>::max() : static_cast<long long>(rounded));
        out += "</per-minute></metronome></direction-type><sound tempo=\"";
        append_float(out, *measure.tempo);
        out += "\"/></direction>\n";
    }
    for (const score::ScoreHarmony* h : harmonies) {
        out += hide_chord_symbols ? "      <harmony print-object=\"no\">" : "      <harmony placement=\"above\">";
        write_harmony_pitch(out, "root", h->root_step, h->root_alter);
        // The text attribute is what a reader sees, and the element's content is the kind that
        // software interprets.
        out += "<kind text=\"";
        append_escaped(out, h->kind_text);
        out += "\">";
        append_escaped(out, h->kind_value);
        out += "</kind>";
        if (h->bass_step) write_harmony_pitch(out, "bass", *h->bass_step, h->bass_alter);
        // The harmonies are written before the voices, with the position at the measure start, so
        // the offset alone places a symbol inside the measure. It does not move the position.
        if (h->offset != 0) {
            out += "<offset>";
            append_number(out, h->offset);
            out += "</offset>";
        }
        out += "<staff>1</staff></harmony>\n";
    }
    write_voices(out, measure);
    write_barline(out, measure.barlines);
    out += "    </measure>\n";
}

}  // namespace

// Walks the text one ASCII byte or one decoded sequence at a time and appends to what `out`
// already holds.
void append_escaped(std::string& out, std::string_view text) {
    std::size_t i = 0;
    const std::size_t n = text.size();
    while (i < n) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (c < 0x80) {
            switch (c) {
            case '&': out += "&amp;"; break;
            case '<': out += "&lt;"; break;
            case '>': out += "&gt;"; break;
            case '"': out += "&quot;"; break;
            case '\'': out += "&apos;"; break;
            default:
                if (c >= 0x20 || c == '\t' || c == '\n' || c == '\r') out += static_cast<char>(c);
                break;
            }
            ++i;
            continue;
        }
        // A well-formed sequence is copied; any other byte is dropped on its own.
        const auto scalar = base::utf8::decode(text.substr(i));
        if (!scalar) {
            // Skipping one byte lets decoding pick up at the next valid character. For E2 82
            // followed by a, the first two bytes are dropped in turn and the a is kept.
            ++i;
            continue;
        }
        // These two code points are valid UTF-8 but forbidden in XML 1.0, so the whole sequence is
        // skipped rather than a single byte.
        const bool nonchar = scalar->value == 0xFFFE || scalar->value == 0xFFFF;
        if (!nonchar) out.append(text.substr(i, scalar->length));
        i += scalar->length;
    }
}

// Tuplets are tried after plain and dotted values, so a length that fits without a ratio gets
// none. At 480 divisions, 160 is a third of a quarter and no plain value, but it equals an eighth
// of 240 scaled by 2/3. When both attempts fail, the type stays absent.
NoteValue fit_any_note_value(std::uint32_t duration, std::uint16_t divisions) {
    NoteValue value;
    if (const auto plain = score::notation::fit_note_value(duration, divisions)) {
        value.type = plain->type;
        value.dots = plain->dots;
    } else if (const auto tuplet = score::notation::fit_tuplet_duration(duration, divisions)) {
        value.type = tuplet->type;
        value.dots = tuplet->dots;
        value.actual_notes = tuplet->actual;
        value.normal_notes = tuplet->normal;
    }
    return value;
}

// The entry is used when its duration matches and it carries either a type or a ratio without
// zeros. In the other cases the value is worked out from the duration alone.
NoteValue fitted_note_value(const ScoreMeasure& measure, std::uint64_t id, std::uint32_t duration) {
    // Zero divisions count as 1, the same floor write_attributes puts in the document, so fitted
    // types agree with the printed divisions.
    const std::uint16_t divisions = std::max<std::uint16_t>(measure.attributes.divisions, 1);
    const score::NotationEntry* entry = entry_of(measure, id);
    if (entry != nullptr && entry->duration == duration) {
        const bool both = entry->actual_notes && entry->normal_notes;
        const bool modified = both && *entry->actual_notes != 0 && *entry->normal_notes != 0;
        if (entry->type || modified) {
            NoteValue value;
            if (entry->type) {
                value.type = *entry->type;
                value.dots = entry->dots;
            } else {
                // The written value inside the tuplet: the sounding length scaled by actual/normal.
                const std::uint64_t num = std::uint64_t{duration} * *entry->actual_notes;
                // With duration 160, divisions 480 and a ratio of 3 to 2, num is 480 and den is
                // 960. That is half a quarter, so an eighth is the written value. Scaling the
                // divisions instead of dividing the duration avoids rounding.
                const std::uint64_t den = std::uint64_t{divisions} * *entry->normal_notes;
                std::optional<score::NoteValueFit> fit;
                // fit_note_value is called with 32-bit and 16-bit arguments, so larger products
                // are not passed on; cut down to size they could match a wrong note value.
                if (num <= std::numeric_limits<std::uint32_t>::max() && den <= std::numeric_limits<std::uint16_t>::max()) {
                    fit = score::notation::fit_note_value(static_cast<std::uint32_t>(num), static_cast<std::uint16_t>(den));
                }
                if (fit) {
                    value.type = fit->type;
                    value.dots = fit->dots;
                } else {
                    // Only the type and dots of the fallback are taken. The ratio comes from the
                    // entry below, even if the fallback found another one.
                    const NoteValue fallback = fit_any_note_value(duration, divisions);
                    value.type = fallback.type;
                    value.dots = fallback.dots;
                }
            }
            if (both) {
                value.actual_notes = entry->actual_notes;
                value.normal_notes = entry->normal_notes;
            }
            return value;
        }
    }
    return fit_any_note_value(duration, divisions);
}

// Reads as `actual` notes in the time of `normal`: 3 and 2 describe a triplet.
void write_time_modification(std::string& out, std::uint16_t actual, std::uint16_t normal) {
    out += "<time-modification><actual-notes>";
    append_number(out, actual);
    out += "</actual-notes><normal-notes>";
    append_number(out, normal);
    out += "</normal-notes></time-modification>";
}

// Without a type nothing is written, not even dots or a ratio, and the duration element written by
// the caller alone gives the length. Dots come after the type and before the time modification, as
// the schema requires.
void write_note_value(std::string& out, const ScoreMeasure& measure, std::uint64_t id, std::uint32_t duration) {
    const NoteValue value = fitted_note_value(measure, id, duration);
    if (!value.type) return;
    out += "<type>";
    append_escaped(out, *value.type);
    out += "</type>";
    for (std::uint8_t d = 0; d < value.dots; ++d) out += "<dot/>";
    if (value.actual_notes && value.normal_notes) write_time_modification(out, *value.actual_notes, *value.normal_notes);
}

// Writes one tuplet element per mark, so a note that ends one tuplet and starts another carries
// both; the number attribute tells them apart.
void write_tuplet_marks(std::string& out, std::span<const score::TupletMark> marks) {
    for (const score::TupletMark& m : marks) {
        out += "<tuplet type=\"";
        out += m.type == score::TupletType::Start ? "start" : "stop";
        out += "\" number=\"";
        append_number(out, static_cast<int>(m.number));
        out += m.bracket ? "\" bracket=\"yes" : "\" bracket=\"no";
        out += m.placed_below ? "\" placement=\"below" : "\" placement=\"above";
        out += "\" show-number=\"";
        out += m.show_number == score::ShowNumber::Actual ? "actual"
               : m.show_number == score::ShowNumber::Both ? "both"
                                                          : "none";
        out += "\"";
        // The counts are child elements and each may be missing. With neither present the element
        // closes itself.
        if (m.actual || m.normal) {
            out += ">";
            if (m.actual) {
                out += "<tuplet-actual><tuplet-number>";
                append_number(out, *m.actual);
                out += "</tuplet-number></tuplet-actual>";
            }
            if (m.normal) {
                out += "<tuplet-normal><tuplet-number>";
                append_number(out, *m.normal);
                out += "</tuplet-number></tuplet-normal>";
            }
            out += "</tuplet>";
        } else {
            out += "/>";
        }
    }
}

// The schema fixes the sequence of divisions, key, time, staves, clef and transpose, so a new
// element has to go in at its proper place.
void write_attributes(std::string& out, const score::MeasureAttributes& a) {
    out += "      <attributes>\n        <divisions>";
    append_number(out, std::max<std::uint16_t>(a.divisions, 1));
    out += "</divisions>\n        <key><fifths>";
    append_number(out, static_cast<int>(a.key_fifths));
    out += "</fifths>";
    // Major and minor are named; for other values the mode element is left out.
    if (a.key_mode == score::KeyMode::Major) out += "<mode>major</mode>";
    if (a.key_mode == score::KeyMode::Minor) out += "<mode>minor</mode>";
    out += "</key>\n        <time><beats>";
    append_number(out, static_cast<int>(a.beats));
    out += "</beats><beat-type>";
    append_number(out, static_cast<int>(a.beat_type));
    out += "</beat-type></time>\n";
    // The number of staves comes from the clefs, held between 1 and 8, so an empty list counts as
    // one staff. A single staff is the default in MusicXML and gets no element.
    const std::size_t staves = std::clamp<std::size_t>(a.clefs.size(), 1, 8);
    if (staves > 1) {
        out += "        <staves>";
        append_number(out, staves);
        out += "</staves>\n";
    }
    // Clefs are numbered from 1 in list order, so the first clef belongs to staff 1 and the list
    // order must match the staves.
    int number = 1;
    for (const score::ScoreClef& clef : a.clefs) {
        out += "        <clef number=\"";
        append_number(out, number++);
        out += "\"><sign>";
        out += clef_sign(clef.sign);
        out += "</sign><line>";
        append_number(out, static_cast<int>(clef.line));
        out += "</line>";
        if (clef.octave_change != 0) {
            out += "<clef-octave-change>";
            append_number(out, static_cast<int>(clef.octave_change));
            out += "</clef-octave-change>";
        }
        out += "</clef>\n";
    }
    // The chromatic element is mandatory inside transpose, so it is written as 0 when only the
    // octave changes.
    if (a.transpose_chromatic != 0 || a.transpose_octave_change != 0) {
        out += "        <transpose><chromatic>";
        append_number(out, static_cast<int>(a.transpose_chromatic));
        out += "</chromatic>";
        if (a.transpose_octave_change != 0) {
            out += "<octave-change>";
            append_number(out, static_cast<int>(a.transpose_octave_change));
            out += "</octave-change>";
        }
        out += "</transpose>\n";
    }
    out += "      </attributes>\n";
}

// Durations in MusicXML are positive, so the direction is expressed by the element and the smaller
// value is subtracted from the larger. Going from 480 to 120 writes a backup of 360.
void move_position(std::string& out, std::uint32_t from, std::uint32_t to) {
    if (to == from) return;
    out += to > from ? "      <forward><duration>" : "      <backup><duration>";
    append_number(out, to > from ? to - from : from - to);
    out += to > from ? "</duration></forward>\n" : "</duration></backup>\n";
}

void write_direction(std::string& out, std::span<const score::TempoDirection> directions) {
    std::uint32_t position = 0;
    for (const score::TempoDirection& d : directions) {
        // Directions may come in any order of position, since the move goes backward as well as
        // forward.
        move_position(out, position, d.position);
        position = d.position;
        // Remembers where this direction's text begins. One with neither a beat unit nor a sound
        // tempo writes nothing, and the comparison at the end then omits the line break too.
        const std::size_t line_start = out.size();
        // A beat unit means a printed metronome mark inside a direction element. Without it the
        // sound element stands directly in the measure, which is why the closing tag further down
        // depends on the same test.
        if (d.beat_unit) {
            out += d.placed_below ? "      <direction placement=\"below\"><direction-type><metronome"
                                  : "      <direction placement=\"above\"><direction-type><metronome";
            if (!d.print_object) out += " print-object=\"no\"";
            if (d.parentheses) out += " parentheses=\"yes\"";
            out += "><beat-unit>";
            append_escaped(out, *d.beat_unit);
            out += "</beat-unit>";
            for (std::uint8_t i = 0; i < d.beat_unit_dots; ++i) out += "<beat-unit-dot/>";
            out += "<per-minute>";
            append_escaped(out, d.per_minute);
            out += "</per-minute></metronome></direction-type>";
            if (d.offset != 0) {
                out += d.offset_affects_sound ? "<offset sound=\"yes\">" : "<offset sound=\"no\">";
                append_number(out, d.offset);
                out += "</offset>";
            }
        }
        if (d.sound_tempo) {
            out += "<sound tempo=\"";
            append_float(out, *d.sound_tempo);
            out += "\"";
            // The sound gets its own offset when one is given, or when no metronome mark is there
            // to carry the shared offset and that offset affects the sound. Otherwise the offset
            // in the direction element already states whether it applies to the sound.
            if (d.sound_offset || (!d.beat_unit && d.offset_affects_sound)) {
                out += "><offset>";
                append_number(out, d.sound_offset ? *d.sound_offset : d.offset);
                out += "</offset></sound>";
            } else {
                out += "/>";
            }
        }
        if (d.beat_unit) out += "</direction>";
        if (out.size() != line_start) out += "\n";
    }
    // Goes back to the measure start, because the harmony offsets and the first voice written next
    // both count from there.
    move_position(out, position, 0);
}

// The name is used for the outer element and as the prefix of its children: "bass" with B and -1
// gives bass-step B and bass-alter -1 inside bass. An alter of 0 is left out.
void write_harmony_pitch(std::string& out, std::string_view name, score::StaffLetter step, std::int8_t alter) {
    out += "<";
    out += name;
    out += "><";
    out += name;
    out += "-step>";
    out += letter_char(step);
    out += "</";
    out += name;
    out += "-step>";
    if (alter != 0) {
        out += "<";
        out += name;
        out += "-alter>";
        append_number(out, static_cast<int>(alter));
        out += "</";
        out += name;
        out += "-alter>";
    }
    out += "</";
    out += name;
    out += ">";
}

// Several numbers are joined by commas, so 1 and 2 give "1,2". An empty list is written as "1",
// since the attribute may not be empty.
void write_ending(std::string& out, const score::ScoreEnding& ending) {
    out += "<ending number=\"";
    if (ending.numbers.empty()) {
        out += "1";
    } else {
        for (std::size_t i = 0; i < ending.numbers.size(); ++i) {
            if (i > 0) out += ",";
            append_number(out, static_cast<int>(ending.numbers[i]));
        }
    }
    out += "\" type=\"";
    out += ending.type == score::EndingType::Start  ? "start"
           : ending.type == score::EndingType::Stop ? "stop"
                                                    : "discontinue";
    out += "\"/>";
}

void write_barline(std::string& out, const score::MeasureBarlines& b) {
    bool left_ending = false, right_ending = false;
    // A first pass finds which sides have endings, because a barline element must be opened before
    // its endings are written and is needed even when an ending is its only content.
    for (const score::ScoreEnding& e : b.endings) {
        (e.side == score::BarlineSide::Left ? left_ending : right_ending) = true;
    }
    if (b.left_forward_repeat || left_ending) {
        out += "      <barline location=\"left\">";
        if (b.left_forward_repeat) out += "<bar-style>heavy-light</bar-style>";
        // The schema puts an ending before a repeat inside one barline.
        for (const score::ScoreEnding& e : b.endings) {
            if (e.side == score::BarlineSide::Left) write_ending(out, e);
        }
        if (b.left_forward_repeat) out += "<repeat direction=\"forward\"/>";
        out += "</barline>\n";
    }
    // Left and right barlines are separate elements, both written after the voices. The right one
    // appears for a repeat, an ending or a nonzero style.
    if (b.right_backward_repeat || b.right_forward_repeat || right_ending || b.right_bar_style != 0) {
        static constexpr std::string_view styles[] = {"light-light", "light-heavy", "heavy-light", "heavy-heavy",
                                                      "dashed",      "dotted",      "short",       "none"};
        out += "      <barline location=\"right\">";
        // Styles count from 1, so style 2 selects index 1, "light-heavy". With 0 or a number past
        // the table, a repeat falls back to "light-heavy", and a barline without a repeat gets no
        // style element.
        if (b.right_bar_style >= 1 && b.right_bar_style <= 8) {
            out += "<bar-style>";
            out += styles[b.right_bar_style - 1];
            out += "</bar-style>";
        } else if (b.right_backward_repeat || b.right_forward_repeat) {
            out += "<bar-style>light-heavy</bar-style>";
        }
        for (const score::ScoreEnding& e : b.endings) {
            if (e.side == score::BarlineSide::Right) write_ending(out, e);
        }
        if (b.right_backward_repeat) {
            out += "<repeat direction=\"backward\" times=\"";
            // A repeat count of 0 is written as 1.
            append_number(out, static_cast<int>(std::max<std::uint8_t>(b.right_repeat_times, 1)));
            out += "\"/>";
        }
        if (b.right_forward_repeat) out += "<repeat direction=\"forward\"/>";
        out += "</barline>\n";
    }
}

// Parts are written twice in the same order, first in the part list with their names and
// instruments and then with their measures; part.id links the two.
std::string write_score(const score::Score& score, std::span<const score::ScoreHarmony> harmonies,
                        bool hide_chord_symbols) {
    std::string out;
    out.reserve(4096);
    out += "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<score-partwise version=\"3.1\">\n";
    if (score.title) {
        out += "  <work><work-title>";
        append_escaped(out, *score.title);
        out += "</work-title></work>\n";
    }
    if (score.composer) {
        out += "  <identification><creator type=\"composer\">";
        append_escaped(out, *score.composer);
        out += "</creator></identification>\n";
    }
    out += "  <part-list>\n";
    // The counter runs on across the parts, so two instruments cannot receive the same id.
    std::uint64_t counter = 1;
    for (const score::ScorePart& part : score.parts) {
        std::string instrument;
        for (;;) {
            instrument.clear();
            instrument.push_back('I');
            append_number(instrument, counter++);
            // Ids must be unique in the whole XML document, so names already used by a part are
            // passed over. If a part is called I1, the first instrument becomes I2.
            const bool taken = std::any_of(score.parts.begin(), score.parts.end(),
                                           [&](const score::ScorePart& p) { return p.id == instrument; });
            if (!taken) break;
        }
        out += "    <score-part id=\"";
        append_escaped(out, part.id);
        out += "\">\n      <part-name>";
        append_escaped(out, part.name);
        out += "</part-name>\n      <score-instrument id=\"";
        append_escaped(out, instrument);
        out += "\"><instrument-name>";
        append_escaped(out, part.name);
        out += "</instrument-name></score-instrument>\n      <midi-instrument id=\"";
        append_escaped(out, instrument);
        out += "\"><midi-program>";
        // The model counts programs from 0 and MusicXML from 1, so 0 becomes 1. Values above 127
        // are held at 127 and written as 128.
        append_number(out, std::min<int>(part.midi_program, 127) + 1);
        out += "</midi-program></midi-instrument>\n    </score-part>\n";
    }
    out += "  </part-list>\n";

    // Harmonies by (part, measure), in their input order.
    std::vector<const score::ScoreHarmony*> grouped;
    // Sorting pointers avoids copying the harmonies and leaves the caller's span untouched.
    grouped.reserve(harmonies.size());
    for (const score::ScoreHarmony& h : harmonies) grouped.push_back(&h);
    // Stable, so that several symbols in one measure keep the order in which the caller listed
    // them.
    std::stable_sort(grouped.begin(), grouped.end(), [](const score::ScoreHarmony* a, const score::ScoreHarmony* b) {
        return std::pair{a->part_index, a->measure_index} < std::pair{b->part_index, b->measure_index};
    });
    // One cursor serves the whole document. The loops below visit (part, measure) in the same
    // rising order as the sort, so it moves forward and does not search again for each measure.
    // Harmonies that point to a measure that does not exist are stepped over: with four measures
    // in part 0, one for measure 9 is skipped when part 1 begins.
    auto next = grouped.begin();

    for (std::size_t p = 0; p < score.parts.size(); ++p) {
        const score::ScorePart& part = score.parts[p];
        out += "  <part id=\"";
        append_escaped(out, part.id);
        out += "\">\n";
        for (std::size_t m = 0; m < part.measures.size(); ++m) {
            const std::pair<std::uint64_t, std::uint64_t> key{p, m};
            while (next != grouped.end() && std::pair{(*next)->part_index, (*next)->measure_index} < key) ++next;
            auto last = next;
            while (last != grouped.end() && std::pair{(*last)->part_index, (*last)->measure_index} == key) ++last;
            // Passing null for measure 0 makes each part state its own attributes, even if the
            // part before it ended with equal ones.
            write_measure(out, part.measures[m], m == 0 ? nullptr : &part.measures[m - 1],
                          std::span<const score::ScoreHarmony* const>(grouped.data() + (next - grouped.begin()),
                                                                     static_cast<std::size_t>(last - next)),
                          hide_chord_symbols);
            next = last;
        }
        out += "  </part>\n";
    }
    out += "</score-partwise>\n";
    return out;
}

}  // namespace velmora::musicxml
