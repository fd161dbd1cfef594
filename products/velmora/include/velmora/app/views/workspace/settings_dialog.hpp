#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <utility>

#include "velmora/app/views/workspace/page.hpp"
#include "velmora/gui/response.hpp"

namespace velmora::app {

namespace settings {
// A labelled slider of the settings dialog: 38 points high, the fixed width or the width
// available (never below 96 points).
struct SliderRecord {
    std::optional<float> default_value;
    std::optional<float> fixed_width;
    gui::WidgetId id;
    float* value = nullptr;
    std::string_view label;
    std::pair<float, float> range{0.0f, 1.0f};
    std::size_t precision = 2;
};
// Marked changed when a new value was stored this frame.
gui::Response slider(const SliderRecord& record, gui::Ui& ui);
}  // namespace settings

namespace settings_dialog {
inline constexpr std::uint8_t kMinSplit = 21;
inline constexpr std::uint8_t kMaxSplit = 108;

// The staff split: label, pitch field kept in 21..108 and the pitch's note name.
void split_row(gui::Ui& ui, kit::i18n::Language language, std::uint8_t& split);
// The dialog body: appearance, language, sensitivity, staff split and, while no job runs,
// the button that applies the split to the score (appending SetSplit and closing).
void rows(gui::Ui& ui, const ViewContext& vc, ViewState& view, workspace::Commands& commands);
}  // namespace settings_dialog

}  // namespace velmora::app
