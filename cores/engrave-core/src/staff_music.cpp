#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>
#include <map>
#include <numeric>
#include <optional>
#include <set>
#include <string>
#include <utility>

#include "velmora/engrave/score_layout.hpp"
#include "velmora/pdf/page_canvas.hpp"
#include "velmora/pdf/text_font.hpp"
#include "velmora/score/note_value.hpp"
#include "velmora/score/rest_clearance.hpp"
#include "velmora/score/score_model.hpp"
#include "velmora/score/tuplets.hpp"

namespace velmora::engrave {
namespace {

using score::ScoreMeasure;
using score::ScoreNote;
using score::ScoreRest;

constexpr char32_t head_whole = 0xE0A2, head_half = 0xE0A3, head_black = 0xE0A4;
constexpr char32_t rest_whole = 0xE4E3, rest_half = 0xE4E4, rest_quarter = 0xE4E5, rest_eighth = 0xE4E6,
                   rest_16th = 0xE4E7, rest_32nd = 0xE4E8, rest_64th = 0xE4E9;
constexpr char32_t augmentation_dot = 0xE1E7;
constexpr char32_t tuplet_digit_zero = 0xE880, tuplet_colon = 0xE88A;
constexpr float tuplet_line = 0.6f;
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

// Labels in two rows, each left to right at its offset or after the row's last label, pulled
// left to end 3 pt before the barline.
void draw_chords(pdf::PageCanvas& canvas, std::span<const score::ChordPlacement> chords, const MeasurePlacement& p,
                 const MusicSpacing& g) {
    const float row_y[2] = {p.system_top + 10.0f, p.system_top + 22.0f};
    float free_x[2] = {p.start_x, p.start_x};
    for (const auto& chord : chords) {
        float w = 1.0f;
        if (canvas.text_font) w = std::max(chord_size * text_width_em(*canvas.text_font, chord.text), 1.0f);
        const float limit = std::max(p.end_x - p.start_x - 8.0f, 8.0f);
        const float shrink = std::min(limit / w, 1.0f);
        w *= shrink;
        float size = chord_size * shrink;
        const float right = p.end_x - w - 3.0f;
        const float x = std::min(g.x_of(chord.offset), right);
        int row = (free_x[0] > x && free_x[0] > free_x[1]) ? 1 : 0;
        // Pulled left of its row's free x (min(max(x, free), limit)), a label would be drawn over
        // the row's last one: it takes the other row when that one has room, else it shrinks into
        // the room its row has left.
        if (free_x[row] > right && free_x[1 - row] <= right) row = 1 - row;
        float at = std::min(std::max(x, free_x[row]), right);
        if (free_x[row] > right) {
            at = free_x[row];
            const float room = std::max(p.end_x - 3.0f - at, 1.0f);
            size *= room / w;
            w = room;
        }
        canvas.text(chord.text, at, row_y[row], size);
        free_x[row] = at + w + 2.0f;
    }
}

void draw_tempo(pdf::PageCanvas& canvas, const ScoreMeasure& measure, const MeasurePlacement& p) {
    if (measure.directions.empty()) return;
    const auto sounding = measure.directions.front().sounding_tempo();
    if (!sounding) return;
    const float bpm = std::nearbyint(sounding->tempo);  // halves to even
    if (!std::isfinite(bpm)) return;
    char digits[64];
    const auto [end, ec] = std::to_chars(digits, digits + sizeof digits, bpm, std::chars_format::fixed, 0);
    if (ec != std::errc{}) return;
    canvas.text(std::string(digits, end) + " BPM", std::max(p.start_x + 21.0f, p.end_x - 39.0f), p.system_top + 32.0f,
                tempo_size);
}

float glyph_advance(const pdf::PageCanvas& canvas, char32_t code_point, float staff_space) {
    const auto glyph = canvas.music_font->glyph_for(code_point);
    if (!glyph) return 0.0f;
    return static_cast<float>(canvas.music_font->advance(*glyph)) * 4.0f * staff_space /
           static_cast<float>(canvas.music_font->units_per_em());
}

// How far ink reaches right of its onset's x: a head (a whole one, a head moved right of a
// second), augmentation dots, an unbeamed flag (stem 0.52 spaces off, the widest flag 1.2
// spaces), a rest; how far the next onset's ink reaches left of its x: a head, an accidental
// centred 8 pt left of it, a rest; and the space kept between them.
constexpr float head_reach = 0.59f * staff_space;
constexpr float whole_head_reach = 0.844f * staff_space;
constexpr float second_shift = 0.8f * staff_space;
constexpr float flag_reach = 1.72f * staff_space;
constexpr float rest_reach = 0.7f * staff_space;
constexpr float accidental_reach = 8.0f + 0.5f * 0.88f * staff_space;
constexpr float ink_clearance = 0.25f * staff_space;
constexpr float end_room = 10.0f;  // the music width stops this far before the barline

bool has_flag(std::string_view type) { return flag_up(type) != 0; }

float dots_reach(std::uint8_t dots) {
    return dots == 0 ? 0.0f : (0.87f + 0.55f * static_cast<float>(dots - 1) + 0.4f) * staff_space;
}

float staff_top(const MeasurePlacement& p, std::uint8_t staff) { return staff == 2 ? p.lower_top : p.upper_top; }

struct AccidentalKey {
    score::StaffLetter letter;
    std::uint8_t staff;
    std::int8_t octave;
    auto operator<=>(const AccidentalKey&) const = default;
};

// The voice whose stems go up on each staff that holds two or more voices (`stem_up_voice`).
struct StemVoices {
    std::optional<std::uint16_t> upper[2];
};

StemVoices stem_voices(const ScoreMeasure& measure) {
    return {{score::stem_up_voice(measure, 1), score::stem_up_voice(measure, 2)}};
}

struct Head {
    float x, y;
};

// What a note group put on the page, for the rests and tuplet numbers placed after it.
struct DrawnGroup {
    std::uint8_t staff = 1;
    std::uint16_t voice = 1;
    std::uint32_t start = 0;
    std::vector<Head> heads;  // lowest first
    bool stem = false, up = false;
    float stem_x = 0.0f, stem_from = 0.0f, stem_to = 0.0f;
};

DrawnGroup draw_group(pdf::PageCanvas& canvas, const ScoreMeasure& measure, std::vector<const ScoreNote*>& notes,
                      const MeasurePlacement& p, const MusicSpacing& g, std::uint32_t length,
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

    DrawnGroup drawn;
    drawn.staff = staff == 2 ? 2 : 1;
    drawn.voice = lowest.voice;
    drawn.start = lowest.start;
    std::vector<Head>& heads = drawn.heads;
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

    if (value.type == "whole") return drawn;
    const Head low = heads.front(), high = heads.back();
    const float middle = top + 2.0f * s;
    // Each chord's stem follows its height, except on a staff of two voices, where that would
    // send one voice's stems through the other's notes: there one voice's stems go up, the
    // others' down.
    const std::optional<std::uint16_t> upper = stems.upper[staff == 2 ? 1 : 0];
    const bool up = upper ? lowest.voice == *upper : (low.y + high.y) / 2.0f >= middle;
    drawn.stem = true;
    drawn.up = up;
    drawn.stem_x = up ? low.x + 0.52f * s : high.x - 0.52f * s;
    drawn.stem_from = up ? low.y : high.y;
    drawn.stem_to = up ? high.y - 3.1f * s : low.y + 3.1f * s;
    canvas.line(drawn.stem_x, drawn.stem_from, drawn.stem_x, drawn.stem_to, 0.82f);
    if (const char32_t flag = flag_up(value.type); flag != 0) {
        canvas.music_glyph(up ? flag : flag + 1, drawn.stem_x, drawn.stem_to, s, false);
    }
    return drawn;
}

// The ink box of a notation glyph drawn at the origin, in points, y down.
struct GlyphInk {
    float left = 0.0f, top = 0.0f, right = 0.0f, bottom = 0.0f;
};

struct BoundsSink final : pdf::MusicFont::OutlineSink {
    float x0 = std::numeric_limits<float>::max(), y0 = x0, x1 = -x0, y1 = -x0;
    void point(float x, float y) {
        x0 = std::min(x0, x);
        x1 = std::max(x1, x);
        y0 = std::min(y0, y);
        y1 = std::max(y1, y);
    }
    void move_to(float x, float y) override { point(x, y); }
    void line_to(float x, float y) override { point(x, y); }
    void quad_to(float qx, float qy, float x, float y) override {
        point(qx, qy);
        point(x, y);
    }
    void cubic_to(float ax, float ay, float bx, float by, float x, float y) override {
        point(ax, ay);
        point(bx, by);
        point(x, y);
    }
    void close() override {}
};

// Control points included, so the box holds the ink; empty (all 0) without the glyph.
GlyphInk glyph_ink(const pdf::PageCanvas& canvas, char32_t code_point, float staff_space, bool centred) {
    if (!canvas.music_font) return {};
    const auto glyph = canvas.music_font->glyph_for(code_point);
    BoundsSink sink;
    if (!glyph || !canvas.music_font->outline(*glyph, sink)) return {};
    const float scale = 4.0f * staff_space / static_cast<float>(canvas.music_font->units_per_em());
    const float shift = centred ? static_cast<float>(canvas.music_font->advance(*glyph)) * scale / 2.0f : 0.0f;
    return {sink.x0 * scale - shift, -sink.y1 * scale, sink.x1 * scale - shift, -sink.y0 * scale};
}

// The heads and stems of the drawn groups, each staff's ink for the rests to clear.
void add_group_ink(std::map<std::uint8_t, score::RestClearance>& ink, const DrawnGroup& d, float s) {
    score::RestClearance& staff = ink.try_emplace(d.staff, score::rest_gap_spaces * s).first->second;
    for (const Head& h : d.heads) staff.add({h.x - 0.59f * s, h.y - 0.5f * s, h.x + 0.59f * s, h.y + 0.5f * s, d.voice, false});
    if (d.stem) {
        staff.add({d.stem_x - 0.41f, std::min(d.stem_from, d.stem_to), d.stem_x + 0.41f, std::max(d.stem_from, d.stem_to),
                   d.voice, false});
    }
}

// Rests in item order on their staff's middle line, moved by whole spaces to their voice's side
// until they clear the other voices' heads, stems and rests.
void draw_rests(pdf::PageCanvas& canvas, const ScoreMeasure& measure, const MeasurePlacement& p, const MusicSpacing& g,
                std::uint32_t length, std::span<const DrawnGroup> groups, const StemVoices& stems) {
    const float s = p.staff_space;
    std::map<std::uint8_t, score::RestClearance> ink;
    std::set<std::pair<std::uint8_t, std::uint16_t>> with_notes;  // (staff, voice)
    for (const DrawnGroup& d : groups) {
        add_group_ink(ink, d, s);
        with_notes.insert({d.staff, d.voice});
    }
    std::map<char32_t, GlyphInk> glyphs;
    for (const auto& item : measure.items) {
        const auto* rest = std::get_if<ScoreRest>(&item);
        if (rest == nullptr || (rest->voice >= 3 && rest->duration >= length)) continue;
        const std::uint8_t staff = rest->staff == 2 ? 2 : 1;
        float y = staff_top(p, staff) + 2.0f * s;
        // A whole-measure rest is the whole rest in any meter, so it takes no dots.
        const bool whole_measure = rest->duration == length;
        const auto value = note_value_of(measure, rest->id, rest->duration);
        const char32_t glyph = whole_measure ? rest_whole : rest_glyph(value.type);
        const float x = whole_measure ? (p.start_x + p.end_x) / 2.0f : g.x_of(rest->start);
        const GlyphInk shape = glyphs.try_emplace(glyph, glyph_ink(canvas, glyph, s, true)).first->second;
        score::RestClearance& staff_ink = ink.try_emplace(staff, score::rest_gap_spaces * s).first->second;
        const auto box = [&] {
            return score::InkBox{x + shape.left, y + shape.top, x + shape.right, y + shape.bottom, rest->voice, true};
        };
        const int side = score::rest_side(stems.upper[staff - 1], rest->voice, with_notes.contains({staff, rest->voice}));
        y += staff_ink.offset(box(), static_cast<float>(side) * s);
        staff_ink.add(box());
        canvas.music_glyph(glyph, x, y, s, true);
        if (!whole_measure) draw_dots(canvas, x, y, s, value.dots);
    }
}

// The number of each tuplet over (or under) its notes, in the tuplet digits of the notation
// font, with its bracket when it has one.
void draw_tuplets(pdf::PageCanvas& canvas, const ScoreMeasure& measure, const MeasurePlacement& p,
                  const MusicSpacing& g, std::span<const DrawnGroup> groups) {
    const float s = p.staff_space;
    for (const score::MeasureTuplet& t : score::tuplets(measure)) {
        std::vector<char32_t> digits;
        const auto append = [&](std::uint16_t n) {
            for (const char c : std::to_string(n)) digits.push_back(tuplet_digit_zero + static_cast<char32_t>(c - '0'));
        };
        if (t.show_number != score::ShowNumber::None && t.actual) {
            append(*t.actual);
            if (t.show_number == score::ShowNumber::Both && t.normal) {
                digits.push_back(tuplet_colon);
                append(*t.normal);
            }
        }
        if (digits.empty() && !t.bracket) continue;
        const std::uint8_t staff = t.staff == 2 ? 2 : 1;
        const float top = staff_top(p, staff);
        const bool below = t.placed_below;
        // Clear of the staff and of the heads and stem ends of its notes.
        float y = below ? top + 4.0f * s : top;
        for (const DrawnGroup& d : groups) {
            if (d.staff != staff || d.voice != t.voice || d.start < t.start || d.start >= t.end) continue;
            for (const Head& h : d.heads) y = below ? std::max(y, h.y + 0.5f * s) : std::min(y, h.y - 0.5f * s);
            if (d.stem) y = below ? std::max(y, d.stem_to) : std::min(y, d.stem_to);
        }
        y += below ? 0.95f * s : -0.95f * s;
        const float left = t.open_start ? p.start_x + p.prefix_width + 4.0f : g.x_of(t.start) - 0.6f * s;
        const float right = t.open_end ? p.end_x - 2.0f : g.x_of(t.last_start) + 0.9f * s;
        const float middle = (left + right) / 2.0f;
        // The number centred on the bracket line.
        float number_left = middle, number_right = middle;
        if (!digits.empty()) {
            float width = 0.0f;
            GlyphInk ink;
            for (const char32_t d : digits) {
                const GlyphInk one = glyph_ink(canvas, d, s, false);
                ink.top = std::min(ink.top, one.top);
                ink.bottom = std::max(ink.bottom, one.bottom);
                width += canvas.music_font ? glyph_advance(canvas, d, s) : 0.0f;
            }
            const float baseline = y - (ink.top + ink.bottom) / 2.0f;
            float x = middle - width / 2.0f;
            number_left = x - 0.3f * s;
            for (const char32_t d : digits) x += canvas.music_glyph(d, x, baseline, s, false);
            number_right = x + 0.3f * s;
        }
        if (!t.bracket) continue;
        const float hook = below ? -0.8f * s : 0.8f * s;
        canvas.line(left, y, number_left, y, tuplet_line);
        canvas.line(number_right, y, right, y, tuplet_line);
        if (!t.open_start) canvas.line(left, y, left, y + hook, tuplet_line);
        if (!t.open_end) canvas.line(right, y, right, y + hook, tuplet_line);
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

std::vector<OnsetRoom> onset_rooms(const ScoreMeasure& measure) {
    struct Onset {
        float right = 0.0f, left = 0.0f;  // ink reach from the onset's x
        bool flag = false;
    };
    std::map<std::uint32_t, Onset> onsets[2];  // per staff
    std::set<std::uint32_t> starts;
    // Heads of one staff and start by step, for the seconds that move a head right.
    std::map<std::pair<std::size_t, std::uint32_t>, std::vector<std::int32_t>> steps;
    for (const auto& item : measure.items) {
        if (const auto* note = std::get_if<ScoreNote>(&item)) {
            const std::size_t staff = note->staff == 2 ? 1 : 0;
            Onset& o = onsets[staff][note->start];
            const auto value = note_value_of(measure, note->id, note->duration);
            const float head = value.type == "whole" ? whole_head_reach : head_reach;
            o.flag = o.flag || has_flag(value.type);
            o.right = std::max({o.right, head, dots_reach(value.dots), o.flag ? flag_reach : 0.0f});
            // An accidental may show: the spelling differs from the key signature.
            const bool accidental =
                note->pitch.accidental != score::pitch::key_signature_accidental(measure.attributes.key_fifths, note->pitch.letter);
            o.left = std::max(o.left, accidental ? accidental_reach : head);
            steps[{staff, note->start}].push_back(note->pitch.diatonic_index());
            starts.insert(note->start);
        } else {
            const auto& rest = std::get<ScoreRest>(item);
            Onset& o = onsets[rest.staff == 2 ? 1 : 0][rest.start];
            const auto value = note_value_of(measure, rest.id, rest.duration);
            o.right = std::max(o.right, rest_reach + dots_reach(value.dots));
            o.left = std::max(o.left, rest_reach);
            starts.insert(rest.start);
        }
    }
    for (auto& [at, list] : steps) {
        std::sort(list.begin(), list.end());
        if (std::adjacent_find(list.begin(), list.end(), [](std::int32_t a, std::int32_t b) { return b - a == 1; }) !=
            list.end()) {
            onsets[at.first][at.second].right += second_shift;
        }
    }
    std::vector<OnsetRoom> out;
    out.reserve(starts.size());
    for (const std::uint32_t start : starts) out.push_back({start, 0.0f});
    // An onset keeps its room up to the next onset of its staff; the room is kept from the
    // onset to the next one of either staff, which comes no later. The last onset of a staff
    // keeps its flag clear of the barline.
    for (const auto& staff : onsets) {
        auto room = out.begin();
        for (auto it = staff.begin(); it != staff.end(); ++it) {
            room = std::lower_bound(room, out.end(), it->first,
                                    [](const OnsetRoom& r, std::uint32_t t) { return r.start < t; });
            const auto next = std::next(it);
            const float need = next != staff.end() ? it->second.right + ink_clearance + next->second.left
                                                   : std::max(it->second.right + ink_clearance - end_room, 0.0f);
            room->room = std::max(room->room, need);
        }
    }
    return out;
}

float least_music_width(const ScoreMeasure& measure) {
    float sum = 0.0f;
    for (const OnsetRoom& r : onset_rooms(measure)) sum += r.room;
    return sum;
}

MusicSpacing::MusicSpacing(const ScoreMeasure& measure, float first_x, float width) : first_(first_x) {
    const std::vector<OnsetRoom> onsets = onset_rooms(measure);
    const std::uint32_t length = measure_ticks(measure);
    // The stretches from each onset to the next, the last to the measure's end (none when the
    // music runs past it).
    struct Stretch {
        float ticks = 0.0f, room = 0.0f;
        bool held = false;  // given its room
    };
    std::vector<Stretch> stretches;
    float free_ticks = 0.0f;
    for (std::size_t i = 0; i < onsets.size(); ++i) {
        const std::uint32_t to = i + 1 < onsets.size() ? onsets[i + 1].start : std::max(length, onsets[i].start);
        stretches.push_back({static_cast<float>(to - onsets[i].start), onsets[i].room, false});
        free_ticks += stretches.back().ticks;
    }
    const float lead = static_cast<float>(onsets.empty() ? length : onsets.front().start);
    free_ticks += lead;
    // In proportion to time, unless that leaves a stretch short of its room: then it has its
    // room and the others share the rest. The stretches that need the most per tick are held
    // first; each one held lowers what the others get per tick, so the scan goes on until
    // none is short.
    std::vector<std::size_t> order(stretches.size());
    std::iota(order.begin(), order.end(), std::size_t{0});
    std::sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
        return stretches[a].room * stretches[b].ticks > stretches[b].room * stretches[a].ticks;
    });
    float free_width = width;
    float per_tick = free_ticks > 0.0f ? free_width / free_ticks : 0.0f;
    for (const std::size_t k : order) {
        Stretch& st = stretches[k];
        if (st.room <= per_tick * st.ticks) break;
        st.held = true;
        free_width -= st.room;
        free_ticks -= st.ticks;
        per_tick = free_ticks > 0.0f ? std::max(free_width, 0.0f) / free_ticks : 0.0f;
    }
    // Too narrow for every room: the rooms shrink together and nothing is left to share.
    float scale = 1.0f;
    if (free_width < 0.0f) {
        per_tick = 0.0f;
        float held = 0.0f;
        for (const Stretch& st : stretches) held += st.held ? st.room : 0.0f;
        scale = held > 0.0f ? width / held : 1.0f;
    }
    per_tick_ = per_tick;
    float x = first_x + lead * per_tick;
    for (std::size_t i = 0; i < onsets.size(); ++i) {
        times_.push_back(onsets[i].start);
        xs_.push_back(x);
        x += stretches[i].held ? stretches[i].room * scale : stretches[i].ticks * per_tick;
    }
    if (!onsets.empty()) {
        times_.push_back(onsets.back().start + static_cast<std::uint32_t>(stretches.back().ticks));
        xs_.push_back(x);
    }
}

float MusicSpacing::x_of(std::uint64_t ticks) const {
    const auto after = std::upper_bound(times_.begin(), times_.end(), ticks);
    if (after == times_.begin()) return first_ + static_cast<float>(ticks) * per_tick_;
    const std::size_t i = static_cast<std::size_t>(after - times_.begin()) - 1;
    if (after == times_.end()) return xs_[i] + static_cast<float>(ticks - times_[i]) * per_tick_;
    // Inside a stretch its width is spread evenly.
    const float part = static_cast<float>(ticks - times_[i]) / static_cast<float>(*after - times_[i]);
    return xs_[i] + (xs_[i + 1] - xs_[i]) * part;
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
    const std::uint32_t length = measure_ticks(measure);
    const float first = p.start_x + p.prefix_width + 12.0f;
    const MusicSpacing g(measure, first, std::max(p.end_x - first - 10.0f, 1.0f));

    canvas.text(measure.number, p.start_x + 3.0f, p.system_top + 33.0f, number_size);
    draw_chords(canvas, chords, p, g);
    draw_tempo(canvas, measure, p);

    // Voice, staff and start packed so that groups come out by voice, then staff, then start.
    std::map<std::uint64_t, std::vector<const ScoreNote*>> groups;
    for (const auto& item : measure.items) {
        if (const auto* note = std::get_if<ScoreNote>(&item)) {
            const std::uint64_t key = (std::uint64_t{note->voice} << 48) | (std::uint64_t{note->staff} << 32) | note->start;
            groups[key].push_back(note);
        }
    }
    std::map<AccidentalKey, std::int8_t> accidentals;
    const StemVoices stems = stem_voices(measure);
    std::vector<DrawnGroup> drawn;
    drawn.reserve(groups.size());
    for (auto& [key, notes] : groups) drawn.push_back(draw_group(canvas, measure, notes, p, g, length, accidentals, stems));
    // The rests after the notes, so that they know where the other voices' ink stands.
    draw_rests(canvas, measure, p, g, length, drawn, stems);
    draw_tuplets(canvas, measure, p, g, drawn);
}

}  // namespace velmora::engrave
