/*
 * Ends the program through base::fatal on a broken invariant, and puts that stop behind the
 * checked clamp's bounds.
 */
#include "roll_math.hpp"

#include "velmora/base/fatal.hpp"

namespace velmora::piano_roll::detail {

void stop_fixed(const char* text) noexcept { base::fatal(text); }

double clamp_checked(double v, double lo, double hi) noexcept {
    if (!(lo <= hi)) {
        stop_fixed("clamp bounds are reversed or not a number");
    }
    return clamp_fail(v, lo, hi);
}

}  // namespace velmora::piano_roll::detail
