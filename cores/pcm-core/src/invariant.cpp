/*
 * Prints a message to stderr, then aborts without returning to the caller.
 */
#include "invariant.hpp"

#include <cstdio>
#include <cstdlib>

namespace velmora::pcm::detail {

void stop(const char* text) {
    std::fprintf(stderr, "%s\n", text);
    std::abort();
}

}  // namespace velmora::pcm::detail
