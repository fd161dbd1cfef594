#pragma once

namespace velmora::dsp::detail {

// Stops the program with a fixed text on stderr: a caller broke an invariant of these kernels.
[[noreturn]] void stop_broken(const char* what) noexcept;

}  // namespace velmora::dsp::detail
