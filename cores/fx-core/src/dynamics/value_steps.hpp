#pragma once

#include <cfloat>
#include <cmath>

#include "velmora/fx/filter/tone_filter.hpp"
#include "velmora/fx/filter/tpt_svf.hpp"

namespace velmora::fx::detail {

// A kept parameter value differs from a new one; a NaN always differs, so the NaN copy made at
// build applies every value on the first update.
inline bool differs(double a, double b) { return !(a == b); }

// Values that would turn subnormal stop at exact zero, so silent tails end in the zeros the
// idle tests read instead of running on subnormal arithmetic.
inline double flush_subnormal(double x) { return std::fabs(x) < DBL_MIN ? 0.0 : x; }

inline void flush_states(TptSvf64& f) {
    f.ic1 = flush_subnormal(f.ic1);
    f.ic2 = flush_subnormal(f.ic2);
}

// A sidechain tone filter's reset: coefficients and mixes at their (finite) targets, states 0.
inline void settle_and_clear(ToneFilter& t) {
    for (ToneSection* s : {&t.low_cut, &t.high_cut}) {
        if (std::isfinite(s->coefficient_target)) s->coefficient = s->coefficient_target;
        if (std::isfinite(s->mix_target)) s->mix = s->mix_target;
        s->state_left = s->state_right = 0.0;
        s->mix_settled = s->coefficient_settled = false;
    }
}

}  // namespace velmora::fx::detail
