#pragma once

namespace velmora::pcm::detail {

// A broken internal invariant: writes the fixed text and stops the program.
[[noreturn]] void stop(const char* text);

}  // namespace velmora::pcm::detail
