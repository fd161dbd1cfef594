/*
 * Shows the strip above the roll that marks beats or seconds, switches between those units and
 * lets the user pick a time. Ruler::show handles input first, then passes the colours, band and
 * hover state to paint_ruler, which walks a tick lattice and asks LabelRow where each label fits.
 * The unit choice lives in the view, so a click on the units box already affects the painting in
 * the same call. The picked time is returned to the caller, and the playhead is not moved here.
 */
#include "velmora/piano_roll/ruler.hpp"

#include "velmora/base/fatal.hpp"
#include "velmora/gui/context.hpp"
#include "velmora/gui/fonts.hpp"
#include "velmora/gui/painter.hpp"
#include "velmora/gui/text_layout.hpp"
#include "velmora/gui/ui.hpp"
#include "velmora/gui/widgets.hpp"
#include "velmora/kit/i18n/window.hpp"
#include "velmora/kit/saturating_cast.hpp"
#include "velmora/vantle/icons.hpp"
#include "velmora/vantle/theme.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>
#include <cstdio>

namespace velmora::piano_roll {

namespace {

namespace i18n = kit::i18n;
using gui::Color32;
using GRect = gui::Rect;
using gui::Vec2;

constexpr vantle::Icon kBeatsIcon = vantle::icons::kMetronome;
constexpr vantle::Icon kTimeIcon = vantle::icons::kClock;

// The studio kit's unit texts, keyed by their English text.
constexpr std::array<i18n::CatalogEntry, 1> kUnitEntries{{{"{value} s", "{value} s"}}};

// The pattern is looked up in English; the caller passes a number that is already localized.
std::string with_unit(std::string_view key, std::string_view value) {
    const i18n::Catalog units{kUnitEntries, {}, i18n::Language::English};
    const std::array<i18n::PlaceholderArg, 1> args{{{"value", value}}};
    return units.format(key, args);
}

std::string fixed(double value, int decimals) {
    char buffer[64];
    // snprintf returns the length the full text would need, which may exceed the buffer, hence the
    // cap at 63 characters. 1e100 with two decimals would need 104.
    const int n = std::snprintf(buffer, sizeof buffer, "%.*f", decimals, value);
    return n > 0 ? std::string(buffer, static_cast<std::size_t>(std::min(n, 63))) : std::string();
}

// Fills only the geometry fields set here, and the remaining ones keep their defaults.
TickLattice lattice_for(const RulerBand& band, const PianoRollView& view) {
    RollGeometry g;
    g.content = band.time;
    g.view_start = band.view_start;
    g.span = band.span;
    g.beat_origin = band.beat_origin;
    return TickLattice::make(view.ruler_units == RulerUnits::Beats, g, view.tempo, view.snap);
}

}  // namespace

RulerColors RulerColors::from_theme(const vantle::Theme& t) noexcept {
    return {t.subtle_fill, t.raised_surface, t.panel_surface, t.accent, t.muted_text, t.border, t.accent_strong};
}

int time_decimals(double step) noexcept {
    // Decimals follow the size of the step: 0.05 gives ceil(1.30) = 2, while 5 gives none. A NaN
    // result also gives none, and a step of zero ends at the cap of 6.
    const double d = std::ceil(-std::log10(step));
    if (!(d > 0.0)) return 0;
    return d >= 6.0 ? 6 : static_cast<int>(d);
}

std::string time_label(double t, int decimals, i18n::Language language) {
    if (decimals > 0) {
        return with_unit("{value} s", i18n::localize_decimal(language, fixed(t, decimals)));
    }
    // Rounding to whole seconds before splitting lets 59.7 read 1:00 instead of 0:60. Minutes
    // don't roll over into hours, so 3725 reads 62:05.
    const auto s = kit::saturating_cast<std::uint64_t>(std::round(t));
    char buffer[32];
    std::snprintf(buffer, sizeof buffer, "%llu:%02llu", static_cast<unsigned long long>(s / 60),
                  static_cast<unsigned long long>(s % 60));
    return buffer;
}

std::string beat_label(double t, double beat_origin, double tempo_bpm, Snap snap, i18n::Language language) {
    const double beat = 60.0 / std::clamp(tempo_bpm, 20.0, 300.0);
    // Beats count from 1 at the origin. At 120 bpm with origin 0, t = 1.25 gives 1.25 / 0.5 + 1 =
    // 3.5.
    const double n = (t - beat_origin) / beat + 1.0;
    if (snap == Snap::QuarterTriplet || snap == Snap::EighthTriplet || snap == Snap::SixteenthTriplet) {
        static constexpr std::array<std::string_view, 6> kSixths{"", "+1/6", "+1/3", "+1/2", "+2/3", "+5/6"};
        // Triplet positions have no short decimal form, so they are counted in sixths: n = 2.3333
        // gives k = 14, which reads 2+1/3.
        const auto k = kit::saturating_cast<std::uint64_t>(std::round(6.0 * n));
        return std::to_string(k / 6) + std::string(kSixths[k % 6]);
    }
    std::string text = fixed(n, 5);
    // Zeros are stripped only after a decimal point, so 3.50000 becomes 3.5 and 3.00000 becomes 3,
    // while a text without a point stays whole. Localizing comes last because the trimming looks
    // for '.'.
    if (text.find('.') != std::string::npos) {
        while (text.back() == '0') text.pop_back();
        if (text.back() == '.') text.pop_back();
    }
    return i18n::localize_decimal(language, text);
}

// Centres a label on x, pushes it inside the band and refuses it if it comes within 8 of the
// previous label. Calls must go from left to right. In a band from 0 to 200 with width 30, x = 5
// is placed at 0, x = 50 would start at 35 and is refused because 38 is needed, and x = 60 is
// placed at 45. A refused label leaves the previous edge as it was.
std::optional<float> LabelRow::place(float x, float width) noexcept {
    const float lo = left_;
    const float hi = right_ - width;
    if (lo > hi) return std::nullopt;
    // NaN fails the comparison above, so it has to be caught here before std::clamp uses it as a
    // bound.
    if (std::isnan(lo) || std::isnan(hi)) base::fatal_broken_invariant("ruler label band is not a number");
    const float at = std::clamp(x - width / 2.0f, lo, hi);
    if (previous_right_ && at < *previous_right_ + 8.0f) return std::nullopt;
    previous_right_ = at + width;
    return at;
}

void paint_ruler(gui::Painter& painter, gui::Fonts* fonts, const RulerPaint& w, const PianoRollView& view) {
    const RulerBand& band = w.band;
    const RulerColors& c = w.colors;
    const GRect whole = band.units.union_with(band.time);
    gui::Painter p = painter.with_clip(painter.clip().intersect(whole));
    const gui::Stroke line{1.0f, c.lines};
    const float bottom = whole.max.y;
    p.rect_filled(whole, gui::CornerRadii{}, c.ruler_fill);
    p.rect_filled(band.units, gui::CornerRadii{}, c.units_fill);
    // The half-unit offset puts the 1-wide line inside the band's bottom edge, where the clip
    // doesn't cut it.
    p.line({whole.min.x, bottom - 0.5f}, {whole.max.x, bottom - 0.5f}, line);
    p.line({band.units.max.x, whole.min.y}, {band.units.max.x, bottom}, line);

    const bool beats = view.ruler_units == RulerUnits::Beats;
    TickLattice lattice = lattice_for(band, view);
    const int decimals = time_decimals(lattice.step);
    const float left = band.time.min.x;
    const float right = band.time.max.x;
    const double width = band.time.width();
    LabelRow row(left, right);
    while (const std::optional<double> t = lattice.next()) {
        const auto x = static_cast<float>(left + (*t - band.view_start) / band.span * width);
        // One unit of slack keeps a tick that rounding has pushed just past an edge.
        if (x < left - 1.0f || x > right + 1.0f) continue;
        p.line({x, bottom - 4.5f}, {x, bottom - 0.5f}, line);
        // Without fonts the ticks are still drawn, just without labels.
        if (fonts == nullptr) continue;
        const std::string text = beats ? beat_label(*t, band.beat_origin, view.tempo, view.snap, w.language)
                                       : time_label(*t, decimals, w.language);
        const auto galley = fonts->layout_no_wrap(text, gui::FontId::monospace(10.0f));
        // A label without room is dropped, but its tick stays.
        if (const std::optional<float> at = row.place(x, galley->size().x)) {
            gui::paint_galley_in(p, {*at, whole.min.y + 2.0f}, *galley, c.text);
        }
    }

    if (w.hover_x) {
        p.line({*w.hover_x, bottom - 7.5f}, {*w.hover_x, bottom - 0.5f}, gui::Stroke{1.0f, c.hover_accent});
    }
    if (w.playhead >= band.view_start && w.playhead <= band.view_start + band.span) {
        // The playhead is known to be in view here, so the clamp only absorbs rounding at the
        // ends.
        const float x = std::clamp(static_cast<float>(left + (w.playhead - band.view_start) / band.span * width), left,
                                   right);
        // A downward triangle, 9 wide, with its tip on the baseline at the playhead.
        const std::array<Vec2, 3> corners{Vec2{x - 4.5f, bottom - 7.0f}, Vec2{x + 4.5f, bottom - 7.0f},
                                          Vec2{x, bottom - 0.5f}};
        p.path(corners, true, c.playhead, gui::Stroke{});
    }

    const Color32 ink = w.units_hot ? c.hover_accent : c.text;
    if (fonts != nullptr) {
        const std::string_view label = i18n::Catalog::kit_for(w.language).lookup(beats ? "roll.beats" : "roll.time");
        const auto galley = fonts->layout_no_wrap(label, gui::FontId::proportional(10.0f));
        gui::paint_galley_in(p, {band.units.min.x + 2.0f, band.units.center().y - galley->size().y / 2.0f}, *galley,
                             ink);
    }
    const GRect icon = GRect::from_center_size({band.units.max.x - 7.0f, band.units.center().y}, {10.0f, 10.0f});
    vantle::icons::paint(beats ? kBeatsIcon : kTimeIcon, p, icon, ink);
}

std::optional<double> Ruler::show(gui::Ui& ui, gui::WidgetId id, const RulerColors& colors, const RulerBand& band,
                                  double playhead, PianoRollView& view) {
    gui::Context& ctx = ui.ctx();
    const i18n::Language language = i18n::active_language(ctx);
    const i18n::Catalog catalog = i18n::Catalog::kit_for(language);

    // Taken before the click is handled, so the hint describes the action that this click
    // performs.
    const bool was_beats = view.ruler_units == RulerUnits::Beats;
    const std::string_view units_hint = catalog.lookup(was_beats ? "roll.show_time" : "roll.show_beats");
    const gui::Response units = ui.interact(band.units, id.with("ruler-units"), gui::Sense::click_focus());
    gui::AccessNode& node = ctx.accessibility().add(units.id, gui::AccessRole::Button, units_hint);
    node.rect = units.rect;
    if (units.has_focus) node.state |= gui::access_state::kFocused;
    // Must come before paint_ruler, which reads the units from the view; otherwise the ruler would
    // show the old units for one more frame.
    if (units.clicked) {
        view.ruler_units = was_beats ? RulerUnits::Time : RulerUnits::Beats;
    }
    units.on_hover_cursor(gui::CursorIcon::PointingHand);
    gui::hover_tooltip(units, units_hint);

    const gui::Response ruler = ui.interact(band.time, id.with("time-ruler"), gui::Sense::click_and_drag());
    ruler.on_hover_cursor(gui::CursorIcon::PointingHand);
    gui::hover_tooltip(ruler, catalog.lookup("roll.cue"));
    const std::optional<Vec2> pointer = ctx.pointer().latest_position;
    std::optional<float> hover_x;
    if (ruler.hovered && pointer) hover_x = pointer->x;

    paint_ruler(ui.painter(), &gui::fonts(ctx),
                RulerPaint{colors, band, playhead, hover_x, units.hovered || units.has_focus, language}, view);

    // Clicks and drags both cue. A drag past the band holds at the end of the view: with the band
    // from 100 to 500, view_start 10 and span 8, x = 300 gives 14 and x = 600 gives 18.
    if (pointer && (ruler.clicked || ruler.dragged)) {
        const double f = std::clamp((static_cast<double>(pointer->x) - band.time.min.x) / band.time.width(), 0.0, 1.0);
        return band.view_start + band.span * f;
    }
    return std::nullopt;
}

}  // namespace velmora::piano_roll
