#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "velmora/gui/response.hpp"
#include "velmora/gui/ui.hpp"
#include "velmora/gui/widget_id.hpp"
#include "velmora/gui/widgets.hpp"
#include "velmora/vantle/theme.hpp"

namespace velmora::kit {

// 0 neutral, 1 information, 2 success, 3 warning, 4 error.
using StatusKind = std::uint8_t;

// The strip along the bottom of the window: one message on the left, details on the right.
struct StatusBar {
    std::optional<std::string> detail;
    std::optional<std::string> right_text;
    std::string message;
    std::vector<std::string> items;
    gui::WidgetId id;
    StatusKind kind = 0;

    static constexpr float kHeight = 29.0f;
    static constexpr std::string_view kJoin = " \u00b7 ";

    // The right part's text: right_text, or the items joined with " · ".
    std::string right_part_text() const;

    // The window's bottom panel, exactly 29 high, with the body inside and a line along its
    // top edge.
    static gui::Response show(const StatusBar& status, gui::Context& ctx);
    // The same panel as the next 29 points of a region.
    static gui::Response show(const StatusBar& status, gui::Ui& parent);
    // The panel's fill and margins: panel_surface, 14 left and 12 right.
    static gui::Frame panel_frame(const vantle::Theme& theme);
    static gui::Response body(const StatusBar& status, gui::Ui& ui, const vantle::Theme& theme);
    // The right text as one label clipped to its span.
    static void right_part(gui::Ui& ui, std::string_view text, gui::Color32 colour, gui::Rect span);
};

}  // namespace velmora::kit
