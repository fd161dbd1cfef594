#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>

#include "velmora/gui/color.hpp"
#include "velmora/gui/context_extension.hpp"
#include "velmora/gui/font_data.hpp"
#include "velmora/gui/geometry.hpp"
#include "velmora/gui/shape.hpp"

namespace velmora::gui {

class Context;

// How one widget state looks: the background's outline, the foreground (text, marks), the
// background fill and its weak form, the corner radius and how far the frame grows.
struct WidgetVisuals {
    Stroke bg_stroke;
    Stroke fg_stroke;
    Color32 bg_fill;
    Color32 weak_bg_fill;
    CornerRadii corner_radius;
    float expansion = 0.0f;

    Color32 text_colour() const { return fg_stroke.colour; }
    friend bool operator==(const WidgetVisuals&, const WidgetVisuals&) = default;
};

// The looks of every widget state.
struct WidgetLooks {
    WidgetVisuals noninteractive;
    WidgetVisuals inactive;
    WidgetVisuals hovered;
    WidgetVisuals active;
    WidgetVisuals open;
    friend bool operator==(const WidgetLooks&, const WidgetLooks&) = default;
};

struct Selection {
    Color32 bg_fill;
    Stroke stroke;
    friend bool operator==(const Selection&, const Selection&) = default;
};

struct Shadow {
    Vec2 offset;
    float blur = 0.0f;
    float spread = 0.0f;
    Color32 colour;
    friend bool operator==(const Shadow&, const Shadow&) = default;
};

struct Visuals {
    bool dark = false;
    Color32 panel_fill;
    Color32 faint_bg;
    Color32 extreme_bg;
    Color32 text_edit_bg;
    Color32 window_fill;
    Selection selection;
    Color32 hyperlink;
    Color32 error_fg;
    Color32 warn_fg;
    // Every text in this colour when set; weak texts in the weak colour when set (else the
    // normal text colour faded).
    std::optional<Color32> override_text_colour;
    std::optional<Color32> weak_text_colour;
    WidgetLooks widgets;
    CornerRadii window_radius;
    CornerRadii menu_radius;
    Shadow window_shadow;
    Shadow popup_shadow;
    // Opacity of everything inside a disabled scope.
    float disabled_opacity = 0.5f;
    friend bool operator==(const Visuals&, const Visuals&) = default;
};

struct Spacing {
    Vec2 item_spacing{8.0f, 3.0f};
    Vec2 button_padding{4.0f, 1.0f};
    // Smallest size of an interactive widget; the height is also a row's height.
    Vec2 interact_size{40.0f, 18.0f};
    float icon_width = 14.0f;
    float icon_width_inner = 8.0f;
    float icon_spacing = 4.0f;
    float menu_margin = 6.0f;
    float menu_width = 190.0f;
    float tooltip_width = 500.0f;
    friend bool operator==(const Spacing&, const Spacing&) = default;
};

enum class ScrollBarPreset : std::uint8_t { solid, thin, floating };

struct ScrollAnimation {
    float points_per_second = 1000.0f;
    float min_duration_s = 0.1f;
    float max_duration_s = 0.3f;
    friend bool operator==(const ScrollAnimation&, const ScrollAnimation&) = default;
};

enum class TextStyle : std::uint8_t { small, body, monospace, button, heading };

struct TextRendering {
    bool round_to_pixels = true;
    bool hinting = true;
    friend bool operator==(const TextRendering&, const TextRendering&) = default;
};

// The GUI's look and metrics. Shared immutable and compared by identity: a region that
// installs a new style installs a new object, and two equal copies are two styles.
struct Style {
    Visuals visuals;
    Spacing spacing;
    double tooltip_delay_s = 0.45;
    ScrollBarPreset scroll_bar = ScrollBarPreset::solid;
    float animation_time_s = 1.0f / 12.0f;
    ScrollAnimation scroll_animation;
    // Points a wheel line scrolls.
    float wheel_line_points = 40.0f;
    std::map<TextStyle, FontId> text_styles;
    TextRendering text_rendering;

    // The font of a text style (body when the style has none).
    FontId font(TextStyle style) const;
    // The colour texts take: the override when set, else the noninteractive foreground.
    Color32 text_colour() const;
    Color32 weak_text_colour() const;

    static std::shared_ptr<const Style> light();
    static std::shared_ptr<const Style> dark();
    friend bool operator==(const Style&, const Style&) = default;
};

enum class ThemePreference : std::uint8_t { system, light, dark };
enum class Theme : std::uint8_t { light, dark };

// The context's styles: one for each theme, the user's preference and what the OS
// reports. The style in force is the one of the resolved theme.
class StyleStore : public ContextExtension {
public:
    StyleStore();
    const std::shared_ptr<const Style>& style() const { return style_of(theme()); }
    const std::shared_ptr<const Style>& style_of(Theme theme) const;
    // Installs `style` for the theme in force (or for `theme`). Returns true when it is
    // another object than the one installed; an equal copy still counts as another.
    bool set_style(std::shared_ptr<const Style> style);
    bool set_style_of(Theme theme, std::shared_ptr<const Style> style);
    // Counts installs that changed the style's identity.
    std::uint64_t generation() const { return generation_; }

    ThemePreference preference() const { return preference_; }
    void set_preference(ThemePreference preference);
    // The window shell reports the OS theme here; none until it does (light is assumed).
    void report_system_theme(std::optional<Theme> theme);
    std::optional<Theme> system_theme() const { return system_theme_; }
    Theme theme() const;

private:
    std::shared_ptr<const Style> light_;
    std::shared_ptr<const Style> dark_;
    ThemePreference preference_ = ThemePreference::system;
    std::optional<Theme> system_theme_;
    std::uint64_t generation_ = 0;
};

StyleStore& style_store(Context& ctx);
// The style in force and installing one (see StyleStore).
const std::shared_ptr<const Style>& style(Context& ctx);
bool set_style(Context& ctx, std::shared_ptr<const Style> style);

}  // namespace velmora::gui
