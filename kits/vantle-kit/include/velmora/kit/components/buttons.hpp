#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "velmora/gui/color.hpp"
#include "velmora/gui/input.hpp"
#include "velmora/gui/response.hpp"
#include "velmora/gui/ui.hpp"
#include "velmora/vantle/icons.hpp"
#include "velmora/vantle/painting.hpp"
#include "velmora/vantle/theme.hpp"

namespace velmora::kit {

using vantle::Icon;
using vantle::Tone;

// 0 primary, 1 secondary, 2 ghost, 3 danger soft, 4 danger.
using ButtonVariant = std::uint8_t;
// 0 automatic (by density), 1 small, 2 medium, 3 large.
using ButtonSize = std::uint8_t;
// 0 automatic, 1 small, 2 medium, 3 wide, 4 large.
using IconButtonSize = std::uint8_t;
inline constexpr Tone kNoTone = 5;

struct ButtonMetrics {
    float height;
    float padding;
    float label_size;
    float icon_size;
    std::uint8_t radius;
};
ButtonMetrics button_metrics(ButtonSize size, bool comfortable);

struct IconButtonMetrics {
    float width;
    float height;
    float icon_half;
};
IconButtonMetrics icon_button_metrics(IconButtonSize size, bool comfortable);

struct ButtonColours {
    gui::Color32 fill;
    gui::Color32 hover_fill;
    gui::Color32 content;
    friend bool operator==(const ButtonColours&, const ButtonColours&) = default;
};

// What the slots of a button's content take, and the width that follows.
struct ButtonLayout {
    float dot = 0.0f;
    float leading = 0.0f;
    float trailing = 0.0f;
    float shortcut = 0.0f;
    float content = 0.0f;
    float pad_left = 0.0f;
    float pad_right = 0.0f;
    float width = 0.0f;
};

struct Button {
    std::string_view label;
    // The key of the button's id when set; otherwise the label is. A label that changes
    // (a zoom percentage, the chord at the playhead) needs one, or each text it shows
    // leaves its own per-id memory behind.
    std::string_view id_source;
    float min_width_points = 0.0f;
    std::optional<gui::KeyboardShortcut> shortcut;
    gui::Sense sense = gui::Sense::click_focus();
    Icon leading_icon = vantle::icons::kNone;
    Icon trailing_icon = vantle::icons::kNone;
    Tone dot = kNoTone;
    ButtonVariant variant = 0;
    ButtonSize size = 0;
    bool selected = false;
    bool full_width = false;

    static Button primary(std::string_view label) { return make(label, 0); }
    static Button secondary(std::string_view label) { return make(label, 1); }
    static Button ghost(std::string_view label) { return make(label, 2); }
    static Button danger_soft(std::string_view label) { return make(label, 3); }

    // A finite width is kept (raised to 0); NaN or an infinite width changes nothing.
    Button& min_width(float width);

    static ButtonColours colors(const vantle::Theme& theme, ButtonVariant variant, bool selected);
    // Slots and width for a label of `label_width` and a shortcut text of `shortcut_width`
    // (when set), with `available` the region's width for full-width buttons.
    ButtonLayout layout(const ButtonMetrics& m, float label_width, float shortcut_width, float available) const;

    gui::Response show(gui::Ui& ui) const;
    gui::Response ui(gui::Ui& region) const { return show(region); }

    // The small action button of a callout: danger soft for kind 4, else secondary.
    static gui::Response dialog_action(gui::Ui& ui, std::string_view label, std::uint8_t kind, float min_width);

private:
    static Button make(std::string_view label, ButtonVariant variant) {
        Button b;
        b.label = label;
        b.variant = variant;
        return b;
    }
};

struct IconButton {
    std::string_view tooltip;
    Icon icon = vantle::icons::kNone;
    Tone dot = kNoTone;
    ButtonVariant variant = 2;
    IconButtonSize size = 0;
    bool selected = false;
    // The widget id's key under the region; unset, the region's next automatic id, so two
    // buttons with one tooltip stay apart.
    std::string_view id_source;

    gui::Response show(gui::Ui& ui) const;
    gui::Response ui(gui::Ui& region) const { return show(region); }

    // A small ghost cross; false and nothing drawn when `show` is false.
    static bool close(gui::Ui& ui, bool show, std::string_view tooltip);
};

struct ChipResponse {
    gui::Response response;
    bool removed = false;
};

struct Chip {
    std::optional<gui::Color32> dot;
    std::string_view label;
    std::string_view remove_tooltip;
    bool selected = false;
    bool removable = false;
    bool is_static = false;
    ButtonSize size = 0;
    Icon leading_icon = vantle::icons::kNone;

    ChipResponse show(gui::Ui& ui) const;
};

}  // namespace velmora::kit
