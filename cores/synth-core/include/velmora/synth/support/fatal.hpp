#pragma once

#include <string_view>

namespace velmora::synth {

// Stops the program on a broken internal invariant: writes the fixed text and a newline to
// stderr and aborts. Never a way to report bad input.
[[noreturn]] void fatal(std::string_view text) noexcept;

}  // namespace velmora::synth
