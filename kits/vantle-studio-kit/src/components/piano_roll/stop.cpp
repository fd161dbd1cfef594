#include "roll_math.hpp"

#include <cstdio>
#include <cstdlib>

namespace velmora::piano_roll::detail {

void stop_fixed(const char* text) noexcept {
    std::fputs(text, stderr);
    std::fputc('\n', stderr);
    std::fflush(stderr);
    std::abort();
}

double clamp_checked(double v, double lo, double hi) noexcept {
    if (!(lo <= hi)) {
        stop_fixed("clamp bounds are reversed or not a number");
    }
    return clamp_fail(v, lo, hi);
}

}  // namespace velmora::piano_roll::detail
