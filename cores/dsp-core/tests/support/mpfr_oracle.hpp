#pragma once

#include <array>
#include <vector>

#include "velmora/dsp/periodic.hpp"

namespace velmora::dsp::oracle {

// MPFR keeps the constants it computed (pi, log 2) in caches per thread that the thread's end
// does not free; the first call on a thread arranges that they go when the thread ends, so the
// leak check of a sanitizer run finds none.
void free_mpfr_caches_at_thread_end();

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

// The n-point Gauss-Legendre rule on [0, 1] (n = 8, 16 or 64), nodes increasing: the roots of
// P_n by Newton's method at 256 bits, each node and weight rounded down and up.
struct RuleEntry {
    Rounded node;
    Rounded weight;
};
std::vector<RuleEntry> gauss_legendre(int nodes);

// ∫ from a to b of Σ c_j·x^j at 256 bits, rounded down and up.
Rounded polynomial_integral(const std::vector<double>& c, double a, double b);

// m_k = (v1 − v0)·∫ from 0 to 1 of p(u(t))·b_k(v(t)) dt along the affine path u(t) = u0 + (u1 − u0)·t,
// v(t) = v0 + (v1 − v0)·t, with p(u) = Σ c_j·u^j and b_k the degree-7 Bernstein basis: a 64-point
// Gauss-Legendre rule at 256 bits (exact for this degree but for the 256-bit rounding), rounded
// down and up. `nodes` 8 (still exact: the integrand has degree 14) or 16 is quicker.
std::array<Rounded, 8> affine_moments(const std::array<double, 8>& c, double u0, double u1, double v0, double v1,
                                      int nodes = 64);

}  // namespace velmora::dsp::oracle
