/*
 * Gives tests reference values computed by MPFR instead of double arithmetic: directed bounds for
 * elementary operations, and bounds around 200-bit or 256-bit evaluations of waveforms, Taylor
 * coefficients and Gauss-Legendre integrals. An evaluation first switches to nearest rounding,
 * then computes in MPFR variables, usually a per-thread set, and converts to doubles as its last
 * step. Calls on one thread share these sets, so a scratch value holds only until the next call
 * overwrites it. The quadrature nodes and weights are built once and must stay unchanged.
 */
#include "support/mpfr_oracle.hpp"

#include <mpfr.h>

#include <cfenv>

namespace velmora::dsp::oracle {

void free_mpfr_caches_at_thread_end() {
    struct Release {
        ~Release() { mpfr_free_cache2(MPFR_FREE_LOCAL_CACHE); }
    };
    // Thread-local objects die in reverse order of construction. The accessors below call this
    // function before they build their own values, so the caches are released after those values
    // are cleared.
    thread_local Release release;
    (void)release;
}

namespace {

// Directed results go straight to 53 bits; hi + lo checks need the exact value: a product of
// two doubles needs 106 bits, a sum up to the span of the exponent range, 2^1023 to 2^-1074.
constexpr mpfr_prec_t wide_bits = 2200;

// Per-thread scratch values, so the oracle can run on several threads.
struct Scratch {
    Scratch() {
        // The variadic MPFR calls read pointers until they meet a null one, so the list must end
        // with a null of pointer type.
        mpfr_inits2(53, x, y, down, up, static_cast<mpfr_ptr>(nullptr));
        mpfr_inits2(wide_bits, exact, pair, static_cast<mpfr_ptr>(nullptr));
    }
    ~Scratch() { mpfr_clears(x, y, down, up, exact, pair, static_cast<mpfr_ptr>(nullptr)); }
    // An mpfr_t owns its digits through a pointer; a copy would clear the same memory twice.
    Scratch(const Scratch&) = delete;
    Scratch& operator=(const Scratch&) = delete;
    mpfr_t x, y, down, up;  // operands and the two directed results, 53 bits
    mpfr_t exact, pair;     // exact values for the error-free transformation checks
};

// MPFR may use the processor's arithmetic inside; it runs in the default rounding mode whatever
// the caller set, and the caller's mode comes back afterwards.
class NearestRounding {
public:
    // The mode is written only when it differs from the default, here and in the destructor, so
    // the common case costs one read.
    NearestRounding() : saved_(std::fegetround()) {
        if (saved_ != FE_TONEAREST) {
            std::fesetround(FE_TONEAREST);
        }
    }
    ~NearestRounding() {
        if (saved_ != FE_TONEAREST) {
            std::fesetround(saved_);
        }
    }
    NearestRounding(const NearestRounding&) = delete;
    NearestRounding& operator=(const NearestRounding&) = delete;

private:
    int saved_;
};

Scratch& scratch() {
    free_mpfr_caches_at_thread_end();
    thread_local Scratch s;
    return s;
}

using Binary = int (*)(mpfr_ptr, mpfr_srcptr, mpfr_srcptr, mpfr_rnd_t);
using Unary = int (*)(mpfr_ptr, mpfr_srcptr, mpfr_rnd_t);

// The exact result rounded to 53 bits each way, then to the double format (subnormals,
// overflow) in the same direction: two roundings in one direction are one.
Rounded finish(Scratch& s) {
    // Testing one side is enough: both come from the same operands, and an undefined result is NaN
    // in either direction. A non-zero number divided by zero is infinite in MPFR, not NaN, and
    // takes the return below.
    if (mpfr_nan_p(s.down)) {
        return {__builtin_nan(""), __builtin_nan(""), true};
    }
    // MPFR's exponent range is far wider than a double's, so the clamping happens here. For
    // 2^-1000 · 2^-75 both 53-bit results are 2^-1075, which becomes 0 down and 2^-1074 up; 2^1023
    // · 2 becomes the largest double down and infinity up.
    return {mpfr_get_d(s.down, MPFR_RNDD), mpfr_get_d(s.up, MPFR_RNDU), false};
}

Rounded directed_binary(Binary op, double a, double b) {
    // Lives until the return value is built, so the conversions in finish also run in nearest
    // mode.
    const NearestRounding nearest;
    Scratch& s = scratch();
    mpfr_set_d(s.x, a, MPFR_RNDN);  // exact: every double fits in 53 bits
    mpfr_set_d(s.y, b, MPFR_RNDN);
    // The operation runs twice on unchanged operands, once per direction; nudging one nearest
    // result would widen the bounds even where the result is exact.
    op(s.down, s.x, s.y, MPFR_RNDD);
    op(s.up, s.x, s.y, MPFR_RNDU);
    return finish(s);
}

Rounded directed_unary(Unary op, double a) {
    const NearestRounding nearest;
    Scratch& s = scratch();
    mpfr_set_d(s.x, a, MPFR_RNDN);
    op(s.down, s.x, MPFR_RNDD);
    op(s.up, s.x, MPFR_RNDU);
    return finish(s);
}

// Compares the exact hi + lo with the exact op(a, b).
bool equals_exact(Binary op, double a, double b, double hi, double lo) {
    const NearestRounding nearest;
    Scratch& s = scratch();
    mpfr_set_d(s.x, a, MPFR_RNDN);
    mpfr_set_d(s.y, b, MPFR_RNDN);
    // Nothing is lost to rounding here: a sum of doubles spans about 2100 bit positions and a
    // product needs 106 bits, both below wide_bits.
    op(s.exact, s.x, s.y, MPFR_RNDN);
    // x and y are reused for hi and lo, which is possible only because the exact result is already
    // stored.
    mpfr_set_d(s.x, hi, MPFR_RNDN);
    mpfr_set_d(s.y, lo, MPFR_RNDN);
    mpfr_add(s.pair, s.x, s.y, MPFR_RNDN);
    // The comparison is false when either side is NaN and treats +0 and −0 as equal.
    return mpfr_equal_p(s.exact, s.pair) != 0;
}

}  // namespace

Rounded sum(double a, double b) { return directed_binary(mpfr_add, a, b); }
Rounded difference(double a, double b) { return directed_binary(mpfr_sub, a, b); }
Rounded product(double a, double b) { return directed_binary(mpfr_mul, a, b); }
Rounded quotient(double a, double b) { return directed_binary(mpfr_div, a, b); }
// Here x is in radians; sin_cos_cycles takes its phase in whole turns.
Rounded sin(double x) { return directed_unary(mpfr_sin, x); }
Rounded cos(double x) { return directed_unary(mpfr_cos, x); }
Rounded exp(double x) { return directed_unary(mpfr_exp, x); }

namespace {

// Per-thread values of the 200-bit evaluations.
constexpr mpfr_prec_t precise_bits = 200;

struct Precise {
    Precise() {
        mpfr_inits2(precise_bits, x, s, c, t, u, v, w, two_pi, static_cast<mpfr_ptr>(nullptr));
        mpfr_const_pi(two_pi, MPFR_RNDN);
        // Doubling changes only the exponent, so two_pi carries no error beyond the rounding of
        // pi.
        mpfr_mul_2ui(two_pi, two_pi, 1, MPFR_RNDN);
    }
    ~Precise() { mpfr_clears(x, s, c, t, u, v, w, two_pi, static_cast<mpfr_ptr>(nullptr)); }
    Precise(const Precise&) = delete;
    Precise& operator=(const Precise&) = delete;
    mpfr_t x, s, c, t, u, v, w, two_pi;
};

Precise& precise() {
    free_mpfr_caches_at_thread_end();
    thread_local Precise p;
    return p;
}

// Brackets the stored value, which already carries the nearest rounding of its evaluation. When
// that value is itself a double, both bounds are equal.
Rounded rounded(mpfr_srcptr value) { return {mpfr_get_d(value, MPFR_RNDD), mpfr_get_d(value, MPFR_RNDU), false}; }

// s = sin(2πx), c = cos(2πx); the reduction in cycles is exact.
void unit_value(Precise& p, double x) {
    mpfr_set_d(p.x, x, MPFR_RNDN);
    // The argument 1 is the number of units in a full turn, so no rounded 2π enters: x = 0.25
    // gives exactly s = 1 and c = 0.
    mpfr_sinu(p.s, p.x, 1, MPFR_RNDN);
    mpfr_cosu(p.c, p.x, 1, MPFR_RNDN);
}

}  // namespace

CycleSineCosine sin_cos_cycles(double x) {
    const NearestRounding nearest;
    Precise& p = precise();
    unit_value(p, x);
    return {rounded(p.s), rounded(p.c)};
}

bool unit_value_within(double x, double re, double im, double radius) {
    const NearestRounding nearest;
    Precise& p = precise();
    unit_value(p, x);
    // Compares squared distances, which avoids a square root; equality counts as inside. With x =
    // 0, centre (0.5, 0) and radius 0.5, both sides are 0.25 and the result is true.
    mpfr_sub_d(p.t, p.c, re, MPFR_RNDN);
    mpfr_sub_d(p.u, p.s, im, MPFR_RNDN);
    mpfr_sqr(p.t, p.t, MPFR_RNDN);
    mpfr_sqr(p.u, p.u, MPFR_RNDN);
    mpfr_add(p.t, p.t, p.u, MPFR_RNDN);
    mpfr_set_d(p.v, radius, MPFR_RNDN);
    mpfr_sqr(p.v, p.v, MPFR_RNDN);
    return mpfr_lessequal_p(p.t, p.v) != 0;
}

std::vector<std::array<Rounded, 25>> taylor_coefficients(const std::vector<std::vector<ComplexPoint>>& waveforms,
                                                         double x0) {
    const NearestRounding nearest;
    Precise& p = precise();
    // The lists may differ in length. The outer loop runs to the longest one, so each power of z
    // is computed once and serves all waveforms; shorter lists are skipped when they run out.
    std::size_t count = 0;
    for (const auto& w : waveforms) {
        count = w.size() > count ? w.size() : count;
    }
    // sums[j][n] and the power z^k = (zr, zi), raised by e^(2πi·x0) per harmonic.
    std::vector<std::array<mpfr_t, 25>> sums(waveforms.size());
    for (auto& row : sums) {
        for (mpfr_t& s : row) {
            mpfr_init2(s, precise_bits);
            // mpfr_init2 leaves the variable as NaN, which would spread through every addition.
            mpfr_set_zero(s, 1);
        }
    }
    mpfr_t zr, zi, re, im, factor, term;
    mpfr_inits2(precise_bits, zr, zi, re, im, factor, term, static_cast<mpfr_ptr>(nullptr));
    // Leaves e^(2πi·x0) in p.c and p.s. The loops below must not write to these two; they use p.t,
    // p.u, p.v and p.w as scratch.
    unit_value(p, x0);
    mpfr_set(zr, p.c, MPFR_RNDN);
    mpfr_set(zi, p.s, MPFR_RNDN);
    for (std::size_t i = 0; i < count; ++i) {
        if (i > 0) {  // z·e^(2πi·x0)
            // All four products are taken before zr or zi changes, since both new parts need both
            // old ones.
            mpfr_mul(p.t, zr, p.c, MPFR_RNDN);
            mpfr_mul(p.u, zi, p.s, MPFR_RNDN);
            mpfr_mul(p.v, zr, p.s, MPFR_RNDN);
            mpfr_mul(p.w, zi, p.c, MPFR_RNDN);
            mpfr_sub(zr, p.t, p.u, MPFR_RNDN);
            mpfr_add(zi, p.v, p.w, MPFR_RNDN);
        }
        for (std::size_t j = 0; j < waveforms.size(); ++j) {
            if (i >= waveforms[j].size()) {
                continue;
            }
            const ComplexPoint c = waveforms[j][i];
            // c·z, then 2·Re(c·z·(2πik)^n/n!) with i^n cycling through 1, i, −1, −i.
            mpfr_mul_d(p.t, zr, c.re, MPFR_RNDN);
            mpfr_mul_d(p.u, zi, c.im, MPFR_RNDN);
            mpfr_sub(re, p.t, p.u, MPFR_RNDN);
            mpfr_mul_d(p.t, zi, c.re, MPFR_RNDN);
            mpfr_mul_d(p.u, zr, c.im, MPFR_RNDN);
            mpfr_add(im, p.t, p.u, MPFR_RNDN);
            // At order n, factor holds 2·(2πk)^n/n! with k = i + 1, so it starts again at 2 for
            // every coefficient.
            mpfr_set_ui(factor, 2, MPFR_RNDN);
            for (std::size_t n = 0; n < 25; ++n) {
                switch (n % 4) {
                // With w = re + i·im, the real part of i^n·w is re, −im, −re, im for n mod 4 = 0,
                // 1, 2, 3.
                case 0: mpfr_mul(term, factor, re, MPFR_RNDN); break;
                case 1: mpfr_mul(term, factor, im, MPFR_RNDN); mpfr_neg(term, term, MPFR_RNDN); break;
                case 2: mpfr_mul(term, factor, re, MPFR_RNDN); mpfr_neg(term, term, MPFR_RNDN); break;
                default: mpfr_mul(term, factor, im, MPFR_RNDN); break;
                }
                mpfr_add(sums[j][n], sums[j][n], term, MPFR_RNDN);
                // Steps factor from order n to n + 1 by 2πk/(n + 1). For k = 2 it goes from 2 to
                // 8π, then to 16π².
                mpfr_mul(factor, factor, p.two_pi, MPFR_RNDN);
                mpfr_mul_ui(factor, factor, i + 1, MPFR_RNDN);
                mpfr_div_ui(factor, factor, n + 1, MPFR_RNDN);
            }
        }
    }
    std::vector<std::array<Rounded, 25>> out(waveforms.size());
    for (std::size_t j = 0; j < waveforms.size(); ++j) {
        for (std::size_t n = 0; n < 25; ++n) {
            out[j][n] = rounded(sums[j][n]);
            // The sums have no owner that frees them, so each is cleared once its bounds are
            // taken.
            mpfr_clear(sums[j][n]);
        }
    }
    mpfr_clears(zr, zi, re, im, factor, term, static_cast<mpfr_ptr>(nullptr));
    return out;
}

bool is_exact_product(double a, double b, double hi, double lo) { return equals_exact(mpfr_mul, a, b, hi, lo); }
bool is_exact_sum(double a, double b, double hi, double lo) { return equals_exact(mpfr_add, a, b, hi, lo); }

}  // namespace velmora::dsp::oracle

namespace velmora::dsp::oracle {

namespace {

constexpr mpfr_prec_t moment_bits = 256;
// Sizes the arrays of MomentRule, so no rule may have more nodes than this.
constexpr int max_nodes = 64;

// The n-point Gauss-Legendre rule on [0, 1] (n at most 64), by Newton's method on P_n from the
// usual cosine guesses; node i - 1 lies nearest 1, so the nodes decrease with i.
struct MomentRule {
    explicit MomentRule(int n) : moment_nodes(n) {
        mpfr_inits2(moment_bits, x, p0, p1, p2, d, t, u, v, w, acc, static_cast<mpfr_ptr>(nullptr));
        for (int i = 0; i < moment_nodes; ++i) {
            mpfr_init2(node[i], moment_bits);
            mpfr_init2(weight[i], moment_bits);
            mpfr_const_pi(x, MPFR_RNDN);
            // For n = 8 and i = 0 the guess is cos(0.75π/8.5), about 0.9618, against a root near
            // 0.9603. That is close enough for Newton's method to settle on the intended root.
            mpfr_mul_d(x, x, (i + 0.75) / (moment_nodes + 0.5), MPFR_RNDN);
            mpfr_cos(x, x, MPFR_RNDN);
            // Newton's method about doubles the correct bits per step, so twelve steps leave a
            // wide margin over the 256 bits kept.
            for (int it = 0; it < 12; ++it) {
                legendre();
                mpfr_div(t, p1, d, MPFR_RNDN);
                mpfr_sub(x, x, t, MPFR_RNDN);
            }
            // x moved after the last evaluation, so the derivative is taken again at the final
            // node before the weight uses it. This call also overwrites t, so it must come before
            // the weight's steps.
            legendre();
            // w = 2 / ((1 − x²)·P'(x)²) on [−1, 1]; halved for [0, 1], with t = (x + 1) / 2.
            mpfr_sqr(t, x, MPFR_RNDN);
            mpfr_ui_sub(t, 1, t, MPFR_RNDN);
            mpfr_sqr(u, d, MPFR_RNDN);
            mpfr_mul(t, t, u, MPFR_RNDN);
            mpfr_ui_div(weight[i], 1, t, MPFR_RNDN);
            mpfr_add_ui(node[i], x, 1, MPFR_RNDN);
            mpfr_div_2ui(node[i], node[i], 1, MPFR_RNDN);
        }
    }
    ~MomentRule() {
        for (int i = 0; i < moment_nodes; ++i) {
            mpfr_clears(node[i], weight[i], static_cast<mpfr_ptr>(nullptr));
        }
        mpfr_clears(x, p0, p1, p2, d, t, u, v, w, acc, static_cast<mpfr_ptr>(nullptr));
    }
    MomentRule(const MomentRule&) = delete;
    MomentRule& operator=(const MomentRule&) = delete;

    // p1 = P_n(x), d = P'_n(x).
    void legendre() {
        mpfr_set_ui(p0, 1, MPFR_RNDN);
        mpfr_set(p1, x, MPFR_RNDN);
        for (int k = 1; k < moment_nodes; ++k) {
            // Three-term recurrence: (k + 1)·P_(k+1) = (2k + 1)·x·P_k − k·P_(k−1). For k = 1 it
            // gives (3x² − 1)/2.
            mpfr_mul(p2, x, p1, MPFR_RNDN);
            mpfr_mul_ui(p2, p2, 2 * k + 1, MPFR_RNDN);
            mpfr_mul_ui(t, p0, k, MPFR_RNDN);
            mpfr_sub(p2, p2, t, MPFR_RNDN);
            mpfr_div_ui(p2, p2, k + 1, MPFR_RNDN);
            // The two swaps shift the window without copying digits: p0 becomes P_k, p1 becomes
            // P_(k+1), and p2 gets the old storage to overwrite.
            mpfr_swap(p0, p1);
            mpfr_swap(p1, p2);
        }
        // P'_n = n·(x·P_n − P_(n−1))/(x² − 1), with P_(n−1) left in p0 by the loop. The divisor is
        // non-zero because the nodes lie strictly between −1 and 1.
        mpfr_mul(d, x, p1, MPFR_RNDN);
        mpfr_sub(d, d, p0, MPFR_RNDN);
        mpfr_mul_ui(d, d, moment_nodes, MPFR_RNDN);
        mpfr_sqr(t, x, MPFR_RNDN);
        mpfr_sub_ui(t, t, 1, MPFR_RNDN);
        mpfr_div(d, d, t, MPFR_RNDN);
    }

    int moment_nodes;
    // Only the first moment_nodes entries are initialised, and the destructor clears just those.
    mpfr_t node[max_nodes], weight[max_nodes];
    // Scratch for the constructor, and again for affine_moments, which overwrites d, t, u, v, w
    // and acc.
    mpfr_t x, p0, p1, p2, d, t, u, v, w, acc;
};

// Built once per thread and node count.
MomentRule& moment_rule(int nodes) {
    free_mpfr_caches_at_thread_end();
    if (nodes == 8) {
        thread_local MomentRule r8(8);
        return r8;
    }
    if (nodes == 16) {
        thread_local MomentRule r16(16);
        return r16;
    }
    // Any count other than 8 or 16 gets the 64-point rule. Each rule is a separate thread-local,
    // so a thread pays only for the ones it asks for.
    thread_local MomentRule r64(max_nodes);
    return r64;
}

}  // namespace

std::array<Rounded, 8> affine_moments(const std::array<double, 8>& c, double u0, double u1, double v0, double v1,
                                      int nodes) {
    // Binomial coefficients C(7, k) of the degree-7 Bernstein basis.
    static constexpr unsigned long binomial[8] = {1, 7, 21, 35, 35, 21, 7, 1};
    const NearestRounding nearest;
    MomentRule& r = moment_rule(nodes);
    mpfr_t sums[8], vp[8], rp[8], du, dv;
    for (int k = 0; k < 8; ++k) {
        mpfr_inits2(moment_bits, sums[k], vp[k], rp[k], static_cast<mpfr_ptr>(nullptr));
        mpfr_set_zero(sums[k], 1);
    }
    mpfr_inits2(moment_bits, du, dv, static_cast<mpfr_ptr>(nullptr));
    mpfr_set_d(du, u1, MPFR_RNDN);
    // The difference is taken in MPFR because u1 − u0 in double arithmetic could round.
    mpfr_sub_d(du, du, u0, MPFR_RNDN);
    mpfr_set_d(dv, v1, MPFR_RNDN);
    mpfr_sub_d(dv, dv, v0, MPFR_RNDN);
    for (int i = 0; i < r.moment_nodes; ++i) {
        // u, v and 1 − v at the node; p(u) by Horner, times the weight.
        mpfr_mul(r.u, du, r.node[i], MPFR_RNDN);
        mpfr_add_d(r.u, r.u, u0, MPFR_RNDN);
        mpfr_mul(r.v, dv, r.node[i], MPFR_RNDN);
        mpfr_add_d(r.v, r.v, v0, MPFR_RNDN);
        mpfr_set_d(r.acc, c[7], MPFR_RNDN);
        for (int j = 6; j >= 0; --j) {
            mpfr_mul(r.acc, r.acc, r.u, MPFR_RNDN);
            mpfr_add_d(r.acc, r.acc, c[j], MPFR_RNDN);
        }
        mpfr_mul(r.w, r.acc, r.weight[i], MPFR_RNDN);
        // vp[n] and rp[n] become v^n and (1 − v)^n, so each basis function below needs just one
        // product of two table entries.
        mpfr_set_ui(vp[0], 1, MPFR_RNDN);
        mpfr_set_ui(rp[0], 1, MPFR_RNDN);
        mpfr_ui_sub(r.t, 1, r.v, MPFR_RNDN);
        for (int n = 1; n < 8; ++n) {
            mpfr_mul(vp[n], vp[n - 1], r.v, MPFR_RNDN);
            mpfr_mul(rp[n], rp[n - 1], r.t, MPFR_RNDN);
        }
        for (int k = 0; k < 8; ++k) {
            // Adds C(7, k)·v^k·(1 − v)^(7−k)·p(u)·weight; for k = 2 the basis function is 21·v²·(1
            // − v)^5.
            mpfr_mul(r.d, vp[k], rp[7 - k], MPFR_RNDN);
            mpfr_mul_ui(r.d, r.d, binomial[k], MPFR_RNDN);
            mpfr_mul(r.d, r.d, r.w, MPFR_RNDN);
            mpfr_add(sums[k], sums[k], r.d, MPFR_RNDN);
        }
    }
    std::array<Rounded, 8> out;
    for (int k = 0; k < 8; ++k) {
        // The factor v1 − v0 is common to all nodes, so it is applied once at the end. A path with
        // v0 = v1 gives zero moments.
        mpfr_mul(sums[k], sums[k], dv, MPFR_RNDN);
        out[k] = rounded(sums[k]);
        mpfr_clears(sums[k], vp[k], rp[k], static_cast<mpfr_ptr>(nullptr));
    }
    mpfr_clears(du, dv, static_cast<mpfr_ptr>(nullptr));
    return out;
}

std::vector<RuleEntry> gauss_legendre(int nodes) {
    const NearestRounding nearest;
    MomentRule& r = moment_rule(nodes);
    std::vector<RuleEntry> out;
    // The rule stores its nodes in decreasing order; walking it backwards returns them increasing.
    for (int i = r.moment_nodes - 1; i >= 0; --i) {
        out.push_back({rounded(r.node[i]), rounded(r.weight[i])});
    }
    return out;
}

Rounded polynomial_integral(const std::vector<double>& c, double a, double b) {
    const NearestRounding nearest;
    mpfr_t sum, pa, pb, term;
    mpfr_inits2(moment_bits, sum, pa, pb, term, static_cast<mpfr_ptr>(nullptr));
    mpfr_set_zero(sum, 1);
    // Σ c_j·(b^(j+1) − a^(j+1))/(j + 1), all at 256 bits.
    mpfr_set_d(pa, a, MPFR_RNDN);
    mpfr_set_d(pb, b, MPFR_RNDN);
    for (std::size_t j = 0; j < c.size(); ++j) {
        // On entry to step j, pa and pb hold a^(j+1) and b^(j+1). For c = {0, 2} from 1 to 3, step
        // 0 adds 0 and step 1 adds (9 − 1)·2/2 = 8. An empty c gives 0.
        mpfr_sub(term, pb, pa, MPFR_RNDN);
        mpfr_mul_d(term, term, c[j], MPFR_RNDN);
        mpfr_div_ui(term, term, j + 1, MPFR_RNDN);
        mpfr_add(sum, sum, term, MPFR_RNDN);
        mpfr_mul_d(pa, pa, a, MPFR_RNDN);
        mpfr_mul_d(pb, pb, b, MPFR_RNDN);
    }
    const Rounded out = rounded(sum);
    mpfr_clears(sum, pa, pb, term, static_cast<mpfr_ptr>(nullptr));
    return out;
}

}  // namespace velmora::dsp::oracle
