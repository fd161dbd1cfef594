/*
 * Sizes, runs and paints a search field with a magnifier, an editor, a clear button while there is
 * text and a key hint while it is empty and unfocused. SearchField::show lets handle_escape see
 * the keys first, then reserves the frame's slots, runs the editor, handles clicks on the clear
 * button and the lead area, and paints the frame last, when focus is known. Text cleared by Escape
 * or by the button ends in one shared step that marks the response changed and tells
 * accessibility.
 */
#include <algorithm>
#include <cmath>
#include <limits>

#include "components/search_field/frame_shapes.hpp"
#include "velmora/gui/accessibility.hpp"
#include "velmora/gui/context.hpp"
#include "velmora/gui/fonts.hpp"
#include "velmora/gui/interaction.hpp"
#include "velmora/gui/text_edit.hpp"
#include "velmora/gui/widgets.hpp"
#include "velmora/kit/components/input_field.hpp"
#include "velmora/kit/components/search_field.hpp"
#include "velmora/vantle/animation.hpp"
#include "velmora/vantle/colour_mix.hpp"
#include "velmora/vantle/text.hpp"

namespace velmora::kit {

namespace {
namespace th = vantle::theme;
using gui::Color32;
using gui::Rect;
using gui::Vec2;

gui::FontId hint_font(bool mono) {
    return gui::FontId{10.5f, std::string(mono ? gui::kMonospace : gui::kProportional)};
}

// Escape and the input method, before the editor sees the frame's keys. Returns whether
// Escape cleared the text; `old_text` then holds what it held.
bool handle_escape(gui::Ui& ui, gui::WidgetId input_id, std::string& text, std::string& old_text) {
    gui::Context& ctx = ui.ctx();
    const gui::WidgetId composing_id = input_id.with("ime-composition");
    bool tab_or_press = false;
    bool ime_arrived = false;
    // Remembered between passes, as a composition can stay open through passes that bring no input
    // method event.
    bool composing = ctx.memory().get_or_default<bool>(composing_id, false);
    for (const gui::Event& e : ctx.input().events()) {
        if (const auto* k = std::get_if<gui::KeyEvent>(&e); k != nullptr && k->pressed && k->key == gui::Key::Tab)
            tab_or_press = true;
        if (const auto* b = std::get_if<gui::PointerButtonEvent>(&e); b != nullptr && b->pressed) tab_or_press = true;
    }
    // A Tab or pointer press may move focus away, so the composition flag is reset and Escape is
    // left unconsumed.
    if (!gui::interaction(ctx).has_focus(input_id) || tab_or_press) {
        ctx.memory().insert(composing_id, false);
        return false;
    }
    for (const gui::Event& e : ctx.input().events())
        if (const auto* ime = std::get_if<gui::ImeEvent>(&e)) {
            ime_arrived = true;
            // Only a preedit with text counts as composing, and the last such event in the pass
            // decides.
            composing = ime->kind == gui::ImeEvent::Kind::Preedit && !ime->text.empty();
        }
    ctx.memory().insert(composing_id, composing);
    if (!ui.enabled() || !ctx.input().key_pressed(gui::Key::Escape)) return false;
    ctx.input().consume_key(gui::Modifiers::none(), gui::Key::Escape);
    // Escape belongs to the input method here, so the text stays. ime_arrived covers the pass in
    // which an empty preedit has just ended the composition and composing is already false.
    if (composing || ime_arrived) {
        gui::interaction(ctx).lock_focus(input_id);
        return false;
    }
    // The text is copied before it is cleared because show reports the old value to accessibility.
    // Focus is held so that typing can go on.
    if (!text.empty()) {
        old_text = text;
        SearchField::clear_text(ctx, input_id, text);
        gui::interaction(ctx).lock_focus(input_id);
        return true;
    }
    // With nothing left to clear, Escape leaves the field; the result is false because no text
    // changed.
    gui::interaction(ctx).surrender_focus(input_id);
    return false;
}

}  // namespace

// Limits the wanted width to the available one, but not below 24. Available 200, desired 280 and
// minimum 72 give 200; available 10 makes the cap 24, which also lowers the minimum to 24. When
// the available width is unbounded the desired width sets the cap, and when neither is finite 240
// or a larger minimum is used.
float widgets::field_width(const gui::Ui& ui, float desired, float minimum) {
    const float available = ui.available_size().x;
    float cap;
    if (std::isfinite(available)) {
        cap = std::max(available, 24.0f);
        if (!std::isfinite(desired)) desired = cap;
    } else if (std::isfinite(desired)) {
        cap = std::fmax(minimum, desired);
    } else {
        desired = cap = std::fmax(minimum, 240.0f);
    }
    return std::fmin(cap, std::fmax(std::fmin(minimum, cap), desired));
}

SearchFieldMetrics search_field_metrics(ButtonSize size, bool comfortable) {
    // Size 0 means the theme decides: 28 points high when comfortable, otherwise 24. Values
    // outside 1 to 3 fall to the middle size.
    if (size == 0) size = comfortable ? 2 : 1;
    switch (size) {
        case 1: return {24.0f, 12.0f};
        case 3: return {34.0f, 13.5f};
        default: return {28.0f, 13.0f};
    }
}

void SearchField::clear_text(gui::Context& ctx, gui::WidgetId input_id, std::string& text) {
    gui::clear_text_edit(ctx, input_id, text);
}

void SearchField::paint_keycap(gui::Painter& p, Rect key, const vantle::Theme& t) {
    const gui::CornerRadii r = gui::CornerRadii::same(5);
    const Color32 base = t.dark ? Color32::from_black_alpha(125) : th::mix(t.border, t.muted_text, 0.32f);
    const Color32 face = t.dark ? th::mix(t.raised_surface, t.subtle_fill, 0.42f) : t.raised_surface;
    const Color32 face_border = t.dark ? th::mix(t.border, Color32::white(), 0.14f) : th::mix(t.border, t.muted_text, 0.28f);
    const Color32 top = Color32::from_white_alpha(t.dark ? 26 : 200);
    // The face ends 1.5 points above the key's bottom, so a strip of the base stays visible as the
    // key's lower edge.
    const Rect face_rect{key.min, {key.max.x, key.max.y - 1.5f}};
    p.rect_filled(key, r, base);
    p.rect(face_rect, r, face, {1.0f, face_border});
    p.line({key.min.x + 4.0f, key.min.y + 1.0f}, {key.max.x - 4.0f, key.min.y + 1.0f}, {1.0f, top});
}

// Grows leftwards from right. A 7-point text needs 7 + 12 = 19 and is widened to 22, so that a
// single character still looks like a key.
void SearchField::paint_key_hint(gui::Ui& ui, float right, float centre_y, std::string_view hint,
                                 const vantle::Theme& t) {
    const auto galley = gui::fonts(ui.ctx()).layout_no_wrap(hint, hint_font(true));
    const float w = std::max(galley->size().x + 12.0f, 22.0f);
    const Rect key = Rect::from_min_size({right - w, centre_y - 9.5f}, {w, 19.0f});
    paint_keycap(ui.painter(), key, t);
    // The text is centred on the face and not the whole key, so this must use the same 1.5 as
    // paint_keycap.
    const Rect face{key.min, {key.max.x, key.max.y - 1.5f}};
    vantle::text::paint_fitted(ui.painter(), face.center() - galley->size() * 0.5f, *galley,
                               th::mix(t.text, t.muted_text, 0.28f));
}

SearchResponse SearchField::show(gui::Ui& ui) const {
    const gui::WidgetId id = field_id(ui, id_salt);
    const gui::WidgetId input = input_id(id);
    if (text == nullptr) {
        // Without a caller's buffer the field keeps its own text under its input id.
        const gui::WidgetId key = own_text_id(input);
        std::string own = ui.ctx().memory().get_or_default<std::string>(key);
        // The copy points at the local string, so the nested call takes the path below and
        // recurses no further. The string is stored again only after that call has edited it.
        SearchField with_own = *this;
        with_own.text = &own;
        const SearchResponse out = with_own.show(ui);
        ui.ctx().memory().insert(key, std::move(own));
        return out;
    }
    std::string& buffer = *text;
    const vantle::Theme t = vantle::theme::current(ui);
    const SearchFieldMetrics m = search_field_metrics(size, t.comfortable);
    const bool enabled = ui.enabled();
    const float field_w = widgets::field_width(ui, width.value_or(280.0f), 72.0f);

    SearchResponse out;
    std::string old_text;
    // Must run before the editor reads the keys, and before clear_shown is worked out so that a
    // field just emptied drops its button at once.
    out.cleared = handle_escape(ui, input, buffer, old_text);

    const Rect rect = ui.allocate_exact_space({field_w, m.height});
    const bool clear_shown = field_w >= 52.0f && !buffer.empty();
    float reserve = 8.0f;
    if (clear_shown)
        reserve = 28.0f;
    else if (key_hint)
        reserve = std::max(vantle::text::measure_width(gui::fonts(ui.ctx()), *key_hint, hint_font(false)) + 10.0f,
                           20.0f) + 12.0f;
    // 28 points leave room for the magnifier, which is painted from the same width of 64 upwards.
    const float inset = field_w >= 64.0f ? 28.0f : 4.0f;
    // Keeps at least 24 points for the text. A 72-point field at x 0 with the clear button has
    // left 28 and would end at 72 - 28 = 44, so the end moves to 28 + 24 = 52.
    const float left = std::min(rect.min.x + inset, rect.max.x - 24.0f);
    const Rect text_rect{{left, rect.min.y}, {std::min(rect.max.x, std::max(rect.max.x - reserve, left + 24.0f)), rect.max.y}};
    // Reserved before the editor adds its text, so the frame painted afterwards still lies beneath
    // it.
    const FieldSlots slots = FieldSlots::reserve(ui.painter());

    out.response = text_editor(ui, text_rect, buffer, input, {m.text_size, t.text, placeholder, t.muted_text, accessible_label.value_or(placeholder)});
    gui::Interaction& focus = gui::interaction(ui.ctx());

    if (clear_shown) {
        const Rect square = Rect::from_center_size({rect.max.x - 14.0f, rect.center().y}, {20.0f, 20.0f});
        const gui::Response c = ui.interact(square, id.with("clear"), gui::Sense::clicks());
        gui::AccessNode& n = ui.ctx().accessibility().add(c.id, gui::AccessRole::Button, clear_label);
        n.rect = square;
        if (enabled && c.clicked_by(gui::PointerButton::Primary)) {
            // Copied before clearing, as the accessibility report needs both texts.
            old_text = buffer;
            clear_text(ui.ctx(), input, buffer);
            focus.request_focus(input);
            out.cleared = true;
            // The editor has already drawn the old text in this pass, so another one is needed to
            // show the field empty.
            ui.ctx().request_repaint();
        }
        gui::Painter& p = ui.painter();
        if (c.hovered || c.has_focus) p.circle_filled(square.center(), 8.5f, t.subtle_fill);
        if (c.has_focus) p.circle_stroke(square.center(), 8.5f, {1.25f, t.accent});
        vantle::icons::paint(vantle::icons::kCross, p, Rect::from_center_size(square.center(), {12.0f, 12.0f}),
                             c.hovered ? t.text : t.muted_text);
        if (!clear_label.empty()) gui::hover_tooltip(c, clear_label);
    }

    // The strip left of the text, magnifier included, is not part of the editor, so a click there
    // has to pass focus on.
    const Rect lead{rect.min, {text_rect.min.x, rect.max.y}};
    const gui::Response l = ui.interact(lead, id.with("lead"), gui::Sense::clicks());
    if (enabled && l.clicked_by(gui::PointerButton::Primary)) focus.request_focus(input);

    // Read after the clear and lead clicks, which may both have requested focus.
    const bool focused = focus.has_focus(input);
    // Only painting is skipped when the field is out of view; input and clicks above are handled
    // regardless.
    if (ui.painter().is_visible() && ui.clip_rect().intersects(rect)) {
        const float b = vantle::animation::transition(ui.ctx(), id.with("focus"), focused ? 1.0f : 0.0f, 0.14f,
                                                      vantle::animation::kEaseOutCubic, t.reduce_motion, true)
                            .value;
        const float radius = size == 3 ? 6.0f : 5.0f;
        const Color32 fill = !enabled ? t.panel_surface : t.dark ? th::mix(t.window_background, t.panel_surface, 0.34f)
                                                                : t.raised_surface;
        const Color32 border = th::mix(th::mix(fill, t.border, t.dark ? 0.45f : 0.55f), t.accent, b);
        gui::Painter& p = ui.painter();
        // The glow follows the focus animation: b 0.5 gives 19 and b 1 gives 38. Up to 0.02 it is
        // dropped, where rounding could otherwise leave a faint rim.
        const std::uint8_t glow = enabled && b > 0.02f ? static_cast<std::uint8_t>(std::lround(38.0f * b)) : 0;
        field_shapes::paint_frame(p, slots, rect, radius, fill, {1.0f + 0.5f * b, border}, th::with_alpha(border, glow),
                                  enabled && t.dark);
        if (field_w >= 64.0f) {
            const Color32 ink = enabled ? th::mix(t.muted_text, t.accent_strong, b) : th::scale_bytes(t.muted_text, 0.45f);
            vantle::icons::paint(vantle::icons::kMagnifier, p, Rect::from_center_size({rect.min.x + 15.0f, rect.center().y}, {14.5f, 14.5f}), ink);
        }
        // Tests the buffer as it is after editing, so the hint disappears in the pass in which
        // text arrives.
        if (key_hint && !focused && buffer.empty() && field_w >= 96.0f) {
            gui::Ui clipped = ui.child_in_rect("key-hint", rect, ui.layout());
            clipped.set_clip_rect(ui.clip_rect().intersect(rect));
            paint_key_hint(clipped, rect.max.x - 6.0f, rect.center().y, *key_hint, t);
        }
    }

    // The clearing happened outside the editor, whose response need not show it, so the change is
    // marked and announced here for both ways of clearing.
    if (out.cleared) {
        out.response.mark_changed();
        ui.ctx().accessibility().text_changed(input, old_text, buffer);
    }
    if (enabled && focused) focus.lock_focus(input);
    return out;
}

}  // namespace velmora::kit
