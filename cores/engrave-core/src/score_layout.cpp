/*
 * Lays out the first part of a two-staff score as pages of drawing operations and hands them on to
 * be written as PDF bytes. engrave_pages fills one system after another: it picks the measures
 * that fit, shares the line's width among them, finds the height their notes need, starts a new
 * page if that is too much, and then draws. The position y runs down the page from system to
 * system and is set anew by each page header. Prefix widths come from the same two functions when
 * measuring and when drawing, so a change to what a prefix shows reaches both passes.
 */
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
// In the order B, E, A, D, G, C, F: 2.0 is the middle line, where B stands in the treble staff,
// and 0.5 the top space, its E.
constexpr std::array<float, 7> flat_positions = {2.0f, 0.5f, 2.5f, 1.0f, 3.0f, 1.5f, 3.5f};

// The title as the header shows it: printable characters only, at most 53 of them.
std::string header_title(std::string_view title) {
    std::string out;
    std::size_t count = 0;
    for (char32_t c : pdf::decode_utf8(title)) {
        // Control characters are dropped before counting, so they do not use up the 53.
        if (c < 32 || (c >= 127 && c <= 159)) continue;
        if (count == shown_title_characters) break;
        base::utf8::append(out, c);
        ++count;
    }
    return out;
}

// Counts the different start times of notes and rests over both staves: starts of 0, 0, 4, 4 and 8
// give 3. std::unique joins only neighbours, so the sort has to come first.
std::size_t distinct_onsets(const ScoreMeasure& measure) {
    std::vector<std::uint32_t> starts;
    starts.reserve(measure.items.size());
    for (const auto& item : measure.items) starts.push_back(std::visit([](const auto& e) { return e.start; }, item));
    std::sort(starts.begin(), starts.end());
    return static_cast<std::size_t>(std::unique(starts.begin(), starts.end()) - starts.begin());
}

// Room in points above the top line and below the bottom line of each staff, upper staff at index
// 0, lower at 1. A staff without notes keeps the 5 pt.
struct Extents {
    float above[2] = {5.0f, 5.0f};
    float below[2] = {5.0f, 5.0f};
};

// Takes the largest need over all notes of the system; rests are not looked at.
Extents system_extents(std::span<const ScoreMeasure> measures) {
    Extents e;
    for (const auto& measure : measures) {
        for (const auto& item : measure.items) {
            const auto* note = std::get_if<ScoreNote>(&item);
            if (!note) continue;
            const int staff = note->staff == 2 ? 1 : 0;
            const std::int32_t top_step = staff == 1 ? 26 : 38;
            // How far the note lies below the top line, negative above it; one diatonic step is
            // half a staff space.
            const float offset = static_cast<float>(top_step - note->pitch.diatonic_index()) * staff_space * 0.5f;
            // Keeps 17 pt beyond the note on both sides, and 24 is the staff's height. A note on
            // the top line has offset 0, so it asks for 17 above and -7 below, and the 5 pt stands
            // below.
            e.above[staff] = std::max(e.above[staff], 17.0f - offset);
            e.below[staff] = std::max(e.below[staff], offset + 17.0f - 24.0f);
        }
    }
    return e;
}

// The digit glyphs follow each other in code order, so 12 becomes the glyphs 1 and 2, the second
// 7.1 pt further right.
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
    // A change of mode alone, with the same number of sharps or flats, also counts as a new key.
    return a.attributes.key_fifths == b.attributes.key_fifths && a.attributes.key_mode == b.attributes.key_mode;
}

PrefixShown prefix_shown(std::span<const ScoreMeasure> measures, std::size_t index, bool first_in_system) {
    PrefixShown shown;
    shown.clef = first_in_system;
    // The measure before is read only when this one does not open a system, so index 0 must be
    // passed with first_in_system true.
    shown.key = first_in_system || !same_key(measures[index], measures[index - 1]);
    // Unlike clef and key, the time signature is not repeated on each system; it shows at the
    // start of the score and where it changes.
    shown.time = index == 0 || !same_time(measures[index], measures[index - 1]);
    return shown;
}

// Clef, key and time signature of both staves; returns the prefix width. Without a canvas it
// only measures.
float draw_prefix(pdf::PageCanvas* canvas, const ScoreMeasure& measure, const PrefixShown& shown, float start_x,
                  float upper_top, float lower_top) {
    // Width of a prefix that shows nothing. With a clef, two sharps and 4/4 it is 25 + 2 * 5.1 + 9
    // = 44.2.
    float widest = 4.0f;
    for (int staff = 0; staff < 2; ++staff) {
        const float top = staff == 0 ? upper_top : lower_top;
        float x = start_x + 4.0f;
        if (shown.clef) {
            if (canvas != nullptr && staff == 0) {
                // 18 pt down is the second line from the bottom, the G that this clef marks; the
                // bass clef below sits 6 pt down, on its F line.
                canvas->music_glyph(treble_clef, start_x + 4.0f, top + 18.0f, 6.0f, false);
            } else if (canvas != nullptr) {
                canvas->music_glyph(bass_clef, start_x + 4.0f, top + 6.0f, 6.0f, false);
            }
            x = start_x + 25.0f;
        }
        if (shown.key) {
            // The position tables hold seven entries, so a larger count must not reach them.
            const int fifths = std::clamp<int>(measure.attributes.key_fifths, -7, 7);
            const auto& positions = fifths >= 0 ? sharp_positions : flat_positions;
            const float shift = staff == 0 ? 0.0f : 1.0f;
            for (int i = 0; i < std::abs(fifths); ++i) {
                if (canvas != nullptr) {
                    canvas->music_glyph(fifths >= 0 ? sharp : flat, x,
                                        top + (positions[static_cast<std::size_t>(i)] + shift) * staff_space, 4.98f, false);
                }
                // Moves on without a canvas too, or the measured width would fall short of the
                // drawn one.
                x += 5.1f;
            }
        }
        if (shown.time) {
            const unsigned beats = measure.attributes.beats, beat_type = measure.attributes.beat_type;
            if (canvas != nullptr) {
                draw_number_glyphs(*canvas, beats, x, top + 6.0f);
                draw_number_glyphs(*canvas, beat_type, x, top + 18.0f);
            }
            // 4/4 takes 9 pt, 12/8 takes 17.
            x += (beats < 10 && beat_type < 10) ? 9.0f : 17.0f;
        }
        widest = std::max(widest, x - start_x);
    }
    return widest;
}

// Binary search, so chords must be sorted by measure_index. For indexes 0, 0, 2 measure 0 gets the
// first two and measure 1 an empty span.
std::span<const score::ChordPlacement> chords_of(std::span<const score::ChordPlacement> chords, std::size_t index) {
    const auto lo = std::lower_bound(chords.begin(), chords.end(), index,
                                     [](const score::ChordPlacement& c, std::size_t i) { return c.measure_index < i; });
    const auto hi = std::upper_bound(lo, chords.end(), index,
                                     [](std::size_t i, const score::ChordPlacement& c) { return i < c.measure_index; });
    return {lo, hi};
}

// Measures narrower than their ink needs take the room from the others' surplus over their
// own needs, in proportion to it; the sum stays the same.
void widen_to_least(std::vector<float>& widths, std::span<const float> least) {
    // Widths 50, 100, 150 with needs 80, 80, 110 lack 30 and have 20 + 40 = 60 to spare. Each
    // surplus is cut by half, which gives 80, 90, 130, still 300 in all.
    float deficit = 0.0f, surplus = 0.0f;
    for (std::size_t k = 0; k < widths.size(); ++k) {
        if (widths[k] < least[k]) {
            deficit += least[k] - widths[k];
        } else {
            surplus += widths[k] - least[k];
        }
    }
    // Either nobody is short or nobody can give; this also keeps the divisions below from a zero.
    if (deficit <= 0.0f || surplus <= 0.0f) return;
    const float share = std::min(deficit / surplus, 1.0f);
    for (std::size_t k = 0; k < widths.size(); ++k) {
        if (widths[k] < least[k]) {
            // When the surplus is too small, it is shared out by lack: with 10 to spare for 40
            // missing, each short measure gets a quarter of what it lacks.
            widths[k] += (least[k] - widths[k]) * std::min(surplus / deficit, 1.0f);
        } else {
            widths[k] -= (widths[k] - least[k]) * share;
        }
    }
}

}  // namespace

// Four onsets fit the basic 78 pt and each further one adds 8: six onsets make 94, or 136 at the
// start of a system. The comparison keeps n - 4 from wrapping below zero.
float natural_measure_width(const ScoreMeasure& measure, bool first_in_system) {
    const std::size_t n = distinct_onsets(measure);
    float width = 78.0f + 8.0f * static_cast<float>(n > 4 ? n - 4 : 0);
    if (first_in_system) width += 42.0f;
    return std::min(width, text_width);
}

// Returns the y at which the page's first system starts, lower on page 1 because of its larger
// title.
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
    // The order matters: front() may be called only once parts is known not to be empty. The loop
    // below relies on there being at least one measure.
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
    // Has to be set before the first header is drawn, as that already puts text on the canvas. It
    // is prepared from the whole title and all chord labels.
    canvas.text_font = pdf::prepare_text_font(title, labels);
    auto music_font = pdf::MusicFont::parse(fonts::embedded_music_font());
    if (!music_font) return std::unexpected(music_font.error());
    canvas.music_font = *music_font;

    std::vector<std::vector<pdf::ContentOp>> pages;
    std::uint32_t page_number = 1;
    float y = draw_page_header(canvas, title, page_number);

    std::vector<float> widths, least;
    std::size_t start = 0;
    while (start < measures.size()) {
        widths.clear();
        least.clear();
        float total = 0.0f, least_total = 0.0f;
        for (std::size_t i = start; i < measures.size() && i - start < max_measures_per_system; ++i) {
            // The first measure is taken whatever its width, so a system is never empty and the
            // outer loop always moves on.
            const bool first = i == start;
            const float w = natural_measure_width(measures[i], first);
            // The room its onsets' ink needs: the music starts 12 pt after the prefix and ends
            // 10 pt before the barline.
            const float need = least_music_width(measures[i]) + 22.0f +
                               draw_prefix(nullptr, measures[i], prefix_shown(measures, i, first), 0.0f, 0.0f, 0.0f);
            // Natural widths decide the system; it also ends where its measures' ink could not
            // all have its room, which the natural widths alone do not keep.
            if (!first && (total + w > text_width || least_total + need > text_width ||
                           measures[i].new_system.value_or(false))) {
                // Measure i opens the next system, where it is measured again with the clef and
                // key that a first measure shows.
                break;
            }
            widths.push_back(w);
            // The cap matters for a lone measure that needs more than the line. With it,
            // least_total never passes text_width.
            least.push_back(std::min(need, text_width));
            total += w;
            least_total += least.back();
        }
        // Fills the line from edge to edge, the last system included. The total is never above
        // text_width, so this does not shrink.
        const float stretch = text_width / std::max(total, 1.0f);
        for (float& w : widths) w *= stretch;
        // The widths now add up to text_width and the needs to no more than that, so the surplus
        // covers the deficit and each measure gets its capped need, apart from rounding.
        widen_to_least(widths, least);
        const auto system = measures.subspan(start, widths.size());

        const Extents e = system_extents(system);
        // From the top line of the upper staff to that of the lower. With 5 pt on both sides it
        // would be 34, so the least of 48 holds; with 17 on both it is 58.
        const float gap = std::max(e.below[0] + 24.0f + e.above[1], 48.0f);
        // At its smallest a system takes 5 + 37 + 48 + 24 + 5 + 13 = 132 pt.
        const float height = e.above[0] + 37.0f + gap + 24.0f + e.below[1] + 13.0f;
        // Decided before any of this system is drawn, so that it is not split between two pages.
        if (y + height > lowest_system_bottom) {
            pages.push_back(canvas.take_page());
            ++page_number;
            y = draw_page_header(canvas, title, page_number);
        }
        // The 37 pt strip under y is where layout_staff_music puts chord labels, tempo and measure
        // number, at 10 to 33 pt below system_top.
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
        // The brace is two mirrored curves that meet at its tip, halfway down the system.
        canvas.curve(34.0f, upper_top, 25.0f, upper_top + 4.0f, 32.0f, mid - 5.0f, 24.0f, mid, 1.1f);
        canvas.curve(24.0f, mid, 32.0f, mid + 5.0f, 25.0f, lower_bottom - 4.0f, 34.0f, lower_bottom, 1.1f);

        float x = staff_left;
        for (std::size_t k = 0; k < widths.size(); ++k) {
            const std::size_t index = start + k;
            const ScoreMeasure& measure = measures[index];
            // Must be asked with the same index and first flag as when measuring, or the prefix
            // would outgrow the room kept for it.
            const PrefixShown shown = prefix_shown(measures, index, k == 0);
            MeasurePlacement placement;
            placement.upper_top = upper_top;
            placement.lower_top = lower_top;
            placement.start_x = x;
            placement.end_x = x + widths[k];
            placement.system_top = y;
            // Set before the call below, which starts the music 12 pt to the right of this width.
            placement.prefix_width = draw_prefix(&canvas, measure, shown, x, upper_top, lower_top);
            layout_staff_music(canvas, measure, chords_of(chords, index), placement);
            const bool last = index + 1 == measures.size();
            canvas.line(placement.end_x, upper_top, placement.end_x, lower_bottom, last ? 1.45f : 0.65f);
            x = placement.end_x;
        }
        y += height;
        start += widths.size();
    }
    // The loop hands over a page only when a further system needs a new one, so the last page is
    // still on the canvas here.
    pages.push_back(canvas.take_page());
    // The title goes out in full, not in the header's shortened form. The font can be moved out
    // now because all drawing is done.
    return EngravedPages{title, std::move(canvas.text_font), std::move(pages)};
}

std::expected<std::vector<std::uint8_t>, std::string> layout_score_pages(const score::WrittenScore& written,
                                                                         std::span<const score::ChordPlacement> chords) {
    auto engraved = engrave_pages(written, chords);
    if (!engraved) return std::unexpected(std::move(engraved.error()));
    // write_document gets a bare pointer to the font, which engraved goes on owning during the
    // call.
    auto bytes = pdf::write_document(engraved->title, engraved->text_font.get(), engraved->pages);
    if (!bytes) return std::unexpected(pdf::message(bytes.error()));
    return std::move(*bytes);
}

}  // namespace velmora::engrave
