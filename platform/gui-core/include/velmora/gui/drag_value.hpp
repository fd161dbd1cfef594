#pragma once

#include <limits>
#include <optional>
#include <string>
#include <string_view>

#include "velmora/gui/ui.hpp"

namespace velmora::gui {

struct DragValueOptions {
    double min = -std::numeric_limits<double>::infinity();
    double max = std::numeric_limits<double>::infinity();
    // Value change per point dragged to the right.
    double speed = 1.0;
    int decimals = 0;
    std::string prefix;
    std::string suffix;
};

// A number field: dragged horizontally, typed after a double click or Enter (a comma is
// taken as the decimal point; text that is not a number changes nothing), always kept in
// range; Escape while typing keeps the old value. The response is marked changed when the value changed.
Response drag_value(Ui& ui, double& value, const DragValueOptions& options, WidgetId id);

// The number a typed text means; none for text that is not one.
std::optional<double> parse_typed_number(std::string_view text);
std::string format_number(double value, int decimals);

}  // namespace velmora::gui
