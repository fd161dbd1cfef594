/*
 * Paints five gallery scenes of the studio kit from made-up or decoded data, and hands them out as
 * named callbacks. The fixtures are built once, on first use, in function-local statics, because
 * the scene functions run again for later frames. What the pointer or keyboard changes outlives a
 * frame in static variables, or for the roll widget in the context's memory. The piano-roll and
 * waveform scenes draw the same recording, loaded by whichever asks first. Painting is expected on
 * one thread, as those statics are changed without locks.
 */
#include "studio_scenes.hpp"

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <numbers>
#include <set>
#include <string>
#include <vector>

#include "velmora/codec/decode.hpp"
#include "velmora/gui/fonts.hpp"
#include "velmora/gui/painter.hpp"
#include "velmora/gui/style.hpp"
#include "velmora/gui/widgets.hpp"
#include "velmora/kit/components/label.hpp"
#include "velmora/pcm/waveform_levels.hpp"
#include "velmora/piano_roll/painting.hpp"
#include "velmora/piano_roll/ruler.hpp"
#include "velmora/piano_roll/widget.hpp"
#include "velmora/engine/demo_study.hpp"
#include "velmora/vantle/colour_mix.hpp"
#include "velmora/vantle/theme.hpp"
#include "velmora/waveform_preview/envelope.hpp"
#include "velmora/waveform_preview/preview.hpp"
#include "velmora/strip_fader/strip_fader.hpp"

namespace velmora::gallery {

namespace {

namespace roll = piano_roll;

// 50,000 notes over ten minutes: a left hand of chords and a right hand of runs, with a few
// long bent notes.
struct RollFixture {
    roll::RollNoteIndex index;
    // Ids divisible by 97, which makes 515 of the 50,000 notes.
    roll::RollSelection::IdSet selected;

    RollFixture() {
        // A fixed seed gives the same notes on each run, so pictures of the scene can be compared.
        std::uint64_t seed = 12345;
        // A linear congruential generator that relies on unsigned 64-bit wrap-around. The shift
        // keeps the upper 31 bits, which fit the 32-bit result. The loop draws three numbers per
        // note, for pitch, length and velocity in that order, so adding or moving a draw changes
        // the notes that follow.
        const auto next = [&seed] {
            seed = seed * 6364136223846793005ull + 1442695040888963407ull;
            return static_cast<std::uint32_t>(seed >> 33);
        };
        for (roll::NoteId id = 1; id <= 50'000; ++id) {
            // Starts are 12 ms apart, so note 50,000 starts at 600 s, the length that
            // roll_geometry sets.
            const double t = static_cast<double>(id) * 0.012;
            const bool left_hand = id % 3 == 0;
            const int centre = left_hand ? 45 : 72;
            const int wander = static_cast<int>(12.0 * std::sin(t * 0.05) + 7.0 * std::sin(t * 0.9));
            // The two sines stay within 19 of zero and the random part within 3, so the left hand
            // spans at most 23 to 67 and the right 50 to 94. Both fit the 128 rows, and the cast
            // cannot wrap.
            const auto pitch = static_cast<std::uint8_t>(centre + wander + static_cast<int>(next() % 7) - 3);
            // Left-hand notes last 0.4 to 0.796 s and right-hand ones 0.08 to 0.278 s. With 12 ms
            // between starts, many notes overlap.
            const double length = left_hand ? 0.4 + (next() % 100) * 0.004 : 0.08 + (next() % 100) * 0.002;
            // The highest result is 20 + 99 + 7 = 126, so the velocity stays below 128.
            const auto velocity = static_cast<std::uint8_t>(20 + (next() % 100) + (left_hand ? 0 : 7));
            std::vector<roll::RollSegment> bend;
            // Notes 7, 47, 87 and so on, 1,250 in all, get 25 bend points. The first lies on the
            // note's start (k = 0) and the last on its end (k = 24). The other notes pass an empty
            // bend.
            if (id % 40 == 7) {
                for (int k = 0; k <= 24; ++k) {
                    const double at = t + length * k / 24.0;
                    bend.push_back(roll::bend_segment(at, static_cast<float>(0.35 * std::sin(k * 0.5))));
                }
            }
            index.extend(roll::NoteBatch{bend, id, t, t + length, pitch, velocity});
            if (id % 97 == 0) selected.insert(id);
        }
    }
};

// Built on the first call. paint_roll calls this only after its clip test, so a roll that stays
// off screen does not pay for 50,000 notes.
const RollFixture& roll_fixture() {
    static const RollFixture f;
    return f;
}

// Lays out a key column 56 points wide and the note area to its right, both as tall as all the
// rows and so usually far taller than `r`. Callers must clip to `r` themselves.
roll::RollGeometry roll_geometry(gui::Rect r, double start, double span, float row_height, std::uint8_t centre) {
    roll::RollGeometry g;
    const float keys = 56.0f;
    // All 128 rows, placed so that `centre` sits in the middle of the rect.
    const float bottom = r.center().y + (static_cast<float>(centre) + 0.5f) * row_height;
    // With a centre of 60 and rows of 10, `bottom` is 605 below the middle of the rect. Row 60
    // covers 600 to 610 above `bottom`, so its middle falls on the rect's middle, and the top edge
    // is 1,280 above `bottom`.
    g.key_column = {{r.min.x, bottom - 128.0f * row_height}, {r.min.x + keys, bottom}};
    g.content = {{r.min.x + keys, bottom - 128.0f * row_height}, {r.max.x, bottom}};
    g.view_start = start;
    g.span = span;
    g.length = 600.0;
    g.row_height = row_height;
    return g;
}

// Paints one static roll in layers: background, grid, notes, key column and border. The order
// matters, since later layers go over earlier ones. `with_overlay` adds the hovered key, the hover
// time, the marquee and the ghost note.
void paint_roll(gui::Ui& ui, gui::Rect r, double start, double span, float row_height, std::uint8_t centre,
                bool with_overlay) {
    // Off screen (the "all" grid puts this scene below the fold) the roll costs nothing.
    if (!ui.painter().clip().intersects(r)) {
        return;
    }
    const RollFixture& f = roll_fixture();
    const vantle::Theme theme = vantle::Theme::from_style(ui.style());
    gui::Fonts& fonts = gui::fonts(ui.ctx());
    // The geometry is 1,280 or 2,048 points tall against rects of 300 and 280, so without this
    // clip the rows would spill over the neighbouring widgets.
    gui::Painter p = ui.painter().with_clip(r);
    p.rect_filled(r, gui::CornerRadii::same(6),
                  theme.dark ? gui::Color32::from_rgb(0x09, 0x0B, 0x10) : gui::Color32::from_rgb(0xF6, 0xF8, 0xFC));
    const roll::RollGeometry g = roll_geometry(r, start, span, row_height, centre);
    const roll::RollCanvas canvas{p, &fonts, fonts.pixels_per_point()};
    const roll::RollNotes notes = roll::RollNotes::indexed(f.index);
    // At 40% of the visible span: 240 s in the zoomed-out roll, 121.6 s in the zoomed-in one.
    const double playhead = start + span * 0.4;
    roll::PianoRollView view;
    view.snap = roll::Snap::Sixteenth;
    const auto hovered = with_overlay ? std::optional<std::uint8_t>(centre + 2) : std::nullopt;
    // Worked out from the same notes, geometry, clip and pixel density that the note layer is
    // painted with. Keep them in step if one changes.
    const auto snap = roll::pixel_snap_for(notes, g, p.clip(), canvas.pixels_per_point);
    roll::paint_grid(canvas, theme, g, hovered, view, with_overlay ? std::optional<double>(start + span * 0.75)
                                                                     : std::nullopt);
    roll::GridOverlay overlay;
    if (with_overlay) {
        overlay.marquee = roll::MarqueeOverlay{
            {{g.content.min.x + 520.0f, r.min.y + 30.0f}, {g.content.min.x + 640.0f, r.min.y + 90.0f}}, true};
        // In the zoomed-in roll this is a note from 123.44 to 123.8 s at pitch 64, six rows below
        // the centre.
        overlay.ghost = roll::GhostNote{start + span * 0.86, start + span * 0.95, static_cast<std::uint8_t>(centre - 6)};
    }
    // Shared by both rolls of the scene and kept for later frames, so two calls must not overlap.
    static roll::NoteLayerScratch scratch;
    roll::paint_note_layer(canvas,
                           roll::NoteLayerInputs{notes, roll::RollSelection::set(f.selected), playhead, true, false,
                                                 true},
                           theme, g, snap, overlay, scratch);
    roll::paint_key_column(canvas, theme, g, hovered, notes, playhead);
    p.rect_stroke(r, gui::CornerRadii::same(6), gui::Stroke{1.0f, theme.border});
}

// A piano-like tone sequence when no recording is given: decaying partials, a note every
// 0.4 s, 20 s at 8 kHz.
std::vector<float> synthesised_tones() {
    constexpr int rate = 8000;
    // 160,000 mono samples, zeroed because the notes are added on top of each other.
    std::vector<float> out(static_cast<std::size_t>(rate) * 20, 0.0f);
    const int pitches[] = {60, 64, 67, 72, 67, 64, 62, 65, 69, 74, 69, 65};
    for (int n = 0; n < 50; ++n) {
        // Equal temperament around note 69 at 440 Hz: note 60 gives 440 · 2^(-9/12), about 261.6
        // Hz.
        const double f0 = 440.0 * std::exp2((pitches[n % 12] - 69) / 12.0);
        const double amp = 0.15 + 0.6 * (0.5 + 0.5 * std::sin(n * 0.4));
        // Multiplying before dividing keeps the 0.4 s step exact in integers: 3,200 samples per
        // note. The last note, n = 49, starts at 156,800, still inside the buffer.
        const std::size_t at = static_cast<std::size_t>(n) * rate * 2 / 5;
        // A note rings for at most 3 s and is cut at the end of the buffer. As 3 s is 7.5 steps,
        // up to eight notes sound together.
        for (std::size_t i = 0; at + i < out.size() && i < rate * 3u; ++i) {
            const double t = static_cast<double>(i) / rate;
            double s = 0.0;
            // Four partials weighted 1, 1/4, 1/9 and 1/16. The highest, four times the 587 Hz of
            // note 74, is about 2,349 Hz and stays under the 4,000 Hz limit of this sample rate.
            for (int h = 1; h <= 4; ++h) s += std::sin(2.0 * std::numbers::pi * f0 * h * t) / (h * h);
            // After 3 s the decay has reached e^-6.6, about 0.1% of the start, so stopping the
            // note there makes no audible click.
            out[at + i] += static_cast<float>(amp * std::exp(-t * 2.2) * s * 0.6);
        }
    }
    return out;
}

struct Recording {
    pcm::Levels levels;
    std::string source;
};

// The recording named by VELMORA_GALLERY_WAV (any format the decoder reads), else the tones.
const Recording& recording() {
    // The lambda runs once per process, so a later change of the environment variable or the file
    // has no effect.
    static const Recording r = [] {
        Recording out;
        std::vector<float> samples;
        std::uint64_t channels = 1;
        if (const char* path = std::getenv("VELMORA_GALLERY_WAV")) {
            if (auto decoded = codec::decode_unlimited(path)) {
                pcm::AudioBuffer buffer = std::move(*decoded).into_interleaved();
                // At least 1, because the frame count below divides by it.
                channels = std::max<std::uint64_t>(buffer.channels(), 1);
                samples = std::move(buffer.samples);
                out.source = path;
            }
        }
        // An unset variable and a failed decode both arrive here with `channels` still 1, which
        // suits the mono tones. A failed decode is not reported; the caption naming the tones is
        // the only sign of it.
        if (samples.empty()) {
            samples = synthesised_tones();
            out.source = "synthesised tones";
        }
        // The length is given in frames, not samples. The tones' 160,000 frames over 1,400 buckets
        // come to about 114 frames each.
        auto levels = pcm::WaveformLevels::with_buckets(samples.size() / channels, 1400, channels);
        levels.accumulate(samples);
        out.levels = std::move(levels).into_levels();
        return out;
    }();
    return r;
}

// At full width the note area is 1,184 points. Ten minutes in it puts about 42 note starts on each
// point, while 4 s gives 296 points to a second, so the two rolls exercise opposite ends of the
// zoom.
void piano_roll_scene(gui::Ui& ui) {
    const float width = std::min(ui.available_size().x, 1240.0f);
    gui::label(ui, "Zoomed out: 50,000 notes over 10 minutes, thin notes merged into pixel cells");
    paint_roll(ui, ui.allocate_exact_space({width, 300.0f}), 0.0, 600.0, 10.0f, 60, false);
    gui::label(ui, "Zoomed in: 4 s with labels, bends, a selection, the playhead, a marquee and a ghost note");
    paint_roll(ui, ui.allocate_exact_space({width, 280.0f}), 120.0, 4.0, 16.0f, 70, true);

    // Fetched before the clip test because the caption needs the source name, so the file is
    // decoded even when the preview is off screen.
    const Recording& rec = recording();
    gui::label(ui, "Waveform preview: " + rec.source);
    const gui::Rect widget = ui.allocate_exact_space({width, 150.0f});
    // The space is already allocated, so leaving here keeps the layout the same whether or not the
    // preview is visible.
    if (!ui.painter().clip().intersects(widget)) {
        return;
    }
    const vantle::Theme theme = vantle::Theme::from_style(ui.style());
    ui.painter().rect_filled(widget, gui::CornerRadii::same(6), theme.window_background);
    const gui::Rect plot{{widget.min.x + 44.0f, widget.min.y + 8.0f}, {widget.max.x - 8.0f, widget.max.y - 8.0f}};
    waveform_preview::WaveformPreview::paint_envelope(ui.painter(), &gui::fonts(ui.ctx()), widget, plot,
                                                      rec.levels.peaks, rec.levels.rms, 0.0, 1.0, true, theme);
}

// One row of the ruler table. Tempo, snap and units only seed the stored view, while the other
// fields are read again each frame.
struct RulerExample {
    const char* caption;
    double start;
    double span;
    double beat_origin;
    double tempo;
    roll::Snap snap;
    roll::RulerUnits units;
    double playhead;
};

// Rulers in both units over a few zooms; each keeps its own view so a click on its units
// switch flips only that one.
void ruler_scene(gui::Ui& ui) {
    // In the third example a beat lasts 0.5 s, so the playhead at 3.2 s stands 4.4 beats after the
    // origin at 1 s.
    static const RulerExample examples[] = {
        {"Time, 10 to 12 s: labels with one decimal", 10.0, 2.0, 0.0, 120.0, roll::Snap::Sixteenth,
         roll::RulerUnits::Time, 11.3},
        {"Time, 30 s: m:ss labels", 0.0, 30.0, 0.0, 120.0, roll::Snap::Sixteenth, roll::RulerUnits::Time, 21.0},
        {"Beats at 120 BPM from an origin at 1 s", 0.0, 8.0, 1.0, 120.0, roll::Snap::Sixteenth, roll::RulerUnits::Beats,
         3.2},
        {"Beats under 1/8 triplet snap, zoomed in", 0.0, 1.2, 0.0, 120.0, roll::Snap::EighthTriplet,
         roll::RulerUnits::Beats, 0.4},
    };
    // Runs parallel to `examples`: views[i] belongs to examples[i]. It is filled once, so a units
    // switch survives the next frame. Editing the table's tempo, snap or units at run time would
    // not reach it.
    static std::vector<roll::PianoRollView> views = [] {
        std::vector<roll::PianoRollView> out;
        for (const RulerExample& e : examples) {
            roll::PianoRollView v;
            v.tempo = e.tempo;
            v.snap = e.snap;
            v.ruler_units = e.units;
            out.push_back(v);
        }
        return out;
    }();
    const float width = std::min(ui.available_size().x, 900.0f);
    const roll::RulerColors colors = roll::RulerColors::from_theme(vantle::Theme::from_style(ui.style()));
    for (std::size_t i = 0; i < std::size(examples); ++i) {
        const RulerExample& e = examples[i];
        gui::label(ui, e.caption);
        const gui::Rect r = ui.allocate_exact_space({width, 24.0f});
        // The left 56 points form the first rectangle, as wide as the key column in roll_geometry,
        // and the rest is the ruler proper. At 900 points wide, the 2 s example gets 422 points
        // per second.
        const roll::RulerBand band{{r.min, {r.min.x + 56.0f, r.max.y}}, {{r.min.x + 56.0f, r.min.y}, r.max}, e.start,
                                   e.span, e.beat_origin};
        // The index is part of the id, so the four rulers do not share interaction state.
        roll::Ruler::show(ui, ui.make_id("ruler").with(static_cast<std::uint64_t>(i)), colors, band, e.playhead,
                          views[i]);
        ui.add_space(6.0f);
    }
}

// The columns preview of the recording with a selection, the playhead and the ruler over
// its plot; a press or a drag moves the playhead, arrows once it has focus.
void waveform_scene(gui::Ui& ui) {
    const Recording& rec = recording();
    // A fraction of the whole recording, kept between frames.
    static float playhead = 0.38f;
    gui::label(ui, "Waveform preview: " + rec.source);
    waveform_preview::WaveformPreview w;
    w.id = ui.make_id("velm-waveform");
    w.peaks = rec.levels.peaks;
    w.label = "Recording";
    w.insets(8.0f, 8.0f).height(96.0f).selection(0.52f, 0.71f).playhead(playhead);
    ui.set_max_width(std::min(ui.available_size().x, 1000.0f));
    const auto r = waveform_preview::WaveformPreview::show(w, ui);
    // The pointer's seek is applied first, so an arrow key in the same frame moves on from the new
    // place. Both previews use the value copied into `w` above, so the change shows in the next
    // frame.
    if (r.seek_requested) playhead = r.seek_fraction;
    // In milliseconds, equal to the 20 s of the synthesised tones. A playhead of 0.38 becomes
    // 7,600.
    constexpr std::uint64_t duration = 20'000;
    const auto current = static_cast<std::uint64_t>(playhead * duration);
    if (const auto moved = waveform_preview::WaveformPreview::keyboard_seek(r.response, ui.ctx(), current, duration)) {
        // The cast makes this a floating-point division: 8,600 of 20,000 gives 0.43.
        playhead = static_cast<float>(*moved) / duration;
    }
    waveform_preview::WaveformPreview::paint_ruler(ui, r.plot.min.x, r.plot.max.x, 0, duration);
    gui::label(ui, "Zoomed to 1.5 s: hundredths on the ruler");
    // The copy keeps the peaks, insets, selection and playhead, but needs its own id to be a
    // separate widget.
    waveform_preview::WaveformPreview zoomed = w;
    zoomed.id = ui.make_id("velm-waveform-zoom");
    // These fractions must agree with the ruler below: 0.4 and 0.475 of 20,000 ms are 8,000 and
    // 9,500 ms.
    zoomed.view_range(0.4, 0.475).height(60.0f).selection_end = waveform_preview::SelectionEnd::None;
    const auto z = waveform_preview::WaveformPreview::show(zoomed, ui);
    waveform_preview::WaveformPreview::paint_ruler(ui, z.plot.min.x, z.plot.max.x, 8'000, 9'500);
}

// Five mixer strips: one soloed, one muted (dimmed), a mute-only strip and the master with
// a single toggle. Faders, toggles and meters respond to the pointer.
void strip_scene(gui::Ui& ui) {
    struct Strip {
        const char* name;
        std::uint32_t rgb;
        float value;
        float level;
        // For solo and mute, 0 is off, 1 is on and 2 means the strip does without that toggle.
        std::uint8_t solo;
        std::uint8_t mute;
        vantle::Icon icon;
    };
    // Static and not const, because the faders and toggles change these entries and the changes
    // must last beyond the frame.
    static Strip strips[] = {
        {"Piano", 0x3B82F6, 0.8f, 0.9f, 1, 0, vantle::icons::kMetronome},   {"Strings", 0x22C55E, 1.0f, 0.55f, 0, 0, vantle::icons::kNone},
        {"Drums", 0xF59E0B, 0.6f, 0.7f, 0, 1, vantle::icons::kNone},   {"Click", 0xA855F7, 0.4f, 0.3f, 2, 0, vantle::icons::kNone},
        {"Master", 0xEF4444, 1.1f, 0.97f, 2, 2, vantle::icons::kClock},
    };
    ui.horizontal([](gui::Ui& row) {
        for (Strip& s : strips) {
            strip_fader::StripFader f;
            // Narrowing to 8 bits drops the higher channels: 0x3B82F6 gives 0x3B, 0x82 and 0xF6.
            f.colour = gui::Color32::from_rgb(static_cast<std::uint8_t>(s.rgb >> 16), static_cast<std::uint8_t>(s.rgb >> 8),
                                              static_cast<std::uint8_t>(s.rgb));
            // The id comes from the name, so two strips must not share one.
            f.id = row.make_id(s.name);
            f.name = s.name;
            // Points into the static array, hence the loop by reference; a copy of the strip would
            // lose the fader's movement.
            f.value = &s.value;
            f.maximum = 1.5f;
            f.reference = 1.0f;
            f.solo = s.solo;
            f.mute = s.mute;
            f.icon = s.icon;
            // Only the master has 2 for both solo and mute, so it alone gets kind 0.
            f.toggle_kind = s.solo == 2 && s.mute == 2 ? 0 : 2;
            f.toggle_label = "FX";
            f.with_min_size(64.0f, 260.0f).meter_level(s.level);
            const auto r = strip_fader::StripFader::show(f, row);
            // Applied after the strip was shown, so a click changes its look in the next frame.
            if (r.solo_clicked) s.solo = s.solo == 1 ? 0 : 1;
            if (r.mute_clicked) s.mute = s.mute == 1 ? 0 : 1;
        }
    });
}

// The demo study in the roll widget, under the light and the dark theme, one selected note.
struct DemoRoll {
    roll::RollNoteIndex index;
    double length = 0.0;
    DemoRoll() {
        // The project is needed only here: its clock turns note ticks into the seconds the roll
        // works in.
        const project::Project p = smoke::demo_study();
        for (const project::Note& n : p.notes)
            index.extend(roll::NoteBatch{{}, n.id, p.clock.seconds_at_tick(n.start), p.clock.seconds_at_tick(n.end),
                                         n.pitch, n.velocity});
        length = p.end_seconds();
    }
};

void roll_widget_scene(gui::Ui& ui) {
    gui::label(ui, "Piano-roll widget: demo study", gui::LabelFit::single_line, gui::TextStyle::heading);
    static const DemoRoll demo;
    const gui::WidgetId id = gui::WidgetId::from_key("gallery-roll-widget");
    for (const bool dark : {false, true}) {
        const vantle::Theme t = dark ? vantle::Theme::dark_palette() : vantle::Theme::light_palette();
        // A copy, so the band's theme does not leak into the caller's style.
        gui::Style styled = ui.style();
        vantle::theme::apply_to_visuals(t, styled);
        gui::Ui band = ui.child_at_cursor(dark ? "dark" : "light", gui::Layout::top_down());
        band.set_style(std::make_shared<const gui::Style>(styled));
        // Tall enough for the velocity lane's scale labels (a lane of at least 58 px).
        const gui::Rect back = gui::Rect::from_min_size(band.cursor(), {1080.0f, 480.0f});
        band.painter().rect_filled(back, gui::CornerRadii::same(10), t.window_background);
        gui::Ui inner = band.child_in_rect("inner", back.shrink(10.0f), gui::Layout::top_down());
        vantle::theme::with_scoped_theme(inner, t, [&](gui::Ui& r) {
            const gui::WidgetId vid = id.with(dark ? "dark-view" : "light-view");
            // This is a copy of the stored view. show() may change it, and without the insert
            // below scrolling or zooming would be lost at the end of the frame. Light and dark
            // have separate ids and so separate views.
            auto view = ui.ctx().memory().get_or_default<roll::PianoRollView>(vid);
            roll::PianoRoll roll = roll::PianoRoll::create(vid.with("roll"), roll::RollNotes::indexed(demo.index), demo.length);
            roll.tempo(104.0);
            // A group in the light band, one note in the dark one: both lit in the lane.
            static const roll::RollSelection::IdSet group{10, 11, 12, 13, 14};
            // The roll object is made anew each frame, so the selection starts from these fixed
            // ids every time.
            roll.selection = dark ? roll::RollSelection::one(12) : roll::RollSelection::set(group);
            roll.show_velocity = true;
            roll.playhead = demo.length * 0.3;
            roll.velocity_colours = dark;
            roll.show(r, view);
            ui.ctx().memory().insert(vid, view);
        });
        // Claims the background's area in the band, so that committing the band moves the parent
        // past it and the dark band lands below the light one.
        band.allocate_exact_space(back.size());
        ui.commit_child(band);
        ui.add_space(8.0f);
    }
}

}  // namespace

// Pairs scene names with their paint functions. Building the list paints nothing and loads no
// recording; that waits until a scene runs.
std::vector<Scene> studio_scenes() {
    return {{"studio-piano-roll", piano_roll_scene}, {"studio-ruler", ruler_scene}, {"studio-waveform", waveform_scene},
            {"studio-strips", strip_scene},
            {"studio-roll-widget", roll_widget_scene}};
}

}  // namespace velmora::gallery
