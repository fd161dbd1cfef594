#pragma once

// The waveform preview's time ruler and its keyboard seeking. Times are whole
// milliseconds. UI thread.

#include "velmora/kit/i18n/catalog.hpp"

#include <cstdint>
#include <optional>
#include <string>

namespace velmora::waveform_preview {

// At most one tick per 75 px: the first step of the table (50 ms .. 5 h) not below the
// target, beyond it the target rounded up to whole hours.
std::uint64_t ruler_step_ms(std::uint64_t start_ms, std::uint64_t end_ms, float left, float right);
// m:ss below an hour, h:mm:ss from there; hundredths after the language's decimal mark
// when the step is below a second.
std::string ruler_label(std::uint64_t ms, std::uint64_t step_ms, kit::i18n::Language language);

}  // namespace velmora::waveform_preview
