#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>
#include <map>
#include <numeric>
#include <optional>
#include <string>

#include "velmora/engrave/score_layout.hpp"
#include "velmora/pdf/page_canvas.hpp"
#include "velmora/pdf/text_font.hpp"
#include "velmora/score/note_value.hpp"
#include "velmora/score/score_model.hpp"

namespace velmora::engrave {
namespace {

using score::ScoreMeasure;
using score::ScoreNote;
using score::ScoreRest;

constexpr char32_t head_whole = 0xE0A2, head_half = 0xE0A3, head_black = 0xE0A4;
constexpr char32_t rest_whole = 0xE4E3, rest_half = 0xE4E4, rest_quarter = 0xE4E5, rest_eighth = 0xE4E6,
                   rest_16th = 0xE4E7, rest_32nd = 0xE4E8, rest_64th = 0xE4E9;
constexpr char32_t augmentation_dot = 0xE1E7;
constexpr float chord_size = 11.5f;
constexpr float tempo_size = 7.4f;
constexpr float number_size = 8.0f;

std::uint32_t end_of(std::uint32_t start, std::uint32_t duration) {
    const std::uint64_t end = std::uint64_t{start} + duration;
    return static_cast<std::uint32_t>(std::min<std::uint64_t>(end, std::numeric_limits<std::uint32_t>::max()));
}

std::int32_t top_line_step(std::uint8_t staff) { return staff == 2 ? 26 : 38; }

char32_t accidental_glyph(std::int8_t accidental) {
    switch (accidental) {
        case -2: return 0xE264;
        case -1: return 0xE260;
        case 1: return 0xE262;
        case 2: return 0xE263;
        default: return 0xE261;
    }
}

char32_t rest_glyph(std::string_view type) {
    if (type == "whole") return rest_whole;
    if (type == "half") return rest_half;
    if (type == "eighth") return rest_eighth;
    if (type == "16th") return rest_16th;
    if (type == "32nd") return rest_32nd;
    if (type == "64th") return rest_64th;
    return rest_quarter;
}

// Up flag of a value with a flag, 0 for the rest.
char32_t flag_up(std::string_view type) {
    if (type == "eighth") return 0xE240;
    if (type == "16th") return 0xE242;
    if (type == "32nd") return 0xE244;
    if (type == "64th") return 0xE246;
    return 0;
}

// A fitted value, when the fraction still fits the fitting's operand widths once reduced.
std::optional<score::NoteValueFit> fit_reduced(std::uint64_t numerator, std::uint64_t denominator) {
    if (numerator == 0 || denominator == 0) return std::nullopt;
    const std::uint64_t g = std::gcd(numerator, denominator);
    numerator /= g;
    denominator /= g;
    if (numerator > std::numeric_limits<std::uint32_t>::max() || denominator > std::numeric_limits<std::uint16_t>::max())
        return std::nullopt;
    return score::notation::fit_note_value(static_cast<std::uint32_t>(numerator),
                                           static_cast<std::uint16_t>(denominator));
}

// The measure's own note value of an item: the recorded one, the plain value a recorded tuplet
// note stands for, or the value fitted to the duration.
std::optional<NoteValueName> recorded_note_value(const ScoreMeasure& measure, std::uint64_t item,
                                                 std::uint32_t duration) {
    const std::uint16_t divisions = measure.attributes.divisions;
    if (const auto it = measure.notation.find(item); it != measure.notation.end() && it->second.duration == duration) {
        const auto& entry = it->second;
        if (entry.type) return NoteValueName{*entry.type, entry.dots};
        if (entry.actual_notes.value_or(0) != 0 && entry.normal_notes.value_or(0) != 0) {
            if (auto fit = fit_reduced(std::uint64_t{duration} * *entry.actual_notes,
                                       std::uint64_t{divisions} * *entry.normal_notes)) {
                return NoteValueName{fit->type, fit->dots};
            }
        }
    }
    if (auto fit = score::notation::fit_note_value(duration, divisions)) return NoteValueName{fit->type, fit->dots};
    if (auto fit = score::notation::fit_tuplet_duration(duration, divisions)) return NoteValueName{fit->type, fit->dots};
    return std::nullopt;
}

float text_width_em(const pdf::PreparedFont& font, std::string_view text) {
    float sum = 0.0f;
    for (char32_t c : pdf::decode_utf8(text)) {
        const auto it = font.characters.find(c);
        sum += it == font.characters.end() ? font.default_width : it->second.width_em;
    }
    return sum;
}

struct Geometry {
    float first = 0.0f;  // x of offset 0
    float width = 1.0f;  // usable width
    float length = 1.0f; // ticks
    float x_of(std::uint64_t offset) const { return first + static_cast<float>(offset) * width / length; }
};

// The height of a text's box per point of size: from the font's descender (negative) to its
// ascender.
float text_box_height_em(const pdf::PreparedFont* font) {
    return font != nullptr ? (font->ascent - font->descent) / 1000.0f : 0.0f;
}

// Labels in two rows, each left to right at its offset or after the row's last label, pulled
// left to end 3 pt before the barline where the row leaves room; the second row far enough
// below the first that their boxes never meet, and clear of the measure number and the tempo
// text beside which it stands.
void draw_chords(pdf::PageCanvas& canvas, std::span<const score::ChordPlacement> chords, const MeasurePlacement& p,
                 const Geometry& g, ChordRows& rows, float beside_texts_end) {
    const float row_y[2] = {p.system_top + 10.0f,
                            p.system_top + 10.0f +
                                std::max(12.0f, text_box_height_em(canvas.text_font.get()) * chord_size + 1.0f)};
    rows.free_x[1] = std::max(rows.free_x[1], beside_texts_end);
    const float last_x = staff_right - 3.0f;
    for (const auto& chord : chords) {
        float w = 1.0f;
        if (canvas.text_font) w = std::max(chord_size * text_width_em(*canvas.text_font, chord.text), 1.0f);
        const float limit = std::max(p.end_x - p.start_x - 8.0f, 8.0f);
        const float shrink = std::min(limit / w, 1.0f);
        w *= shrink;
        float size = chord_size * shrink;
        const float right = p.end_x - w - 3.0f;
        const float wanted = std::min(g.x_of(chord.offset), right);
        const auto x_in = [&](int row) { return std::max(wanted, rows.free_x[row]); };
        int row = (rows.free_x[0] > wanted && rows.free_x[0] > rows.free_x[1]) ? 1 : 0;
        if (x_in(row) > right && x_in(1 - row) <= right) row = 1 - row;
        const float x = x_in(row);
        if (x + w > last_x) {  // the end of the system: shrink into the room left
            const float room = std::max(last_x - x, 1.0f);
            size *= room / w;
            w = room;
        }
        canvas.text(chord.text, x, row_y[row], size);
        rows.free_x[row] = x + w + 2.0f;
    }
}

// At the start of the measure, after its number; returns where the text ends (the start of
// the measure without a tempo text).
float draw_tempo(pdf::PageCanvas& canvas, const ScoreMeasure& measure, const MeasurePlacement& p, float number_end) {
    if (measure.directions.empty()) return p.start_x;
    const auto sounding = measure.directions.front().sounding_tempo();
    if (!sounding) return p.start_x;
    const float bpm = std::nearbyint(sounding->tempo);  // halves to even
    if (!std::isfinite(bpm)) return p.start_x;
    char digits[64];
    const auto [end, ec] = std::to_chars(digits, digits + sizeof digits, bpm, std::chars_format::fixed, 0);
    if (ec != std::errc{}) return p.start_x;
    const std::string text = std::string(digits, end) + " BPM";
    const float x = std::max(p.start_x + 3.0f, number_end + 3.0f);
    canvas.text(text, x, p.system_top + 32.0f, tempo_size);
    return canvas.text_font ? x + tempo_size * text_width_em(*canvas.text_font, text) : x;
}

float staff_top(const MeasurePlacement& p, std::uint8_t staff) { return staff == 2 ? p.lower_top : p.upper_top; }

struct AccidentalKey {
    score::StaffLetter letter;
    std::uint8_t staff;
    std::int8_t octave;
    auto operator<=>(const AccidentalKey&) const = default;
};

// The voice whose stems go up on each staff that holds two or more voices in the measure.
struct StemVoices {
    std::optional<std::uint16_t> upper[2];
};

StemVoices stem_voices(const ScoreMeasure& measure) {
    StemVoices out;
    for (const std::uint8_t staff : {std::uint8_t{1}, std::uint8_t{2}}) {
        std::optional<std::uint16_t> first;
        bool several = false;
        for (const auto& item : measure.items) {
            const auto* note = std::get_if<ScoreNote>(&item);
            if (note == nullptr || (note->staff == 2 ? 2 : 1) != staff) continue;
            if (!first) first = note->voice;
            several = several || note->voice != *first;
        }
        if (several) out.upper[staff - 1] = score::upper_voice(measure, staff);
    }
    return out;
}

void draw_group(pdf::PageCanvas& canvas, const ScoreMeasure& measure, std::vector<const ScoreNote*>& notes,
                const MeasurePlacement& p, const Geometry& g, std::uint32_t length,
                std::map<AccidentalKey, std::int8_t>& accidentals, const StemVoices& stems) {
    const float s = p.staff_space;
    std::stable_sort(notes.begin(), notes.end(), [](const ScoreNote* a, const ScoreNote* b) {
        return a->pitch.diatonic_index() < b->pitch.diatonic_index();
    });
    const ScoreNote& lowest = *notes.front();
    const auto value = note_value_of(measure, lowest.id, lowest.duration);
    const char32_t head = value.type == "whole" ? head_whole : value.type == "half" ? head_half : head_black;
    const std::uint8_t staff = lowest.staff;
    const float top = staff_top(p, staff);
    const std::int32_t top_step = top_line_step(staff);
    const float group_x = g.x_of(lowest.start);

    struct Head {
        float x, y;
    };
    std::vector<Head> heads;
    heads.reserve(notes.size());
    bool previous_displaced = false;
    for (std::size_t i = 0; i < notes.size(); ++i) {
        const ScoreNote& note = *notes[i];
        const float y = top + static_cast<float>(top_step - note.pitch.diatonic_index()) * s * 0.5f;
        bool displaced = false;
        if (i > 0 && !previous_displaced && std::fabs(heads.back().y - y) <= 0.51f * s) displaced = true;
        previous_displaced = displaced;
        const float x = group_x + (displaced ? 0.8f * s : 0.0f);

        for (float line = top - s; line >= y - 0.1f; line -= s) canvas.line(x - 0.87f * s, line, x + 0.87f * s, line, 0.55f);
        for (float line = top + 5.0f * s; line <= y + 0.1f; line += s)
            canvas.line(x - 0.87f * s, line, x + 0.87f * s, line, 0.55f);

        const AccidentalKey key{note.pitch.letter, note.staff, note.pitch.octave};
        const auto in_force = accidentals.find(key);
        const std::int8_t current = in_force != accidentals.end()
                                        ? in_force->second
                                        : score::pitch::key_signature_accidental(measure.attributes.key_fifths,
                                                                                 note.pitch.letter);
        if (note.pitch.accidental != current && !note.tie_stop) {
            canvas.music_glyph(accidental_glyph(note.pitch.accidental), x - 8.0f, y, 0.88f * s, true);
            accidentals[key] = note.pitch.accidental;
        }

        canvas.music_glyph(head, x, y, s, true);
        draw_dots(canvas, x, y, s, value.dots);

        if (note.tie_start) {
            const std::uint32_t end = end_of(note.start, note.duration);
            const float tie_end = end < length ? g.x_of(end) - 3.0f : p.end_x - 1.0f;
            draw_tie(canvas, x + 0.67f * s, tie_end, y + 0.52f * s);
        }
        if (note.tie_stop && note.start == 0) {
            draw_tie(canvas, p.start_x + p.prefix_width + 1.0f, x - 3.0f, y + 0.52f * s);
        }
        heads.push_back({x, y});
    }

    if (value.type == "whole") return;
    const Head low = heads.front(), high = heads.back();
    const float middle = top + 2.0f * s;
    // Two voices on a staff: the one standing highest has its stems up, the others down, so no
    // stem runs through the other voice.
    const std::optional<std::uint16_t> upper = stems.upper[staff == 2 ? 1 : 0];
    const bool up = upper ? lowest.voice == *upper : (low.y + high.y) / 2.0f >= middle;
    const float stem_x = up ? low.x + 0.52f * s : high.x - 0.52f * s;
    const float stem_from = up ? low.y : high.y;
    const float stem_to = up ? high.y - 3.1f * s : low.y + 3.1f * s;
    canvas.line(stem_x, stem_from, stem_x, stem_to, 0.82f);
    if (const char32_t flag = flag_up(value.type); flag != 0) {
        canvas.music_glyph(up ? flag : flag + 1, stem_x, stem_to, s, false);
    }
}

}  // namespace

std::uint32_t measure_ticks(const ScoreMeasure& measure) {
    std::uint32_t length = 0;
    if (measure.implicit) {
        length = score::content_end(measure);
    } else {
        const std::uint32_t divisions = std::max<std::uint32_t>(measure.attributes.divisions, 1);
        const std::uint32_t beat_type = std::max<std::uint32_t>(measure.attributes.beat_type, 1);
        length = divisions * measure.attributes.beats * 4 / beat_type;
    }
    return std::max<std::uint32_t>(length, 1);
}

NoteValueName note_value_of(const ScoreMeasure& measure, std::uint64_t item, std::uint32_t duration) {
    if (auto recorded = recorded_note_value(measure, item, duration)) return *recorded;
    if (auto fit = score::notation::fit_tuplet_duration(duration, measure.attributes.divisions))
        return {fit->type, fit->dots};
    return {"quarter", 0};
}

void draw_dots(pdf::PageCanvas& canvas, float x, float y, float space, std::uint8_t count) {
    for (std::uint8_t i = 0; i < count; ++i) {
        canvas.music_glyph(augmentation_dot, x + (0.87f + 0.55f * static_cast<float>(i)) * space, y - 0.22f * space,
                           space, false);
    }
}

void draw_tie(pdf::PageCanvas& canvas, float x1, float x2, float y) {
    if (x2 <= x1 + 1.0f) return;
    const float e = (x2 - x1) * 0.28f;
    canvas.curve(x1, y, x1 + e, y + 4.0f, x2 - e, y + 4.0f, x2, y, 0.56f);
}

void layout_staff_music(pdf::PageCanvas& canvas, const ScoreMeasure& measure,
                        std::span<const score::ChordPlacement> chords, const MeasurePlacement& p) {
    ChordRows rows{{p.start_x, p.start_x}};
    layout_staff_music(canvas, measure, chords, p, rows);
}

void layout_staff_music(pdf::PageCanvas& canvas, const ScoreMeasure& measure,
                        std::span<const score::ChordPlacement> chords, const MeasurePlacement& p, ChordRows& rows) {
    const float s = p.staff_space;
    const std::uint32_t length = measure_ticks(measure);
    Geometry g;
    g.first = p.start_x + p.prefix_width + 12.0f;
    g.width = std::max(p.end_x - g.first - 10.0f, 1.0f);
    g.length = static_cast<float>(length);

    canvas.text(measure.number, p.start_x + 3.0f, p.system_top + 33.0f, number_size);
    const float number_end =
        p.start_x + 3.0f + (canvas.text_font ? number_size * text_width_em(*canvas.text_font, measure.number) : 0.0f);
    const float tempo_end = draw_tempo(canvas, measure, p, number_end);
    draw_chords(canvas, chords, p, g, rows, std::max(number_end, tempo_end) + 2.0f);

    // Voice, staff and start packed so that groups come out by voice, then staff, then start.
    std::map<std::uint64_t, std::vector<const ScoreNote*>> groups;
    for (const auto& item : measure.items) {
        if (const auto* note = std::get_if<ScoreNote>(&item)) {
            const std::uint64_t key = (std::uint64_t{note->voice} << 48) | (std::uint64_t{note->staff} << 32) | note->start;
            groups[key].push_back(note);
            continue;
        }
        const auto& rest = std::get<ScoreRest>(item);
        if (rest.voice >= 3 && rest.duration >= length) continue;
        const float y = staff_top(p, rest.staff) + 2.0f * s;
        if (rest.duration == length) {
            // A whole-measure rest is the whole rest in any meter, so it takes no dots.
            canvas.music_glyph(rest_whole, (p.start_x + p.end_x) / 2.0f, y, s, true);
            continue;
        }
        const auto value = note_value_of(measure, rest.id, rest.duration);
        const float x = g.x_of(rest.start);
        canvas.music_glyph(rest_glyph(value.type), x, y, s, true);
        draw_dots(canvas, x, y, s, value.dots);
    }

    std::map<AccidentalKey, std::int8_t> accidentals;
    const StemVoices stems = stem_voices(measure);
    for (auto& [key, notes] : groups) draw_group(canvas, measure, notes, p, g, length, accidentals, stems);
}

}  // namespace velmora::engrave
