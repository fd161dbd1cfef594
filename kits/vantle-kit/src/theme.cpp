/*
 * Builds colour themes from built-in palettes, a packed appearance word or a GUI style, and
 * installs them in the context's style store. Applying a theme writes it into a copy of the active
 * style, installs that copy and records both in context memory. Readers get the recorded theme
 * back unchanged while the style's address matches; for another style, the two styles are compared
 * and the roles that differ are updated. A theme scoped to a Ui comes before the context's record,
 * and without either the roles are read from the style itself.
 */
#include "velmora/vantle/theme.hpp"

#include <cmath>
#include <cstddef>
#include <cstring>

#include "velmora/gui/popup.hpp"
#include "velmora/vantle/colour_mix.hpp"

namespace velmora::vantle {

namespace {

// Appends an opaque alpha byte, so hex(0x4353FF) passes 0x4353FFFF to from_hex.
constexpr Color32 hex(std::uint32_t rgb) { return Color32::from_hex((rgb << 8) | 0xFFu); }

struct Accent {
    Color32 light_accent, dark_accent, light_strong, dark_strong;
};

// The row is the accent number used by apply_accent, so reordering rows changes what existing
// numbers select.
constexpr Accent kAccents[4] = {
    {hex(0x4353FF), hex(0x4F5DF0), hex(0x3442D4), hex(0x94A3FF)},  // indigo
    {hex(0x0B7872), hex(0x0F847C), hex(0x085C58), hex(0x5EEAD4)},  // teal
    {hex(0xC6480E), hex(0xCC4E12), hex(0x9C3608), hex(0xFDBA74)},  // orange
    {hex(0x2C2F38), hex(0x4C505E), hex(0x282B34), hex(0xD6DAE4)},  // graphite
};

float wash_amount(bool dark) { return dark ? 0.14f : 0.08f; }

// Reads panel_surface, accent and dark, so all three must be set before the call; a later change
// to one of them leaves accent_wash stale until this runs again.
Color32 derived_wash(const Theme& t) { return theme::mix_opaque(t.panel_surface, t.accent, wash_amount(t.dark)); }

// The fourteen colours are one block of bytes without padding: compared as one, then the
// flags (the member-wise comparison goes byte by byte, and apply runs every frame).
bool same_theme(const Theme& a, const Theme& b) {
    // Ties the byte count of the comparison to the colours that precede reduce_motion. A field
    // added to Theme has to be covered here too, or apply would treat themes differing in that
    // field as equal and skip the update.
    static_assert(offsetof(Theme, reduce_motion) == 14 * sizeof(Color32));
    return std::memcmp(&a, &b, offsetof(Theme, reduce_motion)) == 0 && a.reduce_motion == b.reduce_motion &&
           a.dark == b.dark && a.comfortable == b.comfortable;
}

// A comparison involving a NaN counts as a difference.
bool differs(float a, float b) { return !(a == b); }

}  // namespace

Theme Theme::light_palette() {
    // The values are positional and follow Theme's member order. The empty tenth entry is
    // accent_wash, which can be mixed once the panel surface and accent are in place.
    Theme t{hex(0xF8F9FC), hex(0xF0F2F7), hex(0xFFFFFF), hex(0x17191F), hex(0x5C616E), hex(0xDFE3EC), hex(0x4353FF),
            hex(0x3442D4), hex(0xFFFFFF), {},           hex(0xE8EBF3), hex(0xB91C1C), hex(0x0A7248), hex(0xA44800),
            false,         false,         true};
    t.accent_wash = derived_wash(t);
    return t;
}

Theme Theme::dark_palette() {
    Theme t{hex(0x0E0F14), hex(0x15171E), hex(0x1D202A), hex(0xF4F5FA), hex(0x9CA2B2), hex(0x2D313F), hex(0x4F5DF0),
            hex(0x94A3FF), hex(0xFFFFFF), {},           hex(0x262A36), hex(0xFA786C), hex(0x34D399), hex(0xFBBF24),
            false,         true,          true};
    t.accent_wash = derived_wash(t);
    return t;
}

// Unpacks a setting word: bit 0 is comfortable, bit 8 reduce_motion, bits 16 to 23 the appearance
// and bits 24 to 31 the accent. For example 0x02010001 gives the light palette, comfortable
// spacing, motion left on and accent row 2, orange.
Theme Theme::from_appearance(std::uint32_t word, const gui::Context& ctx) {
    const auto appearance = static_cast<std::uint8_t>(word >> 16);
    // Appearance 1 is light, 0 asks the system, and every other value is dark.
    bool dark = appearance != 1;
    if (appearance == 0) {
        const auto reported = gui::style_store(const_cast<gui::Context&>(ctx)).system_theme();
        // Any report other than dark ends up light.
        dark = reported == gui::Theme::dark;
    }
    Theme t = dark ? dark_palette() : light_palette();
    t.comfortable = (word & 1u) != 0;
    t.reduce_motion = (word & 0x100u) != 0;
    // Applied last, because apply_accent picks its colours by t.dark and mixes the wash from the
    // chosen palette's panel surface.
    return theme::apply_accent(t, static_cast<std::uint8_t>(word >> 24));
}

// Reads a theme out of a style, mostly reversing the assignments in apply_to_visuals. The palette
// supplies the starting values, so the one colour not assigned below keeps its light or dark
// default.
Theme Theme::from_style(const gui::Style& style) {
    const gui::Visuals& v = style.visuals;
    Theme t = v.dark ? dark_palette() : light_palette();
    t.window_background = v.panel_fill;
    // The faint background may be translucent, so it is flattened over the panel fill to get the
    // colour seen on screen.
    t.panel_surface = theme::over(v.faint_bg, v.panel_fill);
    t.raised_surface = v.window_fill;
    t.text = style.text_colour();
    t.muted_text = style.weak_text_colour();
    t.border = v.widgets.noninteractive.bg_stroke.colour;
    t.accent = v.selection.bg_fill;
    t.accent_strong = v.hyperlink;
    t.text_on_accent = v.selection.stroke.colour;
    // Uses the panel surface computed above, so it has to come after it.
    t.accent_wash = theme::over(theme::scale_bytes(t.accent, wash_amount(v.dark)), t.panel_surface);
    t.subtle_fill = v.widgets.hovered.weak_bg_fill;
    t.danger = v.error_fg;
    t.warning = v.warn_fg;
    // apply_to_visuals writes a duration of 0 for reduced motion and 0.14 otherwise, which makes
    // zero the marker when reading back.
    t.reduce_motion = style.animation_time_s <= 0.0f;
    // Splits the two row heights that apply_to_visuals writes, 28 for comfortable and 24 for
    // compact.
    t.comfortable = style.spacing.interact_size.y >= 28.0f;
    return t;
}

// Carries a theme from one style to another by moving just the roles whose source changed. Colours
// the theme holds that differ from the old style therefore survive edits to unrelated style
// fields. The comfortable flag is carried over as it is.
Theme Theme::follow_style(const Theme& theme, const gui::Style& old_style, const gui::Style& new_style) {
    if (&old_style == &new_style) return theme;
    const gui::Visuals& o = old_style.visuals;
    const gui::Visuals& n = new_style.visuals;
    // After a switch between light and dark, the old theme's colours no longer suit the base
    // palette, so everything is read afresh.
    if (o.dark != n.dark) return from_style(new_style);
    Theme t = theme;
    bool surface_derived = false;
    const bool faint_changed = o.faint_bg != n.faint_bg;
    if (o.panel_fill != n.panel_fill) {
        t.window_background = n.panel_fill;
        // A translucent faint background shows the panel through it, so a new panel fill alters
        // the surface even when the faint colour stayed the same. An opaque one hides the panel,
        // and the theme's own surface is kept.
        if (faint_changed || !n.faint_bg.is_opaque()) {
            t.panel_surface = theme::over(n.faint_bg, n.panel_fill);
            surface_derived = true;
        }
    } else if (faint_changed) {
        t.panel_surface = theme::over(n.faint_bg, n.panel_fill);
        surface_derived = true;
    }
    // Compares the two styles with each other, not with the theme, so a role that was customised
    // stays until its source in the style changes.
    const auto follow = [](Color32& role, Color32 before, Color32 after) {
        if (before != after) role = after;
    };
    follow(t.raised_surface, o.window_fill, n.window_fill);
    follow(t.text, old_style.text_colour(), new_style.text_colour());
    follow(t.muted_text, old_style.weak_text_colour(), new_style.weak_text_colour());
    follow(t.border, o.widgets.noninteractive.bg_stroke.colour, n.widgets.noninteractive.bg_stroke.colour);
    follow(t.accent_strong, o.hyperlink, n.hyperlink);
    follow(t.text_on_accent, o.selection.stroke.colour, n.selection.stroke.colour);
    follow(t.subtle_fill, o.widgets.hovered.weak_bg_fill, n.widgets.hovered.weak_bg_fill);
    follow(t.danger, o.error_fg, n.error_fg);
    follow(t.warning, o.warn_fg, n.warn_fg);
    // The wash is mixed from both the accent and the panel surface, so a change in either one
    // means mixing it again.
    if (o.selection.bg_fill != n.selection.bg_fill || surface_derived) {
        t.accent = n.selection.bg_fill;
        t.accent_wash = derived_wash(t);
    }
    // If either duration is NaN this branch is taken, and the test below then yields false for a
    // NaN in the new style.
    if (differs(old_style.animation_time_s, new_style.animation_time_s))
        t.reduce_motion = new_style.animation_time_s <= 0.0f;
    return t;
}

Color32 Theme::tint() const { return theme::mix(window_background, text, 0.1f); }

namespace theme {

// Swaps the accent family of a finished theme and leaves its surfaces and text alone. t.dark must
// already be right, since it selects the column.
Theme apply_accent(Theme t, std::uint8_t accent) {
    // Numbers above 3 fall back to row 0, indigo, so a byte from a packed word cannot index past
    // the table.
    const Accent& a = kAccents[accent <= 3 ? accent : 0];
    t.accent = t.dark ? a.dark_accent : a.light_accent;
    t.accent_strong = t.dark ? a.dark_strong : a.light_strong;
    t.text_on_accent = Color32::white();
    t.accent_wash = derived_wash(t);
    return t;
}

namespace {

gui::WidgetVisuals state_look(gui::Stroke bg, gui::Stroke fg, Color32 fill, Color32 weak, float expansion) {
    return {bg, fg, fill, weak, gui::CornerRadii::same(6), expansion};
}

}  // namespace

// Replaces the visuals wholesale with the stock light or dark set before filling in the theme, so
// earlier changes to style.visuals are lost. Spacing and animation are set field by field. The
// colour assignments are the counterpart of from_style, and a role moved to another field has to
// move in both, as well as in follow_style.
void apply_to_visuals(const Theme& t, gui::Style& style) {
    // Text rendering sits outside the visuals in this GUI, so it stays as it was.
    style.visuals = t.dark ? gui::Style::dark()->visuals : gui::Style::light()->visuals;
    gui::Visuals& v = style.visuals;
    v.override_text_colour = t.text;
    v.weak_text_colour = t.muted_text;
    v.text_edit_bg = t.raised_surface;
    v.panel_fill = t.window_background;
    v.window_fill = t.raised_surface;
    v.extreme_bg = t.raised_surface;
    v.faint_bg = t.panel_surface;
    v.selection = {t.accent, {1.0f, t.text_on_accent}};
    v.hyperlink = t.accent_strong;
    v.error_fg = t.danger;
    v.warn_fg = t.warning;
    v.window_radius = gui::CornerRadii::same(10);
    v.menu_radius = gui::CornerRadii::same(10);
    const Color32 shadow = Color32::from_black_alpha(t.dark ? 150 : 38);
    const float blur = t.dark ? 36.0f : 30.0f;
    v.window_shadow = {{0.0f, 10.0f}, blur, 0.0f, shadow};
    v.popup_shadow = {{0.0f, t.dark ? 14.0f : 10.0f}, blur, 0.0f, shadow};

    gui::WidgetLooks& w = v.widgets;
    w.noninteractive.bg_stroke = {1.0f, t.border};
    w.noninteractive.fg_stroke = {1.0f, t.text};
    // The expansion is read from the stock visuals while the new look is being built, so that
    // value survives the replacement of the whole entry.
    w.inactive = state_look({1.0f, mix_opaque(t.panel_surface, t.border, 0.55f)}, {1.25f, t.text}, t.panel_surface,
                            mix_opaque(t.panel_surface, t.subtle_fill, 0.35f), w.inactive.expansion);
    w.hovered = state_look({1.0f, mix_opaque(t.border, t.accent, 0.55f)}, {1.5f, t.accent_strong},
                           mix_opaque(t.panel_surface, t.accent, t.dark ? 0.14f : 0.06f),
                           mix_opaque(t.raised_surface, t.accent, t.dark ? 0.14f : 0.07f), w.hovered.expansion);
    w.active = state_look({1.0f, t.accent}, {1.5f, t.accent_strong}, t.accent_wash, t.accent_wash, w.active.expansion);
    w.open = state_look({1.0f, t.accent}, {1.5f, t.accent_strong}, t.accent_wash, t.accent_wash, w.open.expansion);

    gui::Spacing& sp = style.spacing;
    sp.item_spacing = t.comfortable ? gui::Vec2{8.0f, 8.0f} : gui::Vec2{6.0f, 4.0f};
    sp.button_padding = t.comfortable ? gui::Vec2{10.0f, 5.0f} : gui::Vec2{8.0f, 3.0f};
    // from_style tells the two densities apart at 28, so the comfortable height must not drop
    // below that and the compact one must stay under it.
    sp.interact_size.y = t.comfortable ? 28.0f : 24.0f;
    sp.icon_width = t.comfortable ? 16.0f : 14.0f;
    sp.icon_width_inner = t.comfortable ? 10.0f : 8.0f;
    sp.icon_spacing = t.comfortable ? 8.0f : 6.0f;
    sp.menu_margin = 5.0f;
    style.tooltip_delay_s = 0.45;
    style.scroll_bar = gui::ScrollBarPreset::thin;

    if (t.reduce_motion) {
        style.animation_time_s = 0.0f;
        // Keeps the default scrolling speed and zeroes the other two values.
        style.scroll_animation = {gui::ScrollAnimation{}.points_per_second, 0.0f, 0.0f};
    } else {
        style.animation_time_s = 0.14f;
        style.scroll_animation = gui::ScrollAnimation{};
    }
}

// Turns a style into the one for menu popups. It starts from the standard menu style derived from
// the given style, so it belongs after apply_to_visuals; the sizes set here then replace the ones
// chosen by density.
void apply_style(const Theme& t, gui::Style& style) {
    style = *gui::standard_menu_style(style);
    gui::Spacing& sp = style.spacing;
    sp.interact_size.y = 28.0f;
    sp.button_padding = {8.0f, 4.0f};
    sp.item_spacing.y = 2.0f;
    sp.item_spacing.x = 0.0f;
    sp.menu_margin = 6.0f;
    sp.menu_width = 232.0f;
    gui::Visuals& v = style.visuals;
    v.menu_radius = gui::CornerRadii::same(10);
    v.window_fill = t.raised_surface;
    v.widgets.noninteractive.bg_stroke = {1.0f, t.border};  // the window stroke
    v.popup_shadow = {{0.0f, t.dark ? 14.0f : 10.0f}, t.dark ? 34.0f : 28.0f, 0.0f,
                      Color32::from_black_alpha(t.dark ? 145 : 38)};
    v.widgets.hovered.weak_bg_fill = t.accent_wash;
    v.widgets.open.weak_bg_fill = t.accent_wash;
    v.widgets.hovered.corner_radius = gui::CornerRadii::same(6);
}

// Pins the context to light or dark. The text rendering of the active style is first copied into
// both stored styles, otherwise switching would bring in whatever rendering the other style held.
void set_preference(gui::Context& ctx, bool light) {
    gui::StyleStore& store = gui::style_store(ctx);
    const gui::TextRendering rendering = store.style()->text_rendering;
    for (const gui::Theme which : {gui::Theme::light, gui::Theme::dark}) {
        const auto& s = store.style_of(which);
        // A style that already matches is left in place, which keeps its address and with it the
        // recorded theme's match.
        if (s->text_rendering == rendering) continue;
        gui::Style copy = *s;
        copy.text_rendering = rendering;
        store.set_style_of(which, std::make_shared<const gui::Style>(std::move(copy)));
    }
    store.set_preference(light ? gui::ThemePreference::light : gui::ThemePreference::dark);
}

namespace {

// ThemeRecord and ThemeSnapshot are both kept under this one id, so lookups rely on the type to
// tell them apart.
const gui::WidgetId& theme_id() {
    static const gui::WidgetId id = gui::WidgetId::from_key(kThemeKey);
    return id;
}

// Beside the record, the same theme with its style by address only: plain bytes, so the
// per-frame reads copy no shared pointer. The record keeps that style alive, and both are
// written together.
struct ThemeSnapshot {
    const gui::Style* style = nullptr;
    Theme theme;
};

std::optional<ThemeSnapshot> snapshot(const gui::Context& ctx) { return ctx.memory().get<ThemeSnapshot>(theme_id()); }

}  // namespace

std::optional<ThemeRecord> load_raw(const gui::Context& ctx, gui::WidgetId id) {
    return ctx.memory().get<ThemeRecord>(id);
}

std::optional<ThemeRecord> load(const gui::Context& ctx) { return load_raw(ctx, theme_id()); }

void store(gui::Context& ctx, ThemeRecord record) {
    // The snapshot has to be written first: once the record is moved from, its style pointer is
    // null, and readers would take a null address as no theme at all.
    ctx.memory().insert(theme_id(), ThemeSnapshot{record.style.get(), record.theme});
    ctx.memory().insert(theme_id(), std::move(record));
}

// Cheap to call every frame: it does nothing while the recorded style is still the active one, the
// theme is equal and the store shows the wanted light or dark side. A style replaced by other code
// fails the address check and is themed again.
void apply(const Theme& t, gui::Context& ctx) {
    gui::StyleStore& styles = gui::style_store(ctx);
    const gui::Theme wanted = t.dark ? gui::Theme::dark : gui::Theme::light;
    const std::optional<ThemeSnapshot> stored = snapshot(ctx);
    if (stored && stored->style == styles.style().get() && same_theme(stored->theme, t) && styles.theme() == wanted) return;
    // Taken before set_preference, which can change which style is the active one.
    gui::Style copy = *styles.style();
    apply_to_visuals(t, copy);
    set_preference(ctx, !t.dark);
    auto installed = std::make_shared<const gui::Style>(std::move(copy));
    styles.set_style_of(wanted, installed);
    // The record shares ownership of the installed style, which keeps the snapshot's bare address
    // valid even if the store later drops that style.
    store(ctx, ThemeRecord{std::move(installed), t});
}

namespace {

// The address comparison needs the caller to pass the live style object; a copy would take the
// slower follow_style path.
Theme from_record_or_style(const gui::Context& ctx, const gui::Style& style) {
    const std::optional<ThemeSnapshot> stored = snapshot(ctx);
    if (!stored || stored->style == nullptr) return Theme::from_style(style);
    if (stored->style == &style) return stored->theme;
    return Theme::follow_style(stored->theme, *stored->style, style);
}

}  // namespace

// Both checks go through follow_style, so changes made to the Ui's style inside a scope still show
// in the result.
Theme current(const gui::Ui& ui) {
    if (const ScopedTheme* scoped = ui.tag<ScopedTheme>(kScopedThemeTag); scoped != nullptr && scoped->style)
        return Theme::follow_style(scoped->theme, *scoped->style, ui.style());
    return from_record_or_style(ui.ctx(), ui.style());
}

Theme current_for_ctx(const gui::Context& ctx) {
    const auto& style = gui::style_store(const_cast<gui::Context&>(ctx)).style();
    return from_record_or_style(ctx, *style);
}

bool with_scoped_theme_dyn(gui::Ui& ui, const Theme& t, const std::function<bool(gui::Ui&)>& body) {
    return with_scoped_theme(ui, t, body);
}

}  // namespace theme
}  // namespace velmora::vantle
