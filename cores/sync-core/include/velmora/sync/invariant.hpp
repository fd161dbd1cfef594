#pragma once

#include <cstddef>

#include "velmora/base/fatal.hpp"

namespace velmora::sync::detail {

// Stops the program with a fixed text: a hand-off structure found its own state broken.
[[noreturn]] inline void stop_broken(const char* what) noexcept { base::fatal_broken_invariant(what); }

// Stops the program with exactly `text` and a newline.
[[noreturn]] inline void stop_fixed(const char* text) noexcept { base::fatal(text); }

// The index check of a slot table: "index out of bounds: the len is L but the index is I".
[[noreturn]] void stop_index_out_of_bounds(std::size_t length, std::size_t index) noexcept;

}  // namespace velmora::sync::detail
