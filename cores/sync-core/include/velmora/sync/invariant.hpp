#pragma once

namespace velmora::sync::detail {

// Stops the program with a fixed text: a hand-off structure found its own state broken.
[[noreturn]] void stop_broken(const char* what) noexcept;

}  // namespace velmora::sync::detail
