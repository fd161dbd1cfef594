#pragma once

#include <array>
#include <vector>

#include "velmora/dsp/periodic.hpp"

namespace velmora::dsp::oracle {

// An exact real result rounded to the doubles on either side of it (equal when it is a double).
// `nan` marks an undefined result (0·inf, inf − inf, 0/0, …); the bounds are NaN then.
struct Rounded {
    double down = 0.0;
    double up = 0.0;
    bool nan = false;
};

// Exact sums, products and quotients of two doubles, rounded down and up by MPFR, never by the
// processor, so the floating-point environment of the caller does not matter.
Rounded sum(double a, double b);
Rounded difference(double a, double b);
Rounded product(double a, double b);
Rounded quotient(double a, double b);

// sin, cos and exp of a double, rounded down and up.
Rounded sin(double x);
Rounded cos(double x);
Rounded exp(double x);

// The exact value of hi + lo compared with the exact product a·b: true when they are equal.
bool is_exact_product(double a, double b, double hi, double lo);
// The exact value of hi + lo compared with the exact sum a + b.
bool is_exact_sum(double a, double b, double hi, double lo);

// sin(2πx) and cos(2πx) for a phase x in cycles (exact reduction), evaluated with 200 bits and
// rounded down and up.
struct CycleSineCosine {
    Rounded sine;
    Rounded cosine;
};
CycleSineCosine sin_cos_cycles(double x);

// Whether e^(2πix) lies in the closed disc of `radius` around (re, im), decided with 200 bits.
bool unit_value_within(double x, double re, double im, double radius);

// f^(n)(x0)/n!, n = 0 … 24, of each waveform f(x) = Σ_k 2·Re(c_k·e^(2πikx)) (entry i of a list is
// c_(i+1)), evaluated with 200 bits and rounded down and up.
std::vector<std::array<Rounded, 25>> taylor_coefficients(const std::vector<std::vector<ComplexPoint>>& waveforms,
                                                         double x0);

}  // namespace velmora::dsp::oracle
