/*
 * Works out which stretch of time a piano roll view shows from its zoom and a scroll fraction of 0
 * to 1. visible_range turns these into a start and span; following, zooming and framing solve the
 * reverse and write the fraction back. NaN and out-of-range zoom and scroll values are replaced
 * when read.
 */
#include "velmora/piano_roll/view.hpp"

#include "roll_math.hpp"
#include "velmora/piano_roll/hit_test.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

namespace velmora::piano_roll {

using detail::clamp_fail;

namespace {

double view_length(double length) noexcept { return length > 0.1 ? length : 0.1; }

double view_zoom(float zoom) noexcept {
    return zoom == zoom ? std::clamp(static_cast<double>(zoom), 1.0, 65536.0) : 1.0;
}

double view_scroll(float scroll) noexcept {
    return scroll == scroll ? std::clamp(static_cast<double>(scroll), 0.0, 1.0) : 0.0;
}

}  // namespace

bool is_interacting(const PianoRollView& view) noexcept {
    return view.note_press || view.marquee_anchor || view.draw_anchor || view.velocity_drag;
}

// Scroll is a share of the hidden time, not of the length: length 100 and zoom 4 give a span of 25
// with 75 hidden, so scroll 0.5 starts at 37.5.
VisibleRange visible_range(const PianoRollView& view, double length) noexcept {
    const double l = view_length(length);
    const double span = std::max(l / view_zoom(view.zoom), 0.1);
    const double scrollable = std::max(l - span, 0.0);
    return VisibleRange{view_scroll(view.scroll) * scrollable, span, l};
}

void follow_time(PianoRollView& view, double length, double time) noexcept {
    const VisibleRange r = visible_range(view, length);
    const double scrollable = std::max(r.length - r.span, 0.0);
    // A NaN time is neither visible nor a target: nothing moves.
    if (!(scrollable > 0.0) || time != time || (time >= r.start && time < r.start + r.span)) {
        return;
    }
    // Puts the time 15% in from the left edge: for length 100, zoom 4 and time 60, (60 - 3.75) /
    // 75 = 0.75, so the view starts at 56.25.
    view.scroll = static_cast<float>(std::clamp((time - 0.15 * r.span) / scrollable, 0.0, 1.0));
}

void set_zoom_around(PianoRollView& view, double length, double zoom, double anchor) noexcept {
    const VisibleRange old = visible_range(view, length);
    const double l = old.length;
    const double z = zoom == zoom ? std::clamp(zoom, 1.0, 65536.0) : 1.0;
    const double span = std::max(l / z, 0.1);
    const double old_scrollable = std::max(l - old.span, 0.0);
    const double a = anchor == anchor ? std::clamp(anchor, 0.0, 1.0) : 0.5;
    // Stored from the limited span, so length 10 at zoom 1000 is kept as 100.
    view.zoom = static_cast<float>(l / span);
    // Keeps the time under the anchor in place: the new start is the old one plus (old span - new
    // span) * a. For length 100, zoom 4 to 8, scroll 0.5 and anchor 0, the start stays 37.5 and
    // scroll becomes 37.5 / 87.5, about 0.43.
    view.scroll = l - span > 0.0 ? static_cast<float>(std::clamp(
                                       ((old.span - span) * a + view_scroll(view.scroll) * old_scrollable) / (l - span),
                                       0.0, 1.0))
                                 : 0.0f;
}

double effective_zoom(const PianoRollView& view, double length) noexcept {
    const VisibleRange r = visible_range(view, length);
    return r.length / r.span;
}

std::optional<float> frame_selection(const RollNotes& notes, const RollSelection& selection, PianoRollView& view,
                                     double length, float available_height) {
    constexpr double inf = std::numeric_limits<double>::infinity();
    // The seed is inverted, so with no notes found lowest 255 stays above highest 0 and the view
    // is left untouched.
    const NoteBox box = selection_box(notes, selection, NoteBox{inf, -inf, 255, 0});
    if (box.lowest > box.highest) {
        return std::nullopt;
    }
    // The target is at least four beats, 2 seconds at 120 bpm, or the selection with an eighth of
    // its length spare on each side.
    const double bar = 240.0 / clamp_fail(view.tempo, 20.0, 300.0);
    const double stretch = (box.end - box.start) * 1.25;
    const double target = stretch == stretch ? std::max(bar, stretch) : bar;
    const auto zoom = static_cast<float>(clamp_fail(length / target, 1.0, 65536.0));
    const double l = std::max(length, 0.1);
    const double visible = std::max(l / static_cast<double>(zoom), 0.1);
    view.zoom = static_cast<float>(l / visible);
    view.scroll = l > visible ? static_cast<float>(
                                    clamp_fail(((box.start + box.end) - visible) * 0.5 / (l - visible), 0.0, 1.0))
                              : 0.0f;
    // Pitches 60 to 71 need 12 rows and get 2 spare, so 280 points fit rows of 20. A current
    // height below the fit is kept, apart from the limits 10 and 30.
    const float fitted = available_height / static_cast<float>(box.highest - box.lowest + 3);
    const float current = view.row_height == view.row_height ? std::min(view.row_height, fitted) : fitted;
    view.row_height = clamp_fail(current, 10.0f, 30.0f);
    return (static_cast<float>(box.lowest) + static_cast<float>(box.highest)) / 2.0f;
}

TickLattice grid_lattice(const RollGeometry& g, const PianoRollView& view) noexcept {
    const bool beats = (view.snap != Snap::Off && g.beat_origin > 0.0) || view.ruler_units == RulerUnits::Beats;
    return TickLattice::make(beats, g, view.tempo, view.snap);
}

RollGeometry band_geometry(const Rect& whole, float key_width, const VisibleRange& range, double beat_origin,
                           float row_height) noexcept {
    RollGeometry g;
    g.key_column = {{whole.min.x, whole.min.y}, {whole.min.x + key_width, whole.max.y}};
    const float right = std::max(whole.max.x - 4.0f, g.key_column.max.x + 40.0f);
    g.content = {{g.key_column.max.x, whole.min.y}, {right, whole.max.y}};
    g.view_start = range.start;
    g.span = range.span;
    g.length = range.length;
    g.beat_origin = beat_origin;
    g.row_height = row_height;
    return g;
}

}  // namespace velmora::piano_roll
