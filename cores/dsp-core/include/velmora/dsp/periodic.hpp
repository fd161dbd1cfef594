#pragma once

#include <array>
#include <memory>
#include <optional>
#include <vector>

#include "velmora/dsp/enclosure.hpp"

namespace velmora::dsp {

// Enclosures of sin(2πx) and cos(2πx), the sine first. Callers that need the unit value
// cos + i·sin swap the two.
struct SineCosine {
    Enclosure sine;
    Enclosure cosine;
    friend bool operator==(const SineCosine&, const SineCosine&) = default;
};

// A complex number as a pair of doubles.
struct ComplexPoint {
    double re = 0.0;
    double im = 0.0;
};

// The rectangle re × i·im.
struct ComplexBox {
    Enclosure re;
    Enclosure im;
};

// Every complex z with |z − center| <= radius. Producers cap the radius at 4: the values it stands
// for are unit values (modulus at most 1) with centers in [−1, 1]², so radius 4 says nothing.
struct UnitBall {
    double center_re = 0.0;
    double center_im = 0.0;
    double radius = 0.0;

    // The ball around the rectangle's midpoint with the sum of its half-widths as radius.
    static UnitBall from_box(const ComplexBox& z);
    // Holds a·b for every unit value a in `a` and b in `b`; valid only because |a|, |b| <= 1.
    static UnitBall mul(const UnitBall& a, const UnitBall& b);
    // Each side clamped to [−1, 1]. A radius that is NaN, infinite or negative stops the program.
    static ComplexBox to_box(const UnitBall& a);
};

// The per-harmonic factors of the Taylor recurrence. For harmonic k (row k − 1), entry 0 must
// enclose 2πk and entry n − 1 (n = 2 … 24) must enclose (2πk)²/(n·(n − 1)).
using HarmonicRow = std::array<Enclosure, 24>;

struct HarmonicRows {
    std::vector<HarmonicRow> rows;
};

// Taylor coefficients of orders 0 … 24, order 0 first.
using TaylorTerms = std::array<Enclosure, 25>;
using TaylorCoefficients = std::optional<TaylorTerms>;

// The distance the unit value e^(2πix) can move over a phase radius ρ is the larger of p·ρ and
// q·ρ, so the larger of p and q must be at least 2π.
struct SlopePair {
    double p = 0.0;
    double q = 0.0;
};

// One real periodic waveform f(x) = Σ_k 2·Re(c_k·e^(2πikx)), prepared for Taylor enclosures.
struct PeriodicSeries {
    // Entry i is c_k for harmonic k = i + 1; there is no constant term. (0, 0) entries are skipped.
    std::vector<ComplexPoint> coefficients;
    // Shared between the waveforms evaluated together; at least as many rows as coefficients.
    std::shared_ptr<const HarmonicRows> rows;
    // B_n bounds |f^(n)(x)/n!| for every phase x; results are clamped into [−B_n, B_n].
    std::array<double, 25> order_bounds{};
    SlopePair slope;
    // The waveform is identically zero and never evaluated.
    bool is_zero = false;
};

namespace complex_box {

// Holds c·z for every z in the box. A zero part of c or a zero side of z drops out exactly.
ComplexBox mul_point(ComplexPoint c, const ComplexBox& z);

}  // namespace complex_box

// Phases are in cycles: one period is 1.0. Pure functions: no allocation, no locks, and the
// floating-point environment is neither read nor changed.
namespace periodic {

// The 2π enclosure formed from `interval::pi`: each bound doubled, then stepped outward once.
Enclosure two_pi();

// sin(2πx) and cos(2πx) for every x in [a, b]. None for a non-finite bound, an inverted interval
// or a spread that is not a finite non-negative number; ([−1, 1], [−1, 1]) for an interval of a
// quarter cycle or more. Exact multiples of a quarter cycle come from a table, unwidened.
std::optional<SineCosine> quarter_phase_eval(double a, double b);

// sin θ and cos θ by 16 terms each plus a rigorous remainder, for |θ| up to about 0.8 radians;
// no library call. A term that is not a finite ordered enclosure stops the program.
SineCosine sin_cos_series(Enclosure theta);

// The pair for the angle increased by `quadrant` quarter turns (0 … 3). Negated enclosures must be
// finite and ordered; anything else stops the program.
SineCosine rotate_quarter(Enclosure sine, Enclosure cosine, unsigned quadrant);

// A ball holding e^(2πix) for every x in [a, b]: centered on the unit value at the midpoint, with
// the movement over the interval in the radius. None for a non-finite midpoint.
std::optional<UnitBall> argument_ball(SlopePair slope, double a, double b);

// Adds one harmonic's 25 Taylor terms 2·Re(c·z·(2πik)^n/n!), z in `z`, into `acc` in order n.
void harmonic_terms(ComplexPoint c, const ComplexBox& z, const HarmonicRow& row, TaylorTerms& acc);

}  // namespace periodic

}  // namespace velmora::dsp
