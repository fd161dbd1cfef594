/*
 * Prints a message to stderr, flushes it because abort need not do so, and ends the process.
 */
#include "velmora/synth/support/fatal.hpp"

#include <cstdio>
#include <cstdlib>

namespace velmora::synth {

void fatal(std::string_view text) noexcept {
    std::fwrite(text.data(), 1, text.size(), stderr);
    std::fputc('\n', stderr);
    std::fflush(stderr);
    std::abort();
}

}  // namespace velmora::synth
