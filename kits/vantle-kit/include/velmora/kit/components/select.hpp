#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "velmora/gui/response.hpp"
#include "velmora/gui/ui.hpp"
#include "velmora/vantle/icons.hpp"
#include "velmora/vantle/theme.hpp"

namespace velmora::kit {

struct SelectOption {
    std::optional<std::string_view> description;
    std::string_view label;
    vantle::Icon icon = vantle::icons::kNone;
    bool enabled = true;
};

// The query the caller owns and the search field's placeholder.
struct SelectSearch {
    std::string* query = nullptr;
    std::string_view placeholder;
};

using SelectState = std::optional<std::size_t>;

struct SelectMetrics {
    float height;
    float text_size;
    std::uint8_t radius;
};

struct Select {
    std::optional<float> width_points;
    std::optional<float> popup_width_points;
    std::string_view id_source;
    std::optional<std::string_view> prompt;
    std::optional<SelectSearch> search;
    std::optional<std::string_view> empty_text;
    std::optional<std::string_view> clear_text;
    std::uint8_t size_class = 0;
    vantle::Icon icon = vantle::icons::kNone;

    static Select create(std::string_view id_source) {
        Select s;
        s.id_source = id_source;
        return s;
    }
    // Finite widths only, raised to 72 (field) and 140 (popup).
    Select& width(float w);
    Select& popup_width(float w);

    static SelectMetrics metrics(std::uint8_t size_class, bool comfortable);
    // The field's width before the 72 floor, in `available` points.
    float field_width(float available) const;
    // The popup's width for a field of `field_width` (before its floor) on a screen of `screen_width`.
    float popup_width_for(float field_width, float screen_width) const;
    gui::WidgetId id(const gui::Ui& ui) const { return ui.id().with(id_source); }
    static gui::WidgetId popup_id(gui::WidgetId select_id) { return select_id.with("popup"); }

    gui::Response show(gui::Ui& ui, SelectState& state, std::span<const SelectOption> options) const;
    gui::Response show_index(gui::Ui& ui, std::size_t& index, std::span<const SelectOption> options) const;

    struct FieldLook {
        std::uint8_t radius;
        float text_size;
        bool open;
        bool hovered;
        bool focused;
        bool has_choice;
        vantle::Icon icon;
        std::string_view label;
    };
    static void paint_field(gui::Ui& ui, gui::Rect rect, gui::WidgetId id, const vantle::Theme& theme,
                            const FieldLook& look);
};

// One row of the popup's list: an option and its index in the caller's list.
struct SelectRow {
    std::size_t index;
    const SelectOption* option;
};

struct SelectPopup {
    struct ListInput {
        float popup_width = 220.0f;
        std::optional<SelectSearch> search;
        gui::WidgetId select_id;
        std::string_view clear_text;
        bool toggled = false;
        std::span<const SelectOption> options;
        std::string_view empty_text;
        vantle::Theme theme;
    };
    // The popup's body: search field, filtered rows, arrow keys and the empty text.
    static void list(gui::Ui& ui, const ListInput& in, bool& picked, SelectState& state);
    // `query` is already trimmed and lower-cased.
    static bool matches(std::string_view query, const SelectOption& option);
    static std::optional<int> read_arrow_step(gui::Context& ctx);
    static bool step_with_arrows(gui::Ui& ui, std::span<const SelectRow> rows, SelectState& state);
    static bool scroll_area(gui::Ui& ui, gui::WidgetId select_id, std::span<const SelectRow> rows, SelectState& state,
                            const vantle::Theme& theme);
    static bool option_row(gui::Ui& ui, gui::WidgetId select_id, std::size_t index, const SelectOption& option,
                           SelectState& state, const vantle::Theme& theme);
};

}  // namespace velmora::kit
