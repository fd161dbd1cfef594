#pragma once

#include "velmora/base/fatal.hpp"

namespace velmora::dsp::detail {

// Stops the program with a fixed text on stderr: a caller broke an invariant of these kernels.
[[noreturn]] inline void stop_broken(const char* what) noexcept { base::fatal_broken_invariant(what); }

}  // namespace velmora::dsp::detail
