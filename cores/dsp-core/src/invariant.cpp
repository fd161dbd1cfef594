/*
 * Writes the message to stderr, then aborts, so execution does not continue past a failed check.
 */
#include "velmora/dsp/invariant.hpp"

#include <cstdio>
#include <cstdlib>

namespace velmora::dsp::detail {

void stop_broken(const char* what) noexcept {
    std::fputs("velmora: broken invariant: ", stderr);
    std::fputs(what, stderr);
    std::fputc('\n', stderr);
    std::abort();
}

}  // namespace velmora::dsp::detail
