#pragma once

#include <cstddef>

namespace velmora::sync::detail {

// Stops the program with a fixed text: a hand-off structure found its own state broken.
[[noreturn]] void stop_broken(const char* what) noexcept;

// Stops the program with exactly `text` and a newline.
[[noreturn]] void stop_fixed(const char* text) noexcept;

// The index check of a slot table: "index out of bounds: the len is L but the index is I".
[[noreturn]] void stop_index_out_of_bounds(std::size_t length, std::size_t index) noexcept;

}  // namespace velmora::sync::detail
