/*
 * Ends the process with a message on stderr: both entry points pass their text in pieces to one
 * function that writes them, adds a newline, flushes and aborts.
 */
#include "velmora/base/fatal.hpp"

#include <cstdio>
#include <cstdlib>
#include <initializer_list>

namespace velmora::base {
namespace {

[[noreturn]] void write_and_abort(std::initializer_list<std::string_view> pieces) noexcept {
    // Written by length, since a string_view need not end in a null character.
    for (const std::string_view piece : pieces) std::fwrite(piece.data(), 1, piece.size(), stderr);
    std::fputc('\n', stderr);
    std::fflush(stderr);
    std::abort();
}

}  // namespace

void fatal(std::string_view text) noexcept { write_and_abort({text}); }

void fatal_broken_invariant(std::string_view what) noexcept {
    write_and_abort({"velmora: broken invariant: ", what});
}

}  // namespace velmora::base
