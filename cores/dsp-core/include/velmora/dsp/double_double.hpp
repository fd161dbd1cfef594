#pragma once

#include <cmath>

namespace velmora::dsp {

// An unevaluated sum hi + lo with |lo| <= half an ulp of hi once renormalised: about 106 bits,
// for slow accumulations (phases, levels) that must not drift.
struct DoubleDouble {
    double hi = 0.0;
    double lo = 0.0;
    friend bool operator==(const DoubleDouble&, const DoubleDouble&) = default;
};

namespace dd {

// a + b = hi + lo exactly, for any finite a and b (Knuth's branch-free form).
inline DoubleDouble two_sum(double a, double b) {
    const double s = a + b;
    const double bb = s - a;
    const double e = (a - (s - bb)) + (b - bb);
    return {s, e};
}

// The same when |a| >= |b| (or a is 0): three operations instead of six.
inline DoubleDouble fast_two_sum(double a, double b) {
    const double s = a + b;
    return {s, b - (s - a)};
}

// a·b = hi + lo exactly unless the product underflows or overflows; the fused multiply-add
// gives the rounding error in one step on every path.
inline DoubleDouble two_prod(double a, double b) {
    const double p = a * b;
    return {p, std::fma(a, b, -p)};
}

// hi + lo folded back so that hi is the nearest double to the pair.
inline DoubleDouble renormalise(double hi, double lo) { return fast_two_sum(hi, lo); }

inline DoubleDouble add(DoubleDouble x, double y) {
    const DoubleDouble s = two_sum(x.hi, y);
    return renormalise(s.hi, s.lo + x.lo);
}

// Both parts summed error-free before folding, so high parts that cancel keep the low parts.
inline DoubleDouble add(DoubleDouble x, DoubleDouble y) {
    const DoubleDouble s = two_sum(x.hi, y.hi);
    const DoubleDouble t = two_sum(x.lo, y.lo);
    const DoubleDouble u = renormalise(s.hi, s.lo + t.hi);
    return renormalise(u.hi, u.lo + t.lo);
}

// Adds the unevaluated pair hi + lo of `input` into an accumulator: the pair is normalised first,
// the high parts are summed error-free with the error folded into the low parts, and a final
// two-sum renormalises. When every part is zero the signed zero of hi + hi survives.
inline DoubleDouble accumulate(DoubleDouble acc, DoubleDouble input) {
    if (input.lo != 0.0) input = two_sum(input.hi, input.lo);
    if (acc.hi == 0.0 && acc.lo == 0.0 && input.hi == 0.0 && input.lo == 0.0) return {acc.hi + input.hi, 0.0};
    const DoubleDouble s = two_sum(input.hi, acc.hi);
    return two_sum(s.hi, s.lo + (acc.lo + input.lo));
}

inline DoubleDouble mul(DoubleDouble x, double y) {
    const DoubleDouble p = two_prod(x.hi, y);
    return renormalise(p.hi, p.lo + x.lo * y);
}

inline double to_double(DoubleDouble x) { return x.hi + x.lo; }

}  // namespace dd

}  // namespace velmora::dsp
