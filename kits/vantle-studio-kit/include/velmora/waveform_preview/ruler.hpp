#pragma once

// The waveform preview's time ruler and its keyboard seeking. Times are whole
// milliseconds. UI thread.

#include "velmora/gui/response.hpp"
#include "velmora/kit/i18n/catalog.hpp"

#include <cstdint>
#include <optional>
#include <string>

namespace velmora::gui {
class Context;
class Ui;
}  // namespace velmora::gui

namespace velmora::waveform_preview::WaveformPreview {

// At most one tick per 75 px: the first step of the table (50 ms .. 5 h) not below the
// target, beyond it the target rounded up to whole hours.
std::uint64_t ruler_step_ms(std::uint64_t start_ms, std::uint64_t end_ms, float left, float right);
// m:ss below an hour, h:mm:ss from there; hundredths after the language's decimal mark
// when the step is below a second.
std::string ruler_label(std::uint64_t ms, std::uint64_t step_ms, kit::i18n::Language language);

// A 22 px row of ticks and labels over [left, right] for the visible milliseconds.
void paint_ruler(gui::Ui& ui, float left, float right, std::uint64_t start_ms, std::uint64_t end_ms);

// Arrows by 10 ms (Shift 1 s, Alt 1 ms), Home and End, once the preview has keyboard focus;
// consumes the presses it uses. The new playhead when any applied.
std::optional<std::uint64_t> keyboard_seek(const gui::Response& response, gui::Context& ctx,
                                           std::uint64_t playhead_ms, std::uint64_t duration_ms);

}  // namespace velmora::waveform_preview::WaveformPreview
