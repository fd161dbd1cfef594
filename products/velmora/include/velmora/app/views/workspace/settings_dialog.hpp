#pragma once

#include <cstdint>

#include "velmora/app/views/workspace/page.hpp"
#include "velmora/gui/response.hpp"
#include "velmora/kit/components/slider.hpp"

namespace velmora::app {

namespace settings {
// A labelled slider of the settings dialog (the kit's): 38 points high, the fixed width or
// the width available, never below 96 points; a double click returns it to its default.
using SliderRecord = kit::Slider;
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
