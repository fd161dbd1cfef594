#include "support/mpfr_oracle.hpp"

#include <mpfr.h>

#include <cfenv>

namespace velmora::dsp::oracle {

namespace {

// Directed results go straight to 53 bits; hi + lo checks need the exact value: a product of
// two doubles needs 106 bits, a sum up to the span of the exponent range, 2^1023 to 2^-1074.
constexpr mpfr_prec_t wide_bits = 2200;

// Per-thread scratch values, so the oracle can run on several threads.
struct Scratch {
    Scratch() {
        mpfr_inits2(53, x, y, down, up, static_cast<mpfr_ptr>(nullptr));
        mpfr_inits2(wide_bits, exact, pair, static_cast<mpfr_ptr>(nullptr));
    }
    ~Scratch() { mpfr_clears(x, y, down, up, exact, pair, static_cast<mpfr_ptr>(nullptr)); }
    Scratch(const Scratch&) = delete;
    Scratch& operator=(const Scratch&) = delete;
    mpfr_t x, y, down, up;  // operands and the two directed results, 53 bits
    mpfr_t exact, pair;     // exact values for the error-free transformation checks
};

// MPFR may use the processor's arithmetic inside; it runs in the default rounding mode whatever
// the caller set, and the caller's mode comes back afterwards.
class NearestRounding {
public:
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
    thread_local Scratch s;
    return s;
}

using Binary = int (*)(mpfr_ptr, mpfr_srcptr, mpfr_srcptr, mpfr_rnd_t);
using Unary = int (*)(mpfr_ptr, mpfr_srcptr, mpfr_rnd_t);

// The exact result rounded to 53 bits each way, then to the double format (subnormals,
// overflow) in the same direction: two roundings in one direction are one.
Rounded finish(Scratch& s) {
    if (mpfr_nan_p(s.down)) {
        return {__builtin_nan(""), __builtin_nan(""), true};
    }
    return {mpfr_get_d(s.down, MPFR_RNDD), mpfr_get_d(s.up, MPFR_RNDU), false};
}

Rounded directed_binary(Binary op, double a, double b) {
    const NearestRounding nearest;
    Scratch& s = scratch();
    mpfr_set_d(s.x, a, MPFR_RNDN);  // exact: every double fits in 53 bits
    mpfr_set_d(s.y, b, MPFR_RNDN);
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
    op(s.exact, s.x, s.y, MPFR_RNDN);
    mpfr_set_d(s.x, hi, MPFR_RNDN);
    mpfr_set_d(s.y, lo, MPFR_RNDN);
    mpfr_add(s.pair, s.x, s.y, MPFR_RNDN);
    return mpfr_equal_p(s.exact, s.pair) != 0;
}

}  // namespace

Rounded sum(double a, double b) { return directed_binary(mpfr_add, a, b); }
Rounded difference(double a, double b) { return directed_binary(mpfr_sub, a, b); }
Rounded product(double a, double b) { return directed_binary(mpfr_mul, a, b); }
Rounded quotient(double a, double b) { return directed_binary(mpfr_div, a, b); }
Rounded sin(double x) { return directed_unary(mpfr_sin, x); }
Rounded cos(double x) { return directed_unary(mpfr_cos, x); }
Rounded exp(double x) { return directed_unary(mpfr_exp, x); }

bool is_exact_product(double a, double b, double hi, double lo) { return equals_exact(mpfr_mul, a, b, hi, lo); }
bool is_exact_sum(double a, double b, double hi, double lo) { return equals_exact(mpfr_add, a, b, hi, lo); }

}  // namespace velmora::dsp::oracle
