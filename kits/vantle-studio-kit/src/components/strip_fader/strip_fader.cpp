/*
 * Draws one mixer channel strip in an immediate-mode GUI and turns pointer input into a new value
 * plus click and drag flags. The show method sizes and paints the card, then gives body a child
 * column in which the colour bar, icon, name, percentage, fader and toggle row are stacked. The
 * value belongs to the caller and sits behind a pointer that may be null; drag writes through it.
 * During a primary drag one float is kept in the context's memory under an id derived from the
 * strip's. Toggles report clicks without changing state, so the caller has to flip it.
 */
#include "velmora/strip_fader/strip_fader.hpp"

#include "velmora/gui/accessibility.hpp"
#include "velmora/gui/context.hpp"
#include "velmora/gui/fonts.hpp"
#include "velmora/gui/text_layout.hpp"
#include "velmora/gui/ui.hpp"
#include "velmora/gui/widgets.hpp"
#include "velmora/vantle/colour_mix.hpp"
#include "velmora/vantle/icons.hpp"
#include "velmora/vantle/painting.hpp"
#include "velmora/vantle/theme.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>

namespace velmora::strip_fader {

namespace {

// Pointer-driven values land on whole percentages, matching the label in body: 0.537 becomes 0.54,
// shown as 54%.
float round_hundredths(float v) noexcept { return std::round(v * 100.0f) / 100.0f; }

// Changes of 0.0001 or less are dropped, so holding the pointer still does not raise
// value_changed. A NaN v fails the comparison as well and is never stored. With a null value
// pointer nothing is written and no change is reported.
void write(const StripFader& strip, float v, StripFaderResult& result) {
    if (strip.value != nullptr && std::fabs(v - *strip.value) > 0.0001f) {
        *strip.value = v;
        result.value_changed = true;
    }
}

}  // namespace

// A width or height that is not finite leaves that dimension as it was. The floors of 46 and 108
// apply to the whole card; show then enforces its own minimum on the area inside the padding, so
// the painted card can be larger than these.
StripFader& StripFader::with_min_size(float width, float height) noexcept {
    if (std::isfinite(width)) min_width = std::max(width, 46.0f);
    if (std::isfinite(height)) min_height = std::max(height, 108.0f);
    return *this;
}

// NaN and infinity keep the previous level, because std::clamp would let a NaN through to the
// meter.
StripFader& StripFader::meter_level(float l) noexcept {
    if (std::isfinite(l)) level = std::clamp(l, 0.0f, 1.0f);
    return *this;
}

// Stands in for a maximum that is at or below the minimum. The test is written so that a NaN
// maximum also falls through to the floor value. For minimum 0 and maximum 0 the result is 0.0001,
// which keeps the bounds in order for the std::clamp calls in drag.
float StripFader::effective_maximum() const noexcept {
    const float floor = minimum + 0.0001f;
    return maximum > floor ? maximum : floor;
}

// One pass of input handling, taken in priority order: double click resets, a primary drag moves
// the value, and anything else may be a plain click. The stored float lets a Shift drag build on
// the previous pass, so each way out of a drag has to remove it.
void StripFader::drag(const StripFader& strip, gui::Ui& ui, const gui::Response& fader, gui::Rect track,
                      float minimum, float maximum, float track_height, StripFaderResult& result) {
    gui::Context& ctx = ui.ctx();
    const gui::WidgetId acc = strip.id.with("strip-fader-acc");
    const float height = std::max(track_height, 1.0f);
    // Screen y grows downwards while the value grows upwards, hence 1 - f. With a range of 0 to 1
    // and a height of 200, a pointer 50 below the top gives f = 0.25 and a value of 0.75.
    // Positions beyond either end stick to that end.
    const auto position_value = [&](float y) {
        const float f = std::clamp((y - track.min.y) / height, 0.0f, 1.0f);
        return minimum + (maximum - minimum) * (1.0f - f);
    };
    // Without a value pointer a fine drag starts from the minimum.
    const float current = strip.value != nullptr ? *strip.value : minimum;
    const bool primary_drag = fader.dragged && fader.drag_button == gui::PointerButton::Primary;
    if (fader.drag_started && fader.drag_button == gui::PointerButton::Primary) result.drag_started = true;
    const auto pointer = ctx.pointer().latest_position;
    if (fader.double_clicked) {
        ctx.memory().remove<float>(acc);
        // The reference may lie outside the range, so it is clamped first. It is not rounded, so a
        // reference of 0.707 is restored exactly.
        write(strip, std::clamp(strip.reference, minimum, maximum), result);
    } else if (primary_drag) {
        ctx.set_cursor_icon(gui::CursorIcon::ResizeVertical);
        std::optional<float> next;
        // Shift switches from following the pointer to moving relative to the stored value at a
        // quarter of the speed. On a range of 0 to 1 and a height of 200, moving up by 40 gives
        // -40 / 200 * -0.25, a rise of 0.05.
        if (ctx.input().modifiers().shift) {
            const float base = ctx.memory().get<float>(acc).value_or(current);
            next = std::clamp(base + (maximum - minimum) * (fader.drag_delta.y / height) * -0.25f, minimum, maximum);
        } else if (pointer && !std::isnan(pointer->y)) {
            next = position_value(pointer->y);
        }
        if (next) {
            const float rounded = round_hundredths(*next);
            // Stored in both drag modes, so pressing Shift in the middle of a drag carries on from
            // the value just reached.
            ctx.memory().insert<float>(acc, rounded);
            write(strip, rounded, result);
        }
    } else {
        // Passes without a drag, and drags with another button, also end here, so a stored value
        // cannot leak into the next fine drag.
        ctx.memory().remove<float>(acc);
        if (fader.clicked_by(gui::PointerButton::Primary) && pointer) {
            write(strip, round_hundredths(position_value(pointer->y)), result);
        }
    }
    // Comes after the branches above because a pass that still counts as dragged may just have
    // stored the float again.
    if (fader.drag_stopped && fader.drag_button == gui::PointerButton::Primary) {
        ctx.memory().remove<float>(acc);
        result.drag_stopped = true;
    }
}

// The gap and row height subtracted here must match gap and row_height in body, or the toggles
// will no longer fit under the fader. With 150 of room and a regular row, 150 - 28 leaves 122. The
// lower limit of 20 holds even when there is less room than that.
float StripFader::fader_height(float room, bool has_row, bool compact) noexcept {
    if (has_row) room -= (compact ? 4.0f : 6.0f) + (compact ? 20.0f : 22.0f);
    return std::clamp(room, 20.0f, 210.0f);
}

// A segment lights once the level reaches its centre, at (i + 0.5) / 12. A level of 0.5 lights
// six, since the sixth centre is 0.458 and the seventh 0.542. Centres above 0.85 belong to the top
// two segments, 0.875 and 0.958. When the strip is not editable, all twelve keep their default and
// paint as unlit.
std::array<MeterSegment, 12> StripFader::meter_segments(float l, bool editable) noexcept {
    std::array<MeterSegment, 12> out{};
    for (int i = 0; i < 12; ++i) {
        const float centre = (static_cast<float>(i) + 0.5f) / 12.0f;
        if (editable && l >= centre) out[i] = centre > 0.85f ? MeterSegment::Danger : MeterSegment::Lit;
    }
    return out;
}

// Picks white or near-black ink by the weighted brightness of the fill, on a scale of 0 to 255.
// Pure red scores about 54 and gets white; pure green scores about 182 and gets dark ink. Alpha is
// ignored.
gui::Color32 StripFader::toggle_label_colour(gui::Color32 fill) noexcept {
    const float luminance = 0.2126f * fill.r + 0.7152f * fill.g + 0.0722f * fill.b;
    return luminance < 142.0f ? gui::Color32::from_rgb(255, 255, 255) : gui::Color32::from_rgb(0x10, 0x12, 0x18);
}

// The 4 is the item spacing that toggles sets on its row, and the two must change together. Two
// toggles in 60 get (60 - 4) / 2 = 28 each. A count below 1 is treated as 1, which avoids dividing
// by zero.
float StripFader::toggle_width(float row_width, int n) noexcept {
    const float count = static_cast<float>(std::max(n, 1));
    return std::max((row_width - 4.0f * (count - 1.0f)) / count, 18.0f);
}

}  // namespace velmora::strip_fader

namespace velmora::strip_fader {

namespace {

namespace th = vantle::theme;
using gui::Color32;
using gui::Rect;

// Colours resolved once in show and shared by body and toggles; strip is the caller's colour or,
// without one, the theme accent.
struct Colours {
    Color32 strip;
    Color32 text;
    Color32 muted;
    Color32 border;
};

// Lays the text out first because its measured size is what the column has to reserve.
void text_line(gui::Ui& ui, std::string_view text, float size, Color32 colour) {
    const auto galley = gui::fonts(ui.ctx()).layout_no_wrap(text, gui::FontId::proportional(size));
    const Rect at = ui.allocate_exact_space(galley->size());
    gui::paint_galley_in(ui.painter(), at.min, *galley, colour);
}

// For solo and mute, 2 means the button is absent and 1 means it is on. The general toggle appears
// only when both are absent, so a strip with either of them never shows it.
void toggles(gui::Ui& ui, const StripFader& s, float width, float height, const Colours& c,
             StripFaderResult& result) {
    const vantle::Theme t = th::current(ui);
    gui::Ui row = ui.child_in_rect("toggles", ui.allocate_exact_space({width, height}), gui::Layout::left_to_right());
    row.set_item_spacing({4.0f, 0.0f});
    // A muted strip is dimmed, yet its toggles stay live so that it can be unmuted.
    if (!s.interactive) row.disable();
    // Each toggle to assistive technology under its tooltip's words (else its own label),
    // with the strip's name before them.
    const auto tip = [&](const gui::Response& r, std::string_view label, bool on,
                         const std::optional<std::string_view>& text) {
        if (text) gui::hover_tooltip(r, *text);
        std::string name(s.name);
        // The space is added only after a non-empty strip name: "Drums" with label S and no
        // tooltip reads "Drums S", while an unnamed strip reads "S".
        name.append(name.empty() ? "" : " ").append(text.value_or(label));
        gui::AccessNode& node = row.ctx().accessibility().add(r.id, gui::AccessRole::ToggleButton, name);
        node.rect = r.rect;
        if (on) node.state |= gui::access_state::kChecked;
        if (r.has_focus) node.state |= gui::access_state::kFocused;
        if (!r.enabled) node.state |= gui::access_state::kDisabled;
    };
    if (s.solo != 2 || s.mute != 2) {
        const int n = (s.solo != 2 ? 1 : 0) + (s.mute != 2 ? 1 : 0);
        const float w = StripFader::toggle_width(width, n);
        if (s.solo != 2) {
            const gui::Response r = StripFader::paint_toggle(row, "S", s.solo == 1, t.warning, w, height, t);
            tip(r, "S", s.solo == 1, s.solo_tooltip);
            result.solo_clicked = r.clicked;
        }
        if (s.mute != 2) {
            const gui::Response r = StripFader::paint_toggle(row, "M", s.mute == 1, t.danger, w, height, t);
            tip(r, "M", s.mute == 1, s.mute_tooltip);
            result.mute_clicked = r.clicked;
        }
    } else {
        const gui::Response r = StripFader::paint_toggle(row, s.toggle_label, s.toggle_kind == 1, c.strip, width,
                                                         height, t);
        tip(r, s.toggle_label, s.toggle_kind == 1, s.toggle_tooltip);
        result.toggle_clicked = r.clicked;
    }
}

// The order of the steps is also the layout: the fader takes its height from what the header items
// have left, so anything added above it shortens it.
void body(gui::Ui& ui, const StripFader& s, const Colours& c, bool editable, float minimum, float maximum,
          StripFaderResult& result) {
    const bool compact = s.compact;
    const float avail = ui.available_size().x;
    const Rect bar = ui.allocate_exact_space({std::max(avail - 8.0f, 24.0f), 3.0f});
    ui.painter().rect_filled(bar, gui::CornerRadii::same(2), editable ? c.strip : c.border);
    ui.add_space(compact ? 2.0f : 4.0f);
    if (s.icon != vantle::icons::kNone) {
        const float side = compact ? 13.0f : 15.0f;
        vantle::icons::paint(s.icon, ui.painter(), ui.allocate_exact_space({side, side}), editable ? c.strip : c.muted);
    }
    text_line(ui, s.name, compact ? 11.0f : 11.5f, editable ? c.text : c.muted);
    const float value = s.value != nullptr ? *s.value : minimum;
    char percent[32];
    std::snprintf(percent, sizeof percent, "%.0f%%", static_cast<double>(value) * 100.0);
    text_line(ui, percent, 10.0f, editable ? c.muted : c.border);

    // Vertical spacing goes to zero because fader_height subtracts just the gap and the row;
    // automatic spacing on top of that would push the toggles down.
    ui.set_item_spacing({ui.item_spacing().x, 0.0f});
    const bool has_row = s.solo != 2 || s.mute != 2 || s.toggle_kind <= 1;
    const float gap = compact ? 4.0f : 6.0f;
    const float row_height = compact ? 20.0f : 22.0f;
    const float height = StripFader::fader_height(ui.available_size().y, has_row, compact);
    const float width = std::max(std::min(ui.available_size().x, s.min_width), 32.0f);
    // Tab reaches an interactive fader, as it does every other control.
    const gui::Response fader = ui.allocate_exact_size(
        {width, height}, s.interactive ? gui::Sense::click_and_drag() | gui::Sense::focusable() : gui::Sense::hover(),
        s.id.with("fader"));
    if (s.interactive) StripFader::drag(s, ui, fader, fader.rect, minimum, maximum, fader.rect.height(), result);
    // The fader to assistive technology: its name, the value as the percentage shown above it.
    gui::AccessNode& node = ui.ctx().accessibility().add(fader.id, gui::AccessRole::Slider, s.name);
    node.rect = fader.rect;
    node.value = percent;
    if (!editable) node.state |= gui::access_state::kDisabled;
    if (fader.has_focus) node.state |= gui::access_state::kFocused;
    // Read again after drag, which may have written through the pointer, so the cap is painted at
    // the new value in the same pass.
    const float shown = s.value != nullptr ? *s.value : minimum;
    const vantle::Theme t = th::current(ui);
    StripFader::paint(ui.painter(), fader.rect, shown, minimum, maximum, s.reference, s.level, c.strip, editable, t);
    if (fader.has_focus) th::paint_focus_ring(ui.painter(), fader.rect, gui::CornerRadii::same(6), t.accent);
    if (has_row) {
        ui.add_space(std::round(gap * 32.0f) / 32.0f);
        toggles(ui, s, width, row_height, c, result);
    }
}

}  // namespace

StripFaderResult StripFader::show(const StripFader& s, gui::Ui& ui) {
    const vantle::Theme t = th::current(ui);
    // Mute dims the strip only at 1; a strip without a mute button holds 2 and stays editable.
    const bool editable = s.interactive && s.mute != 1;
    const float maximum = s.effective_maximum();
    const Colours c{s.colour.value_or(t.accent), t.text, t.muted_text, t.border};
    const float mx = s.compact ? 5.0f : 7.0f;
    const float my = s.compact ? 6.0f : 8.0f;
    // Padding on both sides and a one-pixel border on each are taken off to get the content area.
    // A regular strip with min_width 46 has 46 - 14 - 2 = 30, raised to 34, so the card becomes 50
    // wide.
    const gui::Vec2 inner{std::max(s.min_width - 2.0f * mx - 2.0f, 34.0f), std::max(s.min_height - 2.0f * my - 2.0f, 96.0f)};
    const Rect outer = ui.allocate_exact_space({inner.x + 2.0f * mx + 2.0f, inner.y + 2.0f * my + 2.0f});
    ui.painter().rect(outer, gui::CornerRadii::same(8), th::mix(t.window_background, t.panel_surface, t.dark ? 0.45f : 0.72f),
                      gui::Stroke{1.0f, s.solo == 1 ? t.warning : t.border});
    const Rect column = Rect::from_min_size({outer.min.x + mx + 1.0f, outer.min.y + my + 1.0f}, inner);
    gui::Ui child = ui.child_in_rect("strip-column", column, gui::Layout::top_down());
    child.set_item_spacing({0.0f, s.compact ? 2.0f : 3.0f});
    StripFaderResult result;
    body(child, s, c, editable, s.minimum, maximum, result);
    return result;
}

// Works from plain values and keeps no state. The value and the reference use the same mapping
// onto the track, so the cap sits level with the ticks when they are equal.
void StripFader::paint(gui::Painter& p, Rect rect, float value, float minimum, float maximum, float reference,
                       float level, Color32 colour, bool editable, const vantle::Theme& t) {
    const float range = std::max(maximum - minimum, 0.0001f);
    const Color32 track = t.tint();
    // The track is moved 6 left of centre to leave space for the meter on its right.
    const float cx = (rect.min.x + rect.max.x) / 2.0f - 6.0f;
    // An inset of 7 at each end keeps the cap, which reaches 6 above and below its centre, inside
    // the rectangle.
    const float yt = rect.min.y + 7.0f;
    const float yb = rect.max.y - 7.0f;
    p.rect_filled(Rect{{cx - 3.0f, yt}, {cx + 3.0f, yb}}, gui::CornerRadii::same(3), track);
    const float fr = std::clamp((reference - minimum) / range, 0.0f, 1.0f);
    const float yr = yb - fr * (yb - yt);
    const gui::Stroke tick{1.0f, t.muted_text.faded(t.dark ? 0.45f : 0.55f)};
    p.line({cx - 9.0f, yr}, {cx - 5.0f, yr}, tick);
    p.line({cx + 5.0f, yr}, {cx + 9.0f, yr}, tick);
    const float v = std::clamp((value - minimum) / range, 0.0f, 1.0f);
    const float y = yb - v * (yb - yt);
    if (v > 0.01f) {
        p.rect_filled(Rect{{cx - 2.0f, y}, {cx + 2.0f, yb - 1.0f}}, gui::CornerRadii::same(2),
                      editable ? colour : colour.faded(0.32f));
    }
    const Color32 cap_ink = editable ? colour : t.muted_text;
    const Color32 cap = t.dark ? th::mix(t.raised_surface, t.subtle_fill, 0.55f) : t.raised_surface;
    p.rect(Rect::from_center_size({cx, y}, {22.0f, 12.0f}), gui::CornerRadii::same(4), cap, gui::Stroke{1.1f, cap_ink});
    p.line({cx - 6.5f, y}, {cx + 6.5f, y}, gui::Stroke{1.5f, cap_ink});

    // The cap ends at cx + 11 and the meter track starts at cx + 12.5, so they do not touch. In a
    // very narrow rectangle the right edge sets the position instead.
    const float mx = std::min(rect.max.x - 4.0f, cx + 15.0f);
    p.rect_filled(Rect{{mx - 2.5f, yt}, {mx + 2.5f, yb}}, gui::CornerRadii::same(2), track);
    // Twelve segments have eleven gaps of 1.5 between them, 16.5 in total. A track of 108 gives
    // (108 - 16.5) / 12 = 7.625 per segment.
    const float q = std::max((yb - yt - 16.5f) / 12.0f, 2.0f);
    const Color32 unlit = th::mix(track, t.border, 0.35f);
    const auto segments = meter_segments(level, editable);
    for (int i = 0; i < 12; ++i) {
        // Despite its name this is the segment's upper edge, as y grows downwards; segment 0 sits
        // at the foot of the track.
        const float bottom = yb - static_cast<float>(i + 1) * q - 1.5f * static_cast<float>(i);
        const Color32 ink = segments[i] == MeterSegment::Danger ? t.danger
                            : segments[i] == MeterSegment::Lit  ? colour
                                                                : unlit;
        p.rect_filled(Rect{{mx - 1.7f, bottom}, {mx + 1.7f, bottom + q}}, gui::CornerRadii::same(1), ink);
    }
}

gui::Response StripFader::paint_toggle(gui::Ui& ui, std::string_view label, bool on, Color32 on_colour, float width,
                                       float height, const vantle::Theme& t) {
    // The id comes from the label, so toggles sharing a row need different labels. Space is
    // reserved and the response made even when painting is skipped below, which keeps layout and
    // clicks independent of clipping.
    const gui::Response r = ui.allocate_exact_size({width, height}, gui::Sense::click_focus(), ui.make_id(label));
    if (ui.painter().is_visible() && ui.clip_rect().intersects(r.rect)) {
        const Color32 fill = on ? on_colour : th::mix(t.window_background, t.raised_surface, t.dark ? 0.65f : 0.85f);
        const Color32 outline = on ? on_colour : r.hovered ? on_colour.faded(0.65f) : t.border;
        const Color32 ink = on ? toggle_label_colour(fill) : t.text;
        ui.painter().rect(r.rect, gui::CornerRadii::same(5), fill, gui::Stroke{1.0f, outline});
        const auto galley = gui::fonts(ui.ctx()).layout_no_wrap(label, gui::FontId::proportional(10.5f));
        gui::paint_galley_in(ui.painter(), r.rect.center() - galley->size() / 2.0f, *galley, ink);
        if (r.has_focus) th::paint_focus_ring(ui.painter(), r.rect, gui::CornerRadii::same(5), t.accent);
    }
    if (r.hovered && ui.enabled()) r.on_hover_cursor(gui::CursorIcon::PointingHand);
    return r;
}

}  // namespace velmora::strip_fader
