/*
 * Supplies the drawing pieces of the piano roll: colour mixing, pitch names, grid lines, the key
 * column, single notes and their bend curves. Times and pitches become positions through
 * RollGeometry, and what lies outside the clip is mostly skipped before any shape is made.
 * pixel_snap_for decides from the note density whether narrow notes should be merged per pixel,
 * and returns nothing when they need not be. paint_note builds one note in layers from back to
 * front, so the order of its steps decides what covers what.
 */
#include "velmora/piano_roll/painting.hpp"

#include "roll_math.hpp"
#include "velmora/gui/fonts.hpp"
#include "velmora/kit/saturating_cast.hpp"
#include "velmora/piano_roll/pitch_bend.hpp"
#include "velmora/piano_roll/snap.hpp"
#include "velmora/vantle/colour_mix.hpp"
#include "velmora/vantle/text.hpp"
#include "velmora/vantle/theme.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

namespace velmora::piano_roll {

using gui::Color32;
using kit::saturating_cast;

namespace {

constexpr Color32 rgb(std::uint32_t hex) {
    return Color32::from_rgb(static_cast<std::uint8_t>(hex >> 16), static_cast<std::uint8_t>(hex >> 8),
                             static_cast<std::uint8_t>(hex));
}

constexpr bool is_black_key(std::uint8_t pitch) {
    switch (pitch % 12) {
    case 1: case 3: case 6: case 8: case 10: return true;
    default: return false;
    }
}

float row_top_of(const RollGeometry& g, int pitch) {
    // Screen y grows downwards while pitch grows upwards, so rows are counted from the content's
    // bottom. The lowest pitch has its top one row height above that bottom.
    return g.content.max.y - static_cast<float>(pitch + 1 - static_cast<int>(g.lowest)) * g.row_height;
}

void vertical_line(gui::Painter& p, const RollGeometry& g, float x, gui::Stroke stroke) {
    p.line({x, g.content.min.y}, {x, g.content.max.y}, stroke);
}

float x_of(const RollGeometry& g, double t) {
    return static_cast<float>(g.content.min.x + (t - g.view_start) / g.span * g.content.width());
}

// Indices of origin + i × step inside the view, as the grid and ruler count them.
std::pair<std::int64_t, std::int64_t> steps_in_view(const RollGeometry& g, double origin, double step) {
    // The tolerance keeps a line that falls on the view's edge despite rounding. In doubles 0.3 /
    // 0.1 comes out just below 3, and a bare floor would lose step 3. If no step is in view, first
    // exceeds last and the callers' loops do not run.
    return {saturating_cast<std::int64_t>(std::ceil((g.view_start - origin) / step - 1e-9)),
            saturating_cast<std::int64_t>(std::floor((g.view_start + g.span - origin) / step + 1e-9))};
}

// The one-line layout of a short label; none without fonts.
std::shared_ptr<const gui::Galley> label_galley(const RollCanvas& canvas, std::string_view text, float size) {
    // A canvas may have no fonts; callers take the null result as a sign to leave the label out.
    if (canvas.fonts == nullptr) {
        return nullptr;
    }
    return vantle::text::layout_job(*canvas.fonts, text, gui::FontId::monospace(size));
}

}  // namespace

Color32 fade(Color32 c, float f) noexcept { return c.faded(f); }

Color32 blend(Color32 a, Color32 b, float t) noexcept {
    const auto one = [t](std::uint8_t x, std::uint8_t y) {
        // Adding 0.5 before the truncation rounds to nearest: 10 and 20 at t = 0.25 give 12.5 +
        // 0.5 = 13. The clamp covers a t outside 0 to 1. Alpha is mixed like the other channels.
        const float v = static_cast<float>(x) * (1.0f - t) + static_cast<float>(y) * t + 0.5f;
        return static_cast<std::uint8_t>(std::clamp(std::trunc(v), 0.0f, 255.0f));
    };
    return {one(a.r, b.r), one(a.g, b.g), one(a.b, b.b), one(a.a, b.a)};
}

Color32 note_palette(std::uint8_t velocity, bool dark) noexcept {
    static constexpr std::array<Color32, 4> light{rgb(0x385ECE), rgb(0x0A9C80), rgb(0xD08C06), rgb(0xD62048)};
    static constexpr std::array<Color32, 4> night{rgb(0x5684F8), rgb(0x12DAAE), rgb(0xF8C222), rgb(0xF63A60)};
    const auto& stops = dark ? night : light;
    const int v = std::clamp<int>(velocity, 1, 127);
    // Maps velocities 34 to 124 onto 0 to 3, the positions of the four stops; values outside take
    // the end colours. Velocity 79 gives 1.5, halfway between the second and third stops.
    const float t = std::clamp((static_cast<float>(v) - 34.0f) / 90.0f, 0.0f, 1.0f) * 3.0f;
    // Capped at 2 because t reaches 3 at the top, and k + 1 must still be a valid stop. The last
    // stop is then reached with a mix factor of 1.
    const int k = std::min(static_cast<int>(std::floor(t)), 2);
    return vantle::theme::mix(stops[static_cast<std::size_t>(k)], stops[static_cast<std::size_t>(k) + 1],
                              t - static_cast<float>(k));
}

PitchName pitch_name(std::uint8_t pitch) noexcept {
    static constexpr std::array<std::string_view, 12> names{"C", "C\u266F", "D", "D\u266F", "E", "F",
                                                            "F\u266F", "G", "G\u266F", "A", "A\u266F", "B"};
    PitchName out;
    const std::string_view name = names[pitch % 12];
    std::memcpy(out.text, name.data(), name.size());
    std::size_t n = name.size();
    // Pitch 60 is in octave 60 / 12 - 1 = 4, giving C4. Pitches 0 to 11 fall in octave -1, and 127
    // is G9, so one digit is enough for pitches up to 127.
    const int octave = pitch / 12 - 1;
    if (octave < 0) {
        out.text[n++] = '-';
        out.text[n++] = '1';
    } else {
        out.text[n++] = static_cast<char>('0' + octave);
    }
    out.size = static_cast<std::uint8_t>(n);
    return out;
}

std::optional<PixelSnap> pixel_snap_for(const RollNotes& notes, const RollGeometry& g, gui::Rect clip,
                                        float pixels_per_point) {
    const gui::Rect visible = g.content.intersect(clip);
    const RollWindow window =
        window_for_rect(g, visible);
    // The limit uses the full content width in physical pixels, though notes are counted in the
    // visible part alone. With 800 points at 2 pixels each, n is 1600 and query_window compares
    // against 4800 notes.
    const double w = static_cast<double>(g.content.max.x - g.content.min.x) * pixels_per_point;
    const auto n = saturating_cast<std::uint64_t>(std::ceil(w));
    if (!query_window(notes, window, n)) {
        return std::nullopt;
    }
    // The second value is the horizontal scale: 1600 pixels over a view of 8 s make 200 pixels per
    // second.
    return PixelSnap{g.view_start, w / g.span, pixels_per_point};
}

void for_each_grid_line(const RollGeometry& g, const PianoRollView& view,
                        const std::function<void(double, GridLine)>& visit) {
    const std::optional<double> step = step_seconds(view.snap, view.tempo);
    // Steps are drawn directly while they are at least 5 points apart. With 800 points and a step
    // of 0.125 s, a 10 s view spaces them 10 points apart, while a 40 s view gives 2.5 and falls
    // back to the lattice.
    if (step && static_cast<double>(g.content.width()) * *step / g.span >= 5.0) {
        const double origin = g.beat_origin;
        const double beat = 60.0 / detail::clamp_fail(view.tempo, 20.0, 300.0);
        const auto [first, last] = steps_in_view(g, origin, *step);
        for (std::int64_t i = first; i <= last; ++i) {
            const double t = origin + static_cast<double>(i) * *step;
            const double beats = (t - origin) / beat;
            // A step that lands on a beat is left to the beat loop below, so it is visited once
            // and with its stronger kind. The comparison has a tolerance because t is computed
            // from a multiplied step.
            if (std::abs(beats - std::round(beats)) <= 1e-8) {
                continue;
            }
            visit(t, GridLine::Step);
        }
        const auto [first_beat, last_beat] = steps_in_view(g, origin, beat);
        for (std::int64_t i = first_beat; i <= last_beat; ++i) {
            // Bars are four beats long, counted from the beat origin. The test also holds before
            // the origin, as -4 % 4 is 0.
            visit(origin + static_cast<double>(i) * beat, i % 4 == 0 ? GridLine::Bar : GridLine::Beat);
        }
    } else {
        TickLattice lattice = grid_lattice(g, view);
        // Lines from the lattice are reported as plain steps, so paint_grid draws them all thin.
        while (const std::optional<double> t = lattice.next()) {
            visit(*t, GridLine::Step);
        }
    }
}

std::vector<double> beat_grid_lines(const RollGeometry& g, const PianoRollView& view) {
    std::vector<double> out;
    // The times come in visiting order. When steps are drawn directly, the steps come first and
    // the beats follow, so the result is not sorted as a whole.
    for_each_grid_line(g, view, [&](double t, GridLine) { out.push_back(t); });
    return out;
}

void paint_grid(const RollCanvas& canvas, const vantle::Theme& theme, const RollGeometry& g,
                std::optional<std::uint8_t> hovered_pitch, const PianoRollView& view, std::optional<double> cue) {
    gui::Painter p = canvas.painter.with_clip(g.content);
    const bool dark = theme.dark;
    const Color32 black_row = dark ? rgb(0x06080C) : rgb(0xE9EEF5);
    const Color32 row_line = dark ? rgb(0x1C222E) : rgb(0xD6DDE8);
    const Color32 octave_line = fade(theme.accent, dark ? 0.26f : 0.36f);
    const gui::Stroke beat_line{1.0f, dark ? rgb(0x2A3242) : rgb(0xBAC4D4)};
    const gui::Stroke bar_line{1.1f, fade(theme.accent, dark ? 0.34f : 0.42f)};
    const gui::Stroke thin{1.0f, row_line};

    const gui::Rect clip = p.clip();
    if (!clip.is_empty()) {
        // Limits the loop to rows that the clip can show, instead of running through all pitches.
        const auto [lower, upper] = pitch_range_in_rect(g, clip);
        const Color32 hover_fill = fade(theme.accent, 0.11f);
        for (int pitch = lower; pitch <= upper; ++pitch) {
            const auto pt = static_cast<std::uint8_t>(pitch);
            const float top = row_top_of(g, pitch);
            const float bottom = top + g.row_height;
            const gui::Rect row{{g.content.min.x, top}, {g.content.max.x, bottom}};
            if (is_black_key(pt)) {
                p.rect_filled(row, {}, black_row);
            }
            // Drawn over the black-key fill and translucent, so a hovered row keeps its shade
            // underneath.
            if (hovered_pitch && *hovered_pitch == pt) {
                p.rect_filled(row, {}, hover_fill);
            }
            // The bottom edge of a C row is where one octave ends and the next begins, so it gets
            // the accent line.
            p.line({g.content.min.x, bottom}, {g.content.max.x, bottom},
                   gui::Stroke{1.0f, pt % 12 == 0 ? octave_line : row_line});
        }
    }

    for_each_grid_line(g, view, [&](double t, GridLine kind) {
        vertical_line(p, g, x_of(g, t), kind == GridLine::Bar ? bar_line : kind == GridLine::Beat ? beat_line : thin);
    });

    if (cue && *cue >= g.view_start && *cue <= g.view_start + g.span) {
        vertical_line(p, g, x_of(g, *cue), gui::Stroke{1.2f, fade(theme.accent, 0.55f)});
    }
}

void paint_note(const RollCanvas& canvas, const vantle::Theme& theme, const RollGeometry& g, const NotePaint& note) {
    gui::Painter& p = canvas.painter;
    const Rect r = note_rect(g, note.pitch, note.start, note.end);
    const gui::Rect rect = r;
    const gui::Rect clip = p.clip();
    if (!rect.intersects(clip)) {
        return;
    }
    const bool dark = theme.dark;
    const Color32 white = Color32::white();
    const Color32 base = note.velocity_colours ? note_palette(note.velocity, dark) : theme.accent;
    const bool lit = note.selected || note.playing;
    // The halo goes under the body and reaches 1.5 points beyond it. A dragged note has none, even
    // though the note layer passes it as selected.
    if (lit && !note.dragging) {
        p.rect_filled(rect.expand(1.5f), {}, fade(base, note.selected ? 0.28f : 0.2f));
    }

    Color32 fill;
    const float vel = static_cast<float>(note.velocity) / 127.0f;
    if (note.velocity_colours) {
        fill = note.playing && !note.dragging ? blend(base, white, 0.24f) : base;
    } else {
        // k is the share of the note colour mixed into the panel surface. In the dark theme an
        // unlit note runs from 0.45 at velocity 0 to 0.65 at 127; in the light theme from 0.2 to
        // 0.37.
        float k = 0.0f;
        if (note.dragging) {
            k = 0.34f;
        } else if (dark) {
            k = lit ? 0.84f : 0.45f + 0.2f * vel;
        } else {
            k = lit ? 0.48f : 0.2f + 0.17f * vel;
        }
        fill = blend(theme.panel_surface, base, k);
    }

    gui::Stroke outline;
    // The first match wins, so a note that is both selected and playing keeps the selection
    // outline.
    if (note.selected || note.dragging) {
        outline = {1.5f, dark ? white : rgb(0x0F172A)};
    } else if (note.playing) {
        outline = {1.0f, Color32::from_white_alpha(230)};
    } else if (dark) {
        outline = {1.0f, fade(blend(base, white, 0.35f), 0.92f)};
    } else {
        outline = {1.0f, vantle::theme::scale_bytes(base, 0.75f)};
    }

    const float k = note.dragging ? 0.55f : (note.velocity_colours && note.selected ? 0.92f : 0.84f);
    p.rect(rect, {}, fade(fill, k), outline);

    const float width = rect.width();
    // A strip one physical pixel wide in the background colour separates a note from one that ends
    // where it starts. It is left out when the left edge is outside the clip or the note is too
    // narrow to spare the pixel.
    if (rect.min.x >= clip.min.x && rect.min.x <= clip.max.x && width >= 5.0f) {
        const float strip = 1.0f / canvas.pixels_per_point;
        p.rect_filled(gui::Rect{rect.min, {rect.min.x + strip, rect.max.y}}, {}, theme.window_background);
    }

    // Remembered for the label, which needs a patch behind it when a curve has been drawn.
    bool bent = false;
    if (width >= 10.0f) {
        bent = paint_bend(canvas, g, r, note.note.segments, note.time_shift, note.stepped_bends, theme.text);
    }

    if (width >= 14.0f && note.grips_shown && rect.height() >= 6.0f) {
        // The inset keeps the grips off the top and bottom edges: a note 10 points high gets 2.2
        // at each end, and low notes get at least 1.5.
        const float q = std::max(0.22f * rect.height(), 1.5f);
        const gui::Stroke grip{1.0f, dark ? Color32::from_white_alpha(110) : Color32::from_black_alpha(100)};
        for (const float x : {rect.min.x + 3.0f, rect.max.x - 3.0f}) {
            if (x >= clip.min.x && x <= clip.max.x) {
                p.line({x, rect.min.y + q}, {x, rect.max.y - q}, grip);
            }
        }
    }

    // The label is placed from the visible part, so a long note that starts left of the view still
    // shows its name. A note from 0 to 200 under a clip starting at 120 has its text at 126.
    const float visible_left = std::max(rect.min.x, clip.min.x);
    const float visible = std::min(rect.max.x, clip.max.x) - visible_left;
    if (visible > 34.0f && g.row_height >= 13.0f) {
        const PitchName name = pitch_name(note.pitch);
        const auto galley = label_galley(canvas, name.view(), 10.0f);
        if (!galley) {
            return;
        }
        Color32 colour;
        if (note.velocity_colours) {
            // Weighted brightness of the fill picks dark or light text. The yellow 0xF8C222 gives
            // about 192 and takes dark text; the green 0x0A9C80 gives about 109 and takes light
            // text.
            const float luma = 0.299f * static_cast<float>(fill.r) + 0.587f * static_cast<float>(fill.g) +
                               0.114f * static_cast<float>(fill.b);
            colour = luma > 142.0f ? rgb(0x0C1018) : rgb(0xF8FAFF);
        } else {
            colour = dark ? Color32::from_unmultiplied(0xF5, 0xF9, 0xFF, 240) : rgb(0x0F172A);
        }
        const gui::Vec2 size = galley->size();
        const gui::Vec2 pos{visible_left + 6.0f, rect.center().y - size.y * 0.5f};
        if (bent) {
            // Hides the bend curve behind the text. Cutting it to the shrunken note keeps the
            // outline visible, and the cut can leave nothing, hence the check before filling.
            const gui::Rect behind = gui::Rect::from_min_size(pos, size).expand(1.5f).intersect(rect.shrink(1.5f));
            if (behind.is_positive()) {
                p.rect_filled(behind, {}, fill);
            }
        }
        vantle::text::paint_fitted(p, pos, *galley, colour);
    }
}

void paint_key_column(const RollCanvas& canvas, const vantle::Theme& theme, const RollGeometry& g,
                      std::optional<std::uint8_t> hovered_pitch, const RollNotes& notes, double playhead) {
    gui::Painter& p = canvas.painter;
    const bool dark = theme.dark;
    const Rect& key = g.key_column;
    const float left = key.min.x;
    const float right = key.max.x;
    p.rect_filled(key, {}, dark ? rgb(0x10131A) : rgb(0xDCE2EC));

    std::array<bool, 128> sounding{};
    if (playhead > 0.0) {
        // A window of zero length at the playhead, open to every pitch value, finds the notes
        // sounding at that moment. It uses stored positions, so a running drag does not change
        // which keys light up.
        WindowWalk walk = notes.in_window(RollWindow{playhead, playhead, 0, 255});
        while (const std::optional<RollNoteView> n = walk.next()) {
            // The mask keeps the index inside the 128 entries whatever the stored pitch byte is.
            sounding[n->pitch & 0x7F] = true;
        }
    }

    const gui::Rect clip = p.clip();
    if (!clip.is_empty()) {
        const auto [lower, upper] = pitch_range_in_rect(g, clip);
        // Black keys cover 64 percent of the column: from 0 to 100 they end at 64.
        const float black_right = left + 0.64f * (right - left);
        // The text grows with the row but stays between 8.5 and 11 points; a row of 15 gives 9.3.
        const float label_size = std::min(std::max(0.62f * g.row_height, 8.5f), 11.0f);
        for (int pitch = lower; pitch <= upper; ++pitch) {
            const auto pt = static_cast<std::uint8_t>(pitch);
            const float top = row_top_of(g, pitch);
            const float bottom = top + g.row_height;
            const bool lit = sounding[pt] || (hovered_pitch && *hovered_pitch == pt);
            if (is_black_key(pt)) {
                // A pale strip over the full width goes first, so the part to the right of the
                // shorter black key looks like the white keys around it.
                p.rect_filled(gui::Rect{{left, top}, {right - 1.0f, bottom}}, {},
                              Color32::from_premultiplied(208, 213, 220, 235));
                p.rect_filled(gui::Rect{{left, top}, {black_right, bottom}}, gui::CornerRadii::same(1),
                              lit ? theme.accent : rgb(0x161A23));
                p.line({left + 1.0f, top + 1.0f}, {black_right - 1.0f, top + 1.0f},
                       gui::Stroke{1.0f, Color32::from_white_alpha(28)});
            } else {
                p.rect_filled(gui::Rect{{left, top}, {right - 1.0f, bottom - 0.5f}}, {},
                              lit ? blend(theme.accent, Color32::white(), 0.35f) : rgb(0xE2E7EF));
                p.line({left, bottom}, {right, bottom}, gui::Stroke{0.8f, rgb(0xA8B0BE)});
            }
            if (pt % 12 == 0 && g.row_height >= 9.0f) {
                const PitchName name = pitch_name(pt);
                if (const auto galley = label_galley(canvas, name.view(), label_size)) {
                    const gui::Vec2 size = galley->size();
                    vantle::text::paint_fitted(p, {right - 4.0f - size.x, top + (g.row_height - size.y) * 0.5f},
                                               *galley, rgb(0x242A36));
                }
            }
        }
    }
    // Drawn last, so the key fills cannot cover the column's border.
    p.line({right, key.min.y}, {right, key.max.y}, gui::Stroke{1.2f, rgb(0x303746)});
}

RollSegment bend_segment(double time, float semitones) noexcept {
    RollSegment s;
    // The time takes bytes 0 to 7 and the semitone value starts at byte 8, in native byte order.
    // paint_bend reads the same offsets, so the two must change together.
    std::memcpy(s.bytes.data(), &time, sizeof time);
    std::memcpy(s.bytes.data() + 8, &semitones, sizeof semitones);
    return s;
}

bool paint_bend(const RollCanvas& canvas, const RollGeometry& g, const Rect& note_rect,
                std::span<const RollSegment> segments, double time_shift, bool stepped, Color32 colour) {
    if (segments.empty()) {
        // Tells paint_note that there is no curve, so its label gets no patch behind it.
        return false;
    }
    const auto point_at = [segments](std::size_t i) {
        BendPoint b;
        // Copied byte by byte because the segment is a plain byte array, with no promise of the
        // alignment a double needs.
        std::memcpy(&b.time, segments[i].bytes.data(), sizeof b.time);
        std::memcpy(&b.value, segments[i].bytes.data() + 8, sizeof b.value);
        return b;
    };
    // Absolute times: the contour's note start is the drag's shift.
    return PitchBend::paint_contour(canvas, g, note_rect, segments.size(), point_at, time_shift, stepped, colour);
}

}  // namespace velmora::piano_roll
