#pragma once

#include <string_view>

// The one way the program stops on a broken internal invariant. Each component keeps its own
// fixed texts; this writes them. Never a way to report bad input.
namespace velmora::base {

// Writes `text` and a newline to stderr, flushes it and aborts. Allocates nothing, so it is
// safe on the device callback and after memory ran out.
[[noreturn]] void fatal(std::string_view text) noexcept;

// fatal("velmora: broken invariant: " + what), written in pieces so that nothing is allocated.
[[noreturn]] void fatal_broken_invariant(std::string_view what) noexcept;

}  // namespace velmora::base
