/*
 * Draws and senses three clickable controls: text buttons, icon-only buttons and chips. Their show
 * methods share one path: read the theme, turn size and variant into measurements and colours,
 * allocate the space, report to accessibility, and only then paint. Allocation and reporting come
 * before the visibility test, so a control scrolled out of view still takes its space and keeps
 * its accessibility node. The icon button borrows the text button's colour table, and the chip its
 * heights. Hover fades are stored under ids derived from the widget's own, so those ids have to
 * stay the same from frame to frame.
 */
#include "velmora/kit/components/buttons.hpp"

#include <algorithm>
#include <cmath>
#include <string>

#include "velmora/gui/accessibility.hpp"
#include "velmora/gui/context.hpp"
#include "velmora/gui/fonts.hpp"
#include "velmora/gui/style.hpp"
#include "velmora/gui/text_layout.hpp"
#include "velmora/gui/widgets.hpp"
#include "velmora/kit/components/status.hpp"
#include "velmora/vantle/animation.hpp"
#include "velmora/vantle/colour_mix.hpp"
#include "velmora/vantle/text.hpp"

namespace velmora::kit {

namespace {

namespace th = vantle::theme;
using gui::Color32;
using gui::Rect;
using gui::Vec2;

constexpr float kHoverSeconds = 0.10f;

// The fade is stored under the widget's id plus "hover", so two widgets with the same id would
// share one fade. Flipping the target is enough to start it in either direction.
float hover_amount(gui::Ui& ui, const gui::Response& r, const vantle::Theme& t, bool target) {
    return vantle::animation::transition(ui.ctx(), r.id.with("hover"), target ? 1.0f : 0.0f, kHoverSeconds,
                                         vantle::animation::kEaseOutCubic, t.reduce_motion, true)
        .value;
}

// Starts from the hover fill, not the resting one, so a press reads as one step beyond hover.
Color32 pressed_fill(Color32 hover_fill, bool dark) { return th::mix_toward_gray(hover_fill, dark ? 1 : 0, 0.08f); }

// The 1.5 point stroke is centred on an edge pushed out by 0.75, so it runs from the widget's own
// edge to 1.5 points outside and leaves the fill uncovered.
void focus_ring(gui::Painter& p, Rect rect, std::uint8_t radius, Color32 colour) {
    p.rect(rect.expand(0.75f), gui::CornerRadii::same(radius), Color32::transparent(), {1.5f, colour},
           gui::StrokeKind::centred);
}

// Decides three things together: variants 1 to 3 keep their content colour when disabled, show
// dots in their tone colour, and get an accent focus ring.
bool outlined_variant(ButtonVariant v) { return v >= 1 && v <= 3; }

// The name given here is what assistive tools get: buttons and chips pass their label, icon
// buttons their tooltip, so an icon button without a tooltip is reported with an empty name.
void report(gui::Ui& ui, const gui::Response& r, std::string_view label, bool selected) {
    gui::AccessNode& n = ui.ctx().accessibility().add(r.id, gui::AccessRole::Button, label);
    n.rect = r.rect;
    if (!r.enabled) n.state |= gui::access_state::kDisabled;
    if (selected) n.state |= gui::access_state::kSelected;
    if (r.has_focus) n.state |= gui::access_state::kFocused;
}

// Text is never wrapped here, so the measured width is the natural one and any cutting is left to
// the caller.
std::shared_ptr<const gui::Galley> lay_out(gui::Ui& ui, std::string_view text, const gui::FontId& font) {
    return gui::fonts(ui.ctx()).layout_no_wrap(text, font);
}

}  // namespace

// Sizes outside 1 to 3 follow the theme's density: comfortable gives the numbers of size 2,
// compact those of size 1 except for 14.5 in place of 14.
ButtonMetrics button_metrics(ButtonSize size, bool comfortable) {
    switch (size) {
        case 1: return {24, 9, 12, 14, 5};
        case 2: return {28, 12, 13, 16, 5};
        case 3: return {34, 15, 13.5f, 17, 6};
        default: return comfortable ? ButtonMetrics{28, 12, 13, 16, 5} : ButtonMetrics{24, 9, 12, 14.5f, 5};
    }
}

// Size 3 is the one entry whose two sides differ. The last number is half the icon's side, so 8
// means a 16 point icon.
IconButtonMetrics icon_button_metrics(IconButtonSize size, bool comfortable) {
    switch (size) {
        case 1: return {24, 24, 7};
        case 2: return {28, 28, 8};
        case 3: return {30, 26, 7.75f};
        case 4: return {34, 34, 8.75f};
        default: return comfortable ? IconButtonMetrics{28, 28, 8} : IconButtonMetrics{24, 24, 7.25f};
    }
}

// NaN and infinity are ignored and keep the earlier minimum; a negative width becomes zero.
Button& Button::min_width(float width) {
    if (std::isfinite(width)) min_width_points = std::max(width, 0.0f);
    return *this;
}

// Selection is tested first but affects only variants 1 and 2. There the resting and hover fills
// are the same wash, so hovering a selected button changes nothing and only a press darkens or
// lightens it.
ButtonColours Button::colors(const vantle::Theme& t, ButtonVariant variant, bool selected) {
    if (selected && (variant == 1 || variant == 2)) return {t.accent_wash, t.accent_wash, t.accent_strong};
    switch (variant) {
        case 0: return {t.accent, th::mix_toward_gray(t.accent, 1, t.dark ? 0.10f : 0.08f), t.text_on_accent};
        case 1:
            if (t.dark) return {th::mix(t.raised_surface, t.subtle_fill, 0.72f), th::mix(t.subtle_fill, t.text, 0.06f), t.text};
            return {th::mix(t.panel_surface, t.subtle_fill, 0.35f), t.subtle_fill, t.text};
        // With a transparent resting fill the hover mix fades the background in from nothing, and
        // show skips the fill while its alpha is zero.
        case 2: return {Color32::transparent(), t.subtle_fill, t.text};
        case 3:
            return {th::mix(t.raised_surface, t.danger, t.dark ? 0.14f : 0.08f),
                    th::mix(t.raised_surface, t.danger, t.dark ? 0.22f : 0.14f), t.danger};
        // Any value not listed above, 4 included, ends up as the solid danger look. The dark theme
        // uses a fixed red because white content sits on it.
        default: {
            const Color32 fill = t.dark ? Color32::from_rgb(0xC4, 0x26, 0x22) : t.danger;
            return {fill, th::mix_toward_gray(fill, 1, 0.08f), Color32::white()};
        }
    }
}

// Works purely from measured widths, and show must place the parts with the same numbers. Example
// at size 2 with a leading icon and a 40 point label: leading is 16 + 6.5 = 22.5, content 62.5,
// paddings 10 and 12, so the width is 84.5.
ButtonLayout Button::layout(const ButtonMetrics& m, float label_width, float shortcut_width, float available) const {
    ButtonLayout l;
    const bool has_label = !label.empty();
    const bool leading = leading_icon != vantle::icons::kNone;
    const bool trailing = trailing_icon != vantle::icons::kNone;
    l.dot = dot != kNoTone ? 13.0f : 0.0f;
    l.leading = leading ? m.icon_size + (has_label ? 6.5f : 0.0f) : 0.0f;
    l.trailing = trailing ? m.icon_size + (has_label ? 6.5f : 0.0f) : 0.0f;
    l.shortcut = shortcut ? shortcut_width + 12.0f : 0.0f;
    l.content = l.dot + l.leading + label_width + l.shortcut + l.trailing;
    // A side that starts with an icon beside a label gives up 2 points of padding, but never drops
    // below 6: 12 becomes 10 and 9 becomes 7. An icon alone keeps the full padding on both sides.
    l.pad_left = leading && has_label ? std::max(m.padding - 2.0f, 6.0f) : m.padding;
    l.pad_right = trailing && has_label ? std::max(m.padding - 2.0f, 6.0f) : m.padding;
    // Full width takes the available space and ignores both the content and the minimum width, so
    // the label may have to be clipped. In either case the button is at least as wide as it is
    // high.
    l.width = full_width ? std::max(m.height, available)
                         : std::max(m.height, std::max(min_width_points, l.pad_left + l.content + l.pad_right));
    return l;
}

gui::Response Button::show(gui::Ui& ui) const {
    const vantle::Theme t = vantle::theme::current(ui);
    const ButtonMetrics m = button_metrics(size, t.comfortable);
    const ButtonColours c = colors(t, variant, selected);
    const bool enabled = ui.enabled();
    const Color32 content = enabled || outlined_variant(variant) ? c.content : t.muted_text;

    const gui::FontId font{m.label_size, ui.style().font(gui::TextStyle::button).family};
    const auto label_galley = lay_out(ui, label, font);
    std::shared_ptr<const gui::Galley> shortcut_galley;
    if (shortcut) {
        shortcut_galley = lay_out(ui, vantle::text::format_shortcut(ui.ctx(), *shortcut),
                                  gui::FontId{11.0f, std::string(gui::kProportional)});
    }
    // An empty label counts as zero whatever its galley measures, in line with layout, which adds
    // no icon gap for it.
    const float label_w = label.empty() ? 0.0f : label_galley->size().x;
    const ButtonLayout l = layout(m, label_w, shortcut_galley ? shortcut_galley->size().x : 0.0f, ui.available_size().x);

    // An explicit source wins, then the label, then an automatic id. A label that changes while
    // the button is shown changes the id too, and the hover fade and focus tied to it, unless a
    // source is set.
    const gui::WidgetId id = !id_source.empty() ? ui.make_id(id_source)
                             : label.empty()    ? ui.next_auto_id()
                                                : ui.make_id(label);
    const gui::Response r = ui.allocate_exact_size({l.width, m.height}, sense, id);
    report(ui, r, label, selected);
    const Rect rect = r.rect;
    if (!ui.painter().is_visible() || !ui.clip_rect().intersects(rect)) return r;

    // Keyboard focus counts as hover, and a disabled button aims for zero, so a fade already under
    // way runs back out.
    const float hover = hover_amount(ui, r, t, enabled && (r.hovered || r.has_focus));
    // A press replaces the fade at once instead of easing in.
    const Color32 fill = enabled && r.pressed ? pressed_fill(c.hover_fill, t.dark) : th::mix(c.fill, c.hover_fill, hover);
    gui::Painter& p = ui.painter();
    const gui::CornerRadii radii = gui::CornerRadii::same(m.radius);
    if (fill.a != 0) {
        // Painted before the fill so that the button covers the shadow's middle and only its edge
        // shows.
        if (enabled && (variant == 0 || variant == 1 || variant == 4)) {
            vantle::theme::paint_shadow(p, rect, radii,
                                        {Color32::from_black_alpha(t.dark ? 64 : 13), 0, 1,
                                         static_cast<std::uint8_t>(t.dark ? 4 : 3), 0});
        }
        p.rect_filled(rect, radii, fill);
        if (enabled && variant != 2 && variant != 3) {
            const std::uint8_t a = variant == 1 ? (t.dark ? 14 : 90) : (t.dark ? 24 : 36);
            vantle::theme::paint_top_highlight(p, rect, radii, Color32::from_white_alpha(a));
        }
    }

    // Content, left to right, each part centred on the middle.
    const float cy = rect.center().y;
    const bool leading = leading_icon != vantle::icons::kNone;
    const bool trailing = trailing_icon != vantle::icons::kNone;
    // Makes up for the trimmed left padding. In the 84.5 point example the content would centre at
    // 42.25 - 31.25 = 11, yet the left padding is 10; one point less puts the label's end exactly
    // at the right padding, where otherwise it would overrun by a point and be clipped.
    const float nudge = leading && !label.empty() && !trailing ? -1.0f : 0.0f;
    // A full-width button with a shortcut or trailing icon starts at the left, leaving those parts
    // to the right edge. Otherwise the content is centred but never starts inside the left
    // padding.
    float x = full_width && (shortcut || trailing) ? rect.min.x + l.pad_left
                                                   : std::max(rect.min.x + l.pad_left, rect.center().x - l.content / 2 + nudge);
    if (dot != kNoTone) {
        p.circle_filled({x + 3.5f, cy}, 3.2f, outlined_variant(variant) ? ProgressBar::tone_colour(t, dot) : content);
        // Must equal the dot width that layout reserved, or everything after it shifts against the
        // measured content.
        x += 13.0f;
    }
    if (leading) {
        vantle::icons::paint(leading_icon, p, Rect::from_min_size({x, cy - m.icon_size / 2}, {m.icon_size, m.icon_size}),
                             content);
        x += l.leading;
    }
    // The span ends at the layout's own right padding, so a label that the layout made room
    // for is never cut.
    const float label_end = std::max(x, rect.max.x - (l.pad_right + l.trailing + l.shortcut));
    if (!label.empty()) {
        // Clipped only when it does not fit, so a label that fits keeps its glyphs' overhang.
        const gui::Vec2 at{x, cy - label_galley->size().y / 2};
        // The half point of slack keeps rounding in the sums from turning clipping on for a label
        // that fits.
        if (label_w > label_end - x + 0.5f) {
            gui::Painter clipped = p.with_clip(Rect{{x, rect.min.y}, {label_end, rect.max.y}});
            gui::paint_galley_in(clipped, at, *label_galley, content);
        } else {
            gui::paint_galley_in(p, at, *label_galley, content);
        }
    }
    // This is the right edge the shortcut aligns to; a trailing icon moves it left by its own size
    // and a 6 point gap.
    float limit = rect.max.x - m.padding;
    if (trailing) {
        float left = rect.max.x - m.padding - m.icon_size;
        if (!full_width) left = std::max(left, label_end);
        vantle::icons::paint(trailing_icon, p, Rect::from_min_size({left, cy - m.icon_size / 2}, {m.icon_size, m.icon_size}),
                             content);
        limit = left - 6.0f;
    }
    if (shortcut_galley) {
        const float w = shortcut_galley->size().x;
        // Right-aligned to the limit, yet at least 6 points past the label's span. At size 2 with
        // a 40 point label and a 20 point shortcut the button is 96 wide, the label ends at 52,
        // and the shortcut starts at 84 - 20 = 64.
        const float sx = std::max(limit - w, label_end + 6.0f);
        gui::paint_galley_in(p, {sx, cy - shortcut_galley->size().y / 2}, *shortcut_galley, th::scale_bytes(content, 0.72f));
    }
    if (r.has_focus) focus_ring(p, rect, m.radius, outlined_variant(variant) ? t.accent : t.text);
    return r;
}

// Kind 4 gives the soft danger look and every other kind the secondary one. A minimum width that
// is zero, negative or not finite leaves the button's own default in place.
gui::Response Button::dialog_action(gui::Ui& ui, std::string_view label, std::uint8_t kind, float min_width) {
    Button b = kind == 4 ? danger_soft(label) : secondary(label);
    b.size = 1;
    if (std::isfinite(min_width) && min_width > 0.0f) b.min_width_points = min_width;
    return b.show(ui);
}

gui::Response IconButton::show(gui::Ui& ui) const {
    const vantle::Theme t = vantle::theme::current(ui);
    const IconButtonMetrics m = icon_button_metrics(size, t.comfortable);
    const ButtonColours c = Button::colors(t, variant, selected);
    const bool enabled = ui.enabled();
    const gui::WidgetId id = id_source.empty() ? ui.next_auto_id() : ui.make_id(id_source);
    gui::Response r = ui.allocate_exact_size({m.width, m.height}, gui::Sense::click_focus(), id);
    report(ui, r, tooltip, selected);
    const Rect rect = r.rect;
    if (ui.painter().is_visible() && ui.clip_rect().intersects(rect)) {
        const float hover = hover_amount(ui, r, t, enabled && (r.hovered || r.has_focus));
        // An unselected variant 2 has no resting fill, so its glyph carries the hover too, going
        // from muted to full text colour.
        const Color32 ink = variant == 2 && !selected ? th::mix(t.muted_text, t.text, hover) : c.content;
        const Color32 fill = enabled && r.pressed ? pressed_fill(c.hover_fill, t.dark) : th::mix(c.fill, c.hover_fill, hover);
        const std::uint8_t radius = m.height < 32 ? 6 : 7;
        const gui::CornerRadii radii = gui::CornerRadii::same(radius);
        gui::Painter& p = ui.painter();
        if (fill.a != 0) {
            p.rect_filled(rect, radii, fill);
            if (enabled && variant != 2 && variant != 3) {
                const std::uint8_t a = variant == 1 ? (t.dark ? 14 : 88) : (t.dark ? 24 : 36);
                vantle::theme::paint_top_highlight(p, rect, radii, Color32::from_white_alpha(a));
            }
        }
        if (variant == 1) {
            const Color32 edge = selected ? th::mix(t.border, t.accent, t.dark ? 0.45f : 0.35f)
                                          : th::mix(t.border, t.muted_text, t.dark ? 0.20f : 0.14f);
            p.rect_stroke(rect, radii, {1.0f, edge}, gui::StrokeKind::inside);
        }
        const Rect square = Rect::from_center_size(rect.center(), {m.icon_half * 2, m.icon_half * 2});
        vantle::icons::paint(icon, p, square, ink);
        if (dot != kNoTone) {
            // Sits on the upper right corner of the icon, held 4 points inside the button so the
            // backing disc cannot spill over. In a 24 point button with half size 7 the centre is
            // at 19.5 across and 5.5 down.
            const Vec2 at{std::min(square.max.x + 0.5f, rect.max.x - 4.0f), std::max(square.min.y + 0.5f, rect.min.y + 4.0f)};
            // The larger disc goes first and leaves a 1.25 point ring that separates the dot from
            // the glyph.
            p.circle_filled(at, 4.0f, t.panel_surface);
            p.circle_filled(at, 2.75f, ProgressBar::tone_colour(t, dot));
        }
        if (r.has_focus) focus_ring(p, rect, radius, outlined_variant(variant) ? t.accent : t.text);
    }
    if (!tooltip.empty()) gui::hover_tooltip(r, tooltip);
    return r;
}

// When not shown it returns before allocating, so no gap is left. Only a primary click counts as
// closing.
bool IconButton::close(gui::Ui& ui, bool show, std::string_view tooltip) {
    if (!show) return false;
    const IconButton b{tooltip, vantle::icons::kCross, kNoTone, 2, 1, false};
    const gui::Response r = b.show(ui);
    return r.clicked_by(gui::PointerButton::Primary);
}

// The radius is half the height, which gives a pill: 28 high means 14. The cross is handled before
// the visibility test, so the removed flag does not depend on painting.
ChipResponse Chip::show(gui::Ui& ui) const {
    const vantle::Theme t = vantle::theme::current(ui);
    const float h = button_metrics(size, t.comfortable).height;
    const auto radius = static_cast<std::uint8_t>(std::round(h / 2));
    const Color32 label_colour = selected ? t.accent_strong : t.text;
    const auto galley = lay_out(ui, label, gui::FontId{12.0f, std::string(gui::kProportional)});
    const bool has_icon = leading_icon != vantle::icons::kNone;
    // An icon takes precedence over a dot; the painting below tests them in the same order.
    const float leading = has_icon ? 18.0f : dot ? 12.0f : 0.0f;
    const float remove_w = removable ? 18.0f : 0.0f;
    const float label_w = label.empty() ? 0.0f : galley->size().x;
    // The suffix keeps a chip apart from a button with the same label in the same parent.
    const gui::WidgetId id = ui.make_id(label).with("chip");
    ChipResponse out;
    // The fixed 20 is 10 points at each end. A 40 point label with an icon and a cross needs 40 +
    // 18 + 18 + 20 = 96.
    out.response = ui.allocate_exact_size({label_w + leading + remove_w + 20.0f, h},
                                          is_static ? gui::Sense::hover() : gui::Sense::click_focus(), id);
    gui::Response& r = out.response;
    const Rect rect = r.rect;
    report(ui, r, label, selected);

    gui::Response remove;
    Rect remove_rect = Rect::nothing();
    if (removable) {
        remove_rect = Rect::from_center_size({rect.max.x - 12.0f, rect.center().y}, {18.0f, 18.0f});
        // Sensed after the chip itself, so the cross lies above it.
        remove = ui.interact(remove_rect, id.with("remove"), gui::Sense::click_focus());
        report(ui, remove, remove_tooltip, false);
        if (!remove_tooltip.empty()) gui::hover_tooltip(remove, remove_tooltip);
        // Removing also clears the chip's own click and keyboard activation, so a caller that
        // checks both does not toggle a chip it is about to drop.
        if (ui.enabled() && remove.clicked) {
            out.removed = true;
            r.clicked = false;
            r.keyboard_activated = false;
        }
    }
    if (!ui.painter().is_visible() || !ui.clip_rect().intersects(rect)) return out;

    // The chip's fade lets go while the pointer is on the cross, so only the part that would react
    // is highlighted.
    const float hover = is_static ? 0.0f : hover_amount(ui, r, t, ui.enabled() && r.hovered && !remove.hovered);
    const Color32 fill =
        selected ? th::mix(th::mix(t.raised_surface, t.accent, t.dark ? 0.16f : 0.09f),
                           th::mix(t.raised_surface, t.accent, t.dark ? 0.24f : 0.14f), hover)
                 : th::mix(th::mix(t.panel_surface, t.subtle_fill, 0.30f), t.subtle_fill, hover);
    gui::Painter& p = ui.painter();
    p.rect_filled(rect, gui::CornerRadii::same(radius), fill);
    const float cy = rect.center().y;
    float x = rect.min.x + 10.0f;
    if (has_icon) {
        vantle::icons::paint(leading_icon, p, Rect::from_center_size({x + 6.5f, cy}, {13.5f, 13.5f}), label_colour);
        x += leading;
    } else if (dot) {
        p.circle_filled({x + 3.5f, cy}, 3.2f, *dot);
        x += leading;
    }
    if (!label.empty()) gui::paint_galley_in(p, {x, cy - galley->size().y / 2}, *galley, label_colour);
    if (removable) {
        const Vec2 c = remove_rect.center();
        if (remove.hovered || remove.has_focus) p.circle_filled(c, 7.5f, t.subtle_fill);
        if (remove.has_focus) p.circle_stroke(c, 7.5f, {1.25f, t.accent});
        vantle::icons::paint(vantle::icons::kCross, p, Rect::from_center_size(c, {10.5f, 10.5f}), remove.hovered ? t.text : t.muted_text);
    }
    if (!is_static && r.has_focus) focus_ring(p, rect, radius, t.accent);
    return out;
}

}  // namespace velmora::kit
