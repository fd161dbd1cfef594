#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string_view>

#include "velmora/gui/color.hpp"
#include "velmora/gui/response.hpp"
#include "velmora/gui/ui.hpp"
#include "velmora/gui/widgets.hpp"
#include "velmora/vantle/icons.hpp"
#include "velmora/vantle/theme.hpp"

namespace velmora::kit {

struct CardColours {
    gui::Color32 fill;
    gui::Color32 border;
    friend bool operator==(const CardColours&, const CardColours&) = default;
};

// The kit's framed container: fill, hairline border, optional elevation, a selected look
// and, when interactive, a hover tint and a focus ring around the caller's body.
struct Card {
    std::optional<float> min_width_points;
    std::optional<float> min_height;
    std::optional<gui::Color32> border_color;
    std::optional<gui::WidgetId> id;
    std::optional<std::string_view> title;
    std::optional<std::string_view> subtitle;
    bool raised = false;
    bool outlined = false;
    bool interactive = false;
    bool selected = false;
    std::uint8_t size = 0;
    vantle::Icon icon = vantle::icons::kNone;
    std::uint8_t corner_radius = 10;

    // A finite width is kept, raised to 140; NaN or an infinite width changes nothing.
    Card& min_width(float w);

    static gui::Margin metrics(std::uint8_t size, bool comfortable);
    static CardColours colors(const vantle::Theme& theme, bool raised, bool outlined, bool selected, float hover);
    static void paint_frame(gui::Ui& ui, gui::Rect rect, gui::CornerRadii radii, const vantle::Theme& theme, bool raised,
                            bool selected, std::optional<gui::Color32> border_color);
    // The card's id under the region: the given id, else the title, else "card".
    gui::WidgetId widget_id(const gui::Ui& ui) const;

    gui::Response show(gui::Ui& ui, const std::function<void(gui::Ui&)>& body) const;
};

// The hovered flag of an interactive card's previous frame, under its id joined to "hovered".
namespace hover_state {
bool load(const gui::Context& ctx, gui::WidgetId card);
void store(gui::Context& ctx, gui::WidgetId card, bool hovered);
}  // namespace hover_state

struct Segment;

// The system, light or dark appearance (0, 1, 2) as a segmented choice in a settings row
// inside an outlined card.
struct AppearanceCard {
    static gui::Response show(gui::Ui& ui, std::string_view id_key, std::uint8_t& appearance);
    static void content(gui::Ui& ui, const vantle::Theme& theme, std::uint8_t& appearance, const Segment (&segments)[3]);
};

namespace i18n {
// A settings row choosing the UI language from the ten, in code order, by their own names.
gui::Response language_picker(gui::Ui& ui, std::string_view id_key);
// The name a language goes by in its own tongue ("Deutsch", "日本語"); English for NotSet.
std::string_view own_name(std::uint8_t code);
}  // namespace i18n

}  // namespace velmora::kit
