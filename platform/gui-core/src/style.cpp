/*
 * Builds the dark and light styles that ship with the GUI and keeps the style in use for each
 * theme. The light style starts as a copy of the dark one, so what its builder leaves alone is
 * common to both. StyleStore works out the current theme from the user's preference and the last
 * reported system theme, and set_style writes to the slot of that theme. Its generation counter
 * goes up when a slot receives a different style object or when the resolved theme changes, not on
 * calls that change neither.
 */
#include "velmora/gui/style.hpp"

#include <utility>

#include "velmora/gui/context.hpp"

namespace velmora::gui {
namespace {

Color32 grey(std::uint8_t v) { return Color32::from_rgb(v, v, v); }

// The fills come first in the parameters but third and fourth in WidgetVisuals, so a change to the
// order of its members has to be matched here. Corner radius 2 is the same for each state.
WidgetVisuals look(Color32 fill, Color32 weak_fill, Stroke bg, Stroke fg, float expansion = 0.0f) {
    return {bg, fg, fill, weak_fill, CornerRadii::same(2), expansion};
}

std::map<TextStyle, FontId> default_text_styles() {
    return {{TextStyle::small, FontId::proportional(9.0f)},
            {TextStyle::body, FontId::proportional(12.5f)},
            {TextStyle::monospace, FontId::monospace(12.0f)},
            {TextStyle::button, FontId::proportional(12.5f)},
            {TextStyle::heading, FontId::proportional(18.0f)}};
}

Style make_dark() {
    Style s;
    Visuals& v = s.visuals;
    v.dark = true;
    v.panel_fill = grey(27);
    v.faint_bg = grey(35);
    v.extreme_bg = grey(10);
    v.text_edit_bg = grey(10);
    v.window_fill = grey(27);
    v.selection = {Color32::from_rgb(0, 92, 128), {1.0f, Color32::from_rgb(192, 222, 255)}};
    v.hyperlink = Color32::from_rgb(90, 170, 255);
    v.error_fg = Color32::from_rgb(255, 0, 0);
    v.warn_fg = Color32::from_rgb(255, 143, 0);
    v.widgets.noninteractive = look(grey(27), grey(27), {1.0f, grey(60)}, {1.0f, grey(140)});
    v.widgets.inactive = look(grey(60), grey(45), {}, {1.0f, grey(180)});
    v.widgets.hovered = look(grey(70), grey(70), {1.0f, grey(150)}, {1.5f, grey(240)}, 1.0f);
    v.widgets.active = look(grey(55), grey(55), {1.0f, grey(255)}, {2.0f, grey(255)}, 1.0f);
    v.widgets.open = look(grey(45), grey(27), {1.0f, grey(60)}, {1.0f, grey(210)});
    v.window_radius = CornerRadii::same(6);
    v.menu_radius = CornerRadii::same(6);
    v.window_shadow = {{10.0f, 20.0f}, 15.0f, 0.0f, Color32::from_black_alpha(96)};
    v.popup_shadow = {{6.0f, 10.0f}, 8.0f, 0.0f, Color32::from_black_alpha(96)};
    s.text_styles = default_text_styles();
    return s;
}

Style make_light() {
    // Radii, shadow offsets and blur, and the text styles carry over from dark, so editing them in
    // make_dark changes the light style too.
    Style s = make_dark();
    Visuals& v = s.visuals;
    v.dark = false;
    v.panel_fill = grey(248);
    v.faint_bg = grey(245);
    v.extreme_bg = grey(255);
    v.text_edit_bg = grey(255);
    v.window_fill = grey(248);
    v.selection = {Color32::from_rgb(144, 209, 255), {1.0f, Color32::from_rgb(0, 83, 125)}};
    v.hyperlink = Color32::from_rgb(0, 155, 255);
    v.error_fg = Color32::from_rgb(255, 0, 0);
    v.warn_fg = Color32::from_rgb(255, 100, 0);
    v.widgets.noninteractive = look(grey(248), grey(248), {1.0f, grey(190)}, {1.0f, grey(80)});
    v.widgets.inactive = look(grey(230), grey(230), {}, {1.0f, grey(60)});
    v.widgets.hovered = look(grey(220), grey(220), {1.0f, grey(105)}, {1.5f, grey(0)}, 1.0f);
    v.widgets.active = look(grey(165), grey(165), {1.0f, grey(0)}, {2.0f, grey(0)}, 1.0f);
    v.widgets.open = look(grey(220), grey(220), {1.0f, grey(160)}, {1.0f, grey(0)});
    v.window_shadow.colour = Color32::from_black_alpha(25);
    v.popup_shadow.colour = Color32::from_black_alpha(25);
    return s;
}

}  // namespace

// A text style missing from the map takes the body font, and a map without body gives a default
// FontId, so a lookup cannot fail.
FontId Style::font(TextStyle style) const {
    if (auto it = text_styles.find(style); it != text_styles.end()) return it->second;
    if (auto it = text_styles.find(TextStyle::body); it != text_styles.end()) return it->second;
    return FontId{};
}

Color32 Style::text_colour() const {
    return visuals.override_text_colour.value_or(visuals.widgets.noninteractive.text_colour());
}

// The fallback starts from text_colour(), so weak text follows an override colour as well.
Color32 Style::weak_text_colour() const {
    if (visuals.weak_text_colour) return *visuals.weak_text_colour;
    return text_colour().scaled(0.6f);
}

std::shared_ptr<const Style> Style::light() {
    // Built on first use and shared afterwards. The pointer stays the same, which lets
    // set_style_of recognise a reset to a built-in style that is already in place.
    static const auto style = std::make_shared<const Style>(make_light());
    return style;
}

std::shared_ptr<const Style> Style::dark() {
    static const auto style = std::make_shared<const Style>(make_dark());
    return style;
}

StyleStore::StyleStore() : light_(Style::light()), dark_(Style::dark()) {}

const std::shared_ptr<const Style>& StyleStore::style_of(Theme theme) const {
    return theme == Theme::dark ? dark_ : light_;
}

bool StyleStore::set_style(std::shared_ptr<const Style> style) { return set_style_of(theme(), std::move(style)); }

bool StyleStore::set_style_of(Theme theme, std::shared_ptr<const Style> style) {
    // Null asks for the built-in style of that theme, so a null pointer does not reach the slot.
    if (!style) style = theme == Theme::dark ? Style::dark() : Style::light();
    std::shared_ptr<const Style>& slot = theme == Theme::dark ? dark_ : light_;
    // Compares pointers, not contents: an equal style in a new object counts as a change.
    if (slot == style) return false;
    slot = std::move(style);
    ++generation_;
    return true;
}

void StyleStore::set_preference(ThemePreference preference) {
    if (preference_ == preference) return;
    // Going from system to dark while the system already reports dark stores the new preference
    // but leaves the generation alone, as nothing looks different.
    const Theme before = theme();
    preference_ = preference;
    if (theme() != before) ++generation_;
}

void StyleStore::report_system_theme(std::optional<Theme> theme_now) {
    const Theme before = theme();
    // Stored even while the preference is fixed to light or dark, so that it is ready when the
    // preference returns to system.
    system_theme_ = theme_now;
    if (theme() != before) ++generation_;
}

Theme StyleStore::theme() const {
    switch (preference_) {
        case ThemePreference::light: return Theme::light;
        case ThemePreference::dark: return Theme::dark;
        case ThemePreference::system: break;
    }
    return system_theme_.value_or(Theme::light);
}

StyleStore& style_store(Context& ctx) { return ctx.extension<StyleStore>(); }
const std::shared_ptr<const Style>& style(Context& ctx) { return style_store(ctx).style(); }
bool set_style(Context& ctx, std::shared_ptr<const Style> s) { return style_store(ctx).set_style(std::move(s)); }

}  // namespace velmora::gui
