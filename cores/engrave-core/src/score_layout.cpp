#include <algorithm>
#include <array>
#include <cmath>
#include <map>
#include <string>

#include "velmora/engrave/score_layout.hpp"
#include "velmora/base/utf8.hpp"
#include "velmora/fonts/embedded_fonts.hpp"
#include "velmora/pdf/document_writer.hpp"
#include "velmora/pdf/page_canvas.hpp"
#include "velmora/pdf/text_font.hpp"

namespace velmora::engrave {
namespace {

using score::ScoreMeasure;
using score::ScoreNote;

constexpr std::size_t max_measures_per_system = 5;
constexpr std::size_t shown_title_characters = 53;
constexpr char32_t treble_clef = 0xE050, bass_clef = 0xE062;
constexpr char32_t sharp = 0xE262, flat = 0xE260, time_digit_zero = 0xE080;

// Key-signature positions in staff spaces below the top line of the treble staff; the bass
// staff's are one space lower.
constexpr std::array<float, 7> sharp_positions = {0.0f, 1.5f, -0.5f, 1.0f, 2.5f, 0.5f, 2.0f};
constexpr std::array<float, 7> flat_positions = {2.0f, 0.5f, 2.5f, 1.0f, 3.0f, 1.5f, 3.5f};

// The title as the header shows it: printable characters only, at most 53 of them.
std::string header_title(std::string_view title) {
    std::string out;
    std::size_t count = 0;
    for (char32_t c : pdf::decode_utf8(title)) {
        if (c < 32 || (c >= 127 && c <= 159)) continue;
        if (count == shown_title_characters) break;
        base::utf8::append(out, c);
        ++count;
    }
    return out;
}

std::size_t distinct_onsets(const ScoreMeasure& measure) {
    std::vector<std::uint32_t> starts;
    starts.reserve(measure.items.size());
    for (const auto& item : measure.items) starts.push_back(std::visit([](const auto& e) { return e.start; }, item));
    std::sort(starts.begin(), starts.end());
    return static_cast<std::size_t>(std::unique(starts.begin(), starts.end()) - starts.begin());
}

struct Extents {
    float above[2] = {5.0f, 5.0f};
    float below[2] = {5.0f, 5.0f};
};

Extents system_extents(std::span<const ScoreMeasure> measures) {
    Extents e;
    for (const auto& measure : measures) {
        for (const auto& item : measure.items) {
            const auto* note = std::get_if<ScoreNote>(&item);
            if (!note) continue;
            const int staff = note->staff == 2 ? 1 : 0;
            const std::int32_t top_step = staff == 1 ? 26 : 38;
            const float offset = static_cast<float>(top_step - note->pitch.diatonic_index()) * staff_space * 0.5f;
            e.above[staff] = std::max(e.above[staff], 17.0f - offset);
            e.below[staff] = std::max(e.below[staff], offset + 17.0f - 24.0f);
        }
    }
    return e;
}

void draw_number_glyphs(pdf::PageCanvas& canvas, unsigned value, float x, float y) {
    const std::string digits = std::to_string(value);
    for (std::size_t k = 0; k < digits.size(); ++k) {
        canvas.music_glyph(time_digit_zero + static_cast<char32_t>(digits[k] - '0'), x + 7.1f * static_cast<float>(k), y,
                           5.4f, false);
    }
}

struct PrefixShown {
    bool clef = false, key = false, time = false;
};

bool same_time(const ScoreMeasure& a, const ScoreMeasure& b) {
    return a.attributes.beats == b.attributes.beats && a.attributes.beat_type == b.attributes.beat_type;
}

bool same_key(const ScoreMeasure& a, const ScoreMeasure& b) {
    return a.attributes.key_fifths == b.attributes.key_fifths && a.attributes.key_mode == b.attributes.key_mode;
}

PrefixShown prefix_shown(std::span<const ScoreMeasure> measures, std::size_t index, bool first_in_system) {
    PrefixShown shown;
    shown.clef = first_in_system;
    shown.key = first_in_system || !same_key(measures[index], measures[index - 1]);
    shown.time = index == 0 || !same_time(measures[index], measures[index - 1]);
    return shown;
}

// Clef, key and time signature of both staves; returns the prefix width. Without a canvas it
// only measures.
float draw_prefix(pdf::PageCanvas* canvas, const ScoreMeasure& measure, const PrefixShown& shown, float start_x,
                  float upper_top, float lower_top) {
    float widest = 4.0f;
    for (int staff = 0; staff < 2; ++staff) {
        const float top = staff == 0 ? upper_top : lower_top;
        float x = start_x + 4.0f;
        if (shown.clef) {
            if (canvas != nullptr && staff == 0) {
                canvas->music_glyph(treble_clef, start_x + 4.0f, top + 18.0f, 6.0f, false);
            } else if (canvas != nullptr) {
                canvas->music_glyph(bass_clef, start_x + 4.0f, top + 6.0f, 6.0f, false);
            }
            x = start_x + 25.0f;
        }
        if (shown.key) {
            const int fifths = std::clamp<int>(measure.attributes.key_fifths, -7, 7);
            const auto& positions = fifths >= 0 ? sharp_positions : flat_positions;
            const float shift = staff == 0 ? 0.0f : 1.0f;
            for (int i = 0; i < std::abs(fifths); ++i) {
                if (canvas != nullptr) {
                    canvas->music_glyph(fifths >= 0 ? sharp : flat, x,
                                        top + (positions[static_cast<std::size_t>(i)] + shift) * staff_space, 4.98f, false);
                }
                x += 5.1f;
            }
        }
        if (shown.time) {
            const unsigned beats = measure.attributes.beats, beat_type = measure.attributes.beat_type;
            if (canvas != nullptr) {
                draw_number_glyphs(*canvas, beats, x, top + 6.0f);
                draw_number_glyphs(*canvas, beat_type, x, top + 18.0f);
            }
            x += (beats < 10 && beat_type < 10) ? 9.0f : 17.0f;
        }
        widest = std::max(widest, x - start_x);
    }
    return widest;
}

std::span<const score::ChordPlacement> chords_of(std::span<const score::ChordPlacement> chords, std::size_t index) {
    const auto lo = std::lower_bound(chords.begin(), chords.end(), index,
                                     [](const score::ChordPlacement& c, std::size_t i) { return c.measure_index < i; });
    const auto hi = std::upper_bound(lo, chords.end(), index,
                                     [](std::size_t i, const score::ChordPlacement& c) { return i < c.measure_index; });
    return {lo, hi};
}

// Reach of an unbeamed note's flag right of its head's centre (stem 0.52 spaces off, the
// widest flag 1.2 spaces), the space kept between ink, and how far an onset's ink reaches left
// of its x: a head, an accidental centred 8 pt left of it, a rest.
constexpr float flag_reach = 1.72f * staff_space;
constexpr float ink_clearance = 0.25f * staff_space;
constexpr float head_reach = 0.59f * staff_space;
constexpr float accidental_reach = 8.0f + 0.5f * 0.88f * staff_space;
constexpr float rest_reach = 0.7f * staff_space;

}  // namespace

float flag_room(const ScoreMeasure& measure) {
    struct Onset {
        bool flag = false, accidental = false, rest = false;
    };
    const float length = static_cast<float>(measure_ticks(measure));
    float needed = 0.0f;
    for (const std::uint8_t staff : {std::uint8_t{1}, std::uint8_t{2}}) {
        std::map<std::uint32_t, Onset> onsets;
        for (const auto& item : measure.items) {
            if (const auto* note = std::get_if<ScoreNote>(&item)) {
                if ((note->staff == 2 ? 2 : 1) != staff) continue;
                Onset& o = onsets[note->start];
                const std::string_view type = note_value_of(measure, note->id, note->duration).type;
                o.flag = o.flag || type == "eighth" || type == "16th" || type == "32nd" || type == "64th";
                // An accidental may show: the spelling differs from the key signature.
                o.accidental = o.accidental || note->pitch.accidental != score::pitch::key_signature_accidental(
                                                                             measure.attributes.key_fifths, note->pitch.letter);
            } else {
                const auto& rest = std::get<score::ScoreRest>(item);
                if ((rest.staff == 2 ? 2 : 1) == staff) onsets[rest.start].rest = true;
            }
        }
        for (auto it = onsets.begin(); it != onsets.end(); ++it) {
            const auto next = std::next(it);
            if (next == onsets.end() || !it->second.flag) continue;
            const Onset& n = next->second;
            const float reach = n.accidental ? accidental_reach : n.rest ? std::max(head_reach, rest_reach) : head_reach;
            const float distance = static_cast<float>(next->first - it->first);
            needed = std::max(needed, (flag_reach + ink_clearance + reach) * length / distance);
        }
    }
    return needed;
}

float natural_measure_width(const ScoreMeasure& measure, bool first_in_system) {
    const std::size_t n = distinct_onsets(measure);
    float width = 78.0f + 8.0f * static_cast<float>(n > 4 ? n - 4 : 0);
    if (first_in_system) width += 42.0f;
    return std::min(width, text_width);
}

float draw_page_header(pdf::PageCanvas& canvas, std::string_view title, std::uint32_t page_number) {
    const std::string shown = header_title(title);
    if (page_number <= 1) {
        canvas.text(shown, staff_left, 51.0f, 22.0f);
    } else {
        canvas.text(shown, staff_left, 38.0f, 12.0f);
    }
    canvas.text(std::to_string(page_number), 547.28f, 819.89f, 9.0f);
    return page_number <= 1 ? 66.0f : 54.0f;
}

std::expected<EngravedPages, std::string> engrave_pages(const score::WrittenScore& written,
                                                        std::span<const score::ChordPlacement> chords) {
    const auto& parts = written.score.parts;
    if (parts.empty() || score::engrave::first_entry_count(parts.front().measures) != 2 ||
        parts.front().measures.empty()) {
        return std::unexpected(std::string(not_two_staves_message));
    }
    const std::span<const ScoreMeasure> measures = parts.front().measures;
    const std::string title = written.score.title.value_or("Untitled");

    std::vector<std::string> labels;
    labels.reserve(chords.size());
    for (const auto& c : chords) labels.push_back(c.text);
    pdf::PageCanvas canvas;
    canvas.text_font = pdf::prepare_text_font(title, labels);
    auto music_font = pdf::MusicFont::parse(fonts::embedded_music_font());
    if (!music_font) return std::unexpected(music_font.error());
    canvas.music_font = *music_font;

    std::vector<std::vector<pdf::ContentOp>> pages;
    std::uint32_t page_number = 1;
    float y = draw_page_header(canvas, title, page_number);

    std::vector<float> widths;
    std::size_t start = 0;
    while (start < measures.size()) {
        widths.clear();
        float total = 0.0f;
        for (std::size_t i = start; i < measures.size() && i - start < max_measures_per_system; ++i) {
            const bool first = i == start;
            float w = natural_measure_width(measures[i], first);
            // Room for unbeamed flags: the music starts 12 pt after the prefix and ends 10 pt
            // before the barline.
            if (const float room = flag_room(measures[i]); room > 0.0f) {
                const float prefix = draw_prefix(nullptr, measures[i], prefix_shown(measures, i, first), 0.0f, 0.0f, 0.0f);
                w = std::min(std::max(w, room + prefix + 22.0f), text_width);
            }
            if (!first && (total + w > text_width || measures[i].new_system.value_or(false))) break;
            widths.push_back(w);
            total += w;
        }
        const float stretch = text_width / std::max(total, 1.0f);
        for (float& w : widths) w *= stretch;
        const auto system = measures.subspan(start, widths.size());

        const Extents e = system_extents(system);
        const float gap = std::max(e.below[0] + 24.0f + e.above[1], 48.0f);
        const float height = e.above[0] + 37.0f + gap + 24.0f + e.below[1] + 13.0f;
        if (y + height > lowest_system_bottom) {
            pages.push_back(canvas.take_page());
            ++page_number;
            y = draw_page_header(canvas, title, page_number);
        }
        const float upper_top = y + 37.0f + e.above[0];
        const float lower_top = upper_top + gap;
        const float lower_bottom = lower_top + 24.0f;

        for (const float top : {upper_top, lower_top}) {
            for (int line = 0; line < 5; ++line) {
                const float ly = top + staff_space * static_cast<float>(line);
                canvas.line(staff_left, ly, staff_right, ly, 0.52f);
            }
        }
        canvas.line(staff_left, upper_top, staff_left, lower_bottom, 0.7f);
        const float mid = (upper_top + lower_bottom) / 2.0f;
        canvas.curve(34.0f, upper_top, 25.0f, upper_top + 4.0f, 32.0f, mid - 5.0f, 24.0f, mid, 1.1f);
        canvas.curve(24.0f, mid, 32.0f, mid + 5.0f, 25.0f, lower_bottom - 4.0f, 34.0f, lower_bottom, 1.1f);

        float x = staff_left;
        ChordRows rows{{staff_left, staff_left}};
        for (std::size_t k = 0; k < widths.size(); ++k) {
            const std::size_t index = start + k;
            const ScoreMeasure& measure = measures[index];
            const PrefixShown shown = prefix_shown(measures, index, k == 0);
            MeasurePlacement placement;
            placement.upper_top = upper_top;
            placement.lower_top = lower_top;
            placement.start_x = x;
            placement.end_x = x + widths[k];
            placement.system_top = y;
            placement.prefix_width = draw_prefix(&canvas, measure, shown, x, upper_top, lower_top);
            layout_staff_music(canvas, measure, chords_of(chords, index), placement, rows);
            const bool last = index + 1 == measures.size();
            canvas.line(placement.end_x, upper_top, placement.end_x, lower_bottom, last ? 1.45f : 0.65f);
            x = placement.end_x;
        }
        y += height;
        start += widths.size();
    }
    pages.push_back(canvas.take_page());
    return EngravedPages{title, std::move(canvas.text_font), std::move(pages)};
}

std::expected<std::vector<std::uint8_t>, std::string> layout_score_pages(const score::WrittenScore& written,
                                                                         std::span<const score::ChordPlacement> chords) {
    auto engraved = engrave_pages(written, chords);
    if (!engraved) return std::unexpected(std::move(engraved.error()));
    auto bytes = pdf::write_document(engraved->title, engraved->text_font.get(), engraved->pages);
    if (!bytes) return std::unexpected(pdf::message(bytes.error()));
    return std::move(*bytes);
}

}  // namespace velmora::engrave
