#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <type_traits>
#include <string_view>
#include <utility>

#include "velmora/gui/color.hpp"
#include "velmora/gui/context.hpp"
#include "velmora/gui/style.hpp"
#include "velmora/gui/ui.hpp"

namespace velmora::vantle {

using gui::Color32;

// The kit's colour roles and flags. Every control paints from one of these; the
// application builds one per frame and hands it to `theme::apply`.
struct Theme {
    Color32 window_background;
    Color32 panel_surface;
    Color32 raised_surface;
    Color32 text;
    Color32 muted_text;
    Color32 border;
    Color32 accent;
    Color32 accent_strong;
    Color32 text_on_accent;
    Color32 accent_wash;  // always derived from panel_surface and accent
    Color32 subtle_fill;
    Color32 danger;
    Color32 success;
    Color32 warning;
    bool reduce_motion = false;
    bool dark = false;
    bool comfortable = true;  // interaction height 28 rather than 24

    // The two palettes with accent 0 (indigo), comfortable, motion on.
    static Theme light_palette();
    static Theme dark_palette();
    // From the appearance word: bit 0 comfortable, bit 8 reduce_motion, bits 16-23 the
    // appearance (0 what the OS reports, light without a report; 1 light; else dark),
    // bits 24-31 the accent.
    static Theme from_appearance(std::uint32_t word, const gui::Context& ctx);
    // Read back from a GUI style.
    static Theme from_style(const gui::Style& style);
    // `theme` adapted to what changed from `old_style` to `new_style`.
    static Theme follow_style(const Theme& theme, const gui::Style& old_style, const gui::Style& new_style);

    // A faint contrast fill: window_background mixed 10 % toward text.
    Color32 tint() const;

    friend bool operator==(const Theme&, const Theme&) = default;
};

// The appearance word's fields.
constexpr std::uint32_t appearance_word(std::uint8_t appearance, std::uint8_t accent, bool comfortable,
                                        bool reduce_motion) {
    return (std::uint32_t{accent} << 24) | (std::uint32_t{appearance} << 16) | (reduce_motion ? 0x100u : 0u) |
           (comfortable ? 1u : 0u);
}

namespace theme {

// The style `theme::apply` installed (compared by identity) and the theme it applied,
// kept in temporary memory under "vantle-theme".
struct ThemeRecord {
    std::shared_ptr<const gui::Style> style;
    Theme theme;
};

// The scoped theme tag's value: the parent region's style when the scope opened.
struct ScopedTheme {
    std::shared_ptr<const gui::Style> style;
    Theme theme;
};

inline constexpr std::string_view kThemeKey = "vantle-theme";
inline constexpr std::string_view kScopedThemeTag = "vantle-scoped-theme";

// Accent 0 indigo, 1 teal, 2 orange, 3 graphite; any other index is indigo.
Theme apply_accent(Theme theme, std::uint8_t accent);

// Makes `theme` the GUI's style and the stored theme. Cheap when nothing changed: the
// stored record is compared field by field and the style by identity first.
void apply(const Theme& theme, gui::Context& ctx);
// Colours, metrics and motion into `style` (over the stock light or dark colours).
void apply_to_visuals(const Theme& theme, gui::Style& style);
// The kit's menu and popup metrics over the GUI's standard menu style.
void apply_style(const Theme& theme, gui::Style& style);
// Copies the text-rendering settings of the style in force into both GUI styles where
// they differ, then sets the GUI's preference to light or dark.
void set_preference(gui::Context& ctx, bool light);

// The theme in force for a region (scoped theme, else the stored theme, else read from
// the region's style), adapted to the region's style. Does not allocate.
Theme current(const gui::Ui& ui);
// The same for the context as a whole, without scoped themes.
Theme current_for_ctx(const gui::Context& ctx);

std::optional<ThemeRecord> load(const gui::Context& ctx);
std::optional<ThemeRecord> load_raw(const gui::Context& ctx, gui::WidgetId id);
void store(gui::Context& ctx, ThemeRecord record);

// Runs `body` in a child region of the same placement under a scoped theme; only
// `theme::current` inside the child sees it. Returns the body's result.
template <class Body>
auto with_scoped_theme(gui::Ui& ui, const Theme& theme, Body&& body) -> decltype(body(ui)) {
    gui::Ui child = ui.child_same_placement("vantle-scoped-theme");
    child.set_tag(kScopedThemeTag, ScopedTheme{ui.style_ptr(), theme});
    if constexpr (std::is_void_v<decltype(body(ui))>) {
        body(child);
        ui.commit_child(child);
    } else {
        auto result = body(child);
        ui.commit_child(child);
        return result;
    }
}
bool with_scoped_theme_dyn(gui::Ui& ui, const Theme& theme, const std::function<bool(gui::Ui&)>& body);

}  // namespace theme
}  // namespace velmora::vantle
