#include "support/enclosure_checks.hpp"

#include <bit>
#include <cmath>
#include <cstdio>
#include <limits>

#include "support/mpfr_oracle.hpp"

namespace velmora::dsp::checks {

namespace {

constexpr double inf = std::numeric_limits<double>::infinity();
constexpr double tiny = std::numeric_limits<double>::denorm_min();
constexpr double biggest = std::numeric_limits<double>::max();
const double nan = std::numeric_limits<double>::quiet_NaN();

Enclosure line() { return interval::whole_line(); }

}  // namespace

const char* op_name(Op op) {
    switch (op) {
    case Op::Add: return "add";
    case Op::Sub: return "sub";
    case Op::Mul: return "mul";
    case Op::Div: return "div";
    case Op::Scale: return "scale";
    case Op::MulUnlessZero: return "mul_unless_zero";
    case Op::AddUnlessZero: return "add_unless_zero";
    case Op::Clamp: return "clamp";
    case Op::StepUp: return "step_up";
    case Op::StepDown: return "step_down";
    }
    return "?";
}

Enclosure apply(Op op, Enclosure a, Enclosure b) {
    switch (op) {
    case Op::Add: return interval::add(a, b);
    case Op::Sub: return interval::sub(a, b);
    case Op::Mul: return interval::mul(a, b);
    case Op::Div: return interval::div(a, b);
    case Op::Scale: return interval::scale(a, b.lower);
    case Op::MulUnlessZero: return interval::mul_unless_zero(a, b);
    case Op::AddUnlessZero: return interval::add_unless_zero(a, b);
    case Op::Clamp: return interval::clamp(a, b.lower, b.upper);
    case Op::StepUp: return {interval::step_up(a.lower), interval::step_up(a.lower)};
    case Op::StepDown: return {interval::step_down(a.lower), interval::step_down(a.lower)};
    }
    return line();
}

const std::vector<EdgeCase>& exact_bit_cases() {
    using interval::step_down;
    using interval::step_up;
    // Every raw operation here is exact, so the bits do not depend on the rounding mode.
    static const std::vector<EdgeCase> cases = {
        {"exact sums are widened too", Op::Add, {1, 1}, {2, 2}, {2.9999999999999996, 3.0000000000000004}},
        {"zero plus zero", Op::Add, {0, 0}, {0, 0}, {-tiny, tiny}},
        {"negative zeros count as zero", Op::Add, {-0.0, -0.0}, {0, -0.0}, {-tiny, tiny}},
        {"zero plus zero, zero-aware", Op::AddUnlessZero, {0, 0}, {0, 0}, {0, 0}},
        {"zero-aware sum returns the other operand", Op::AddUnlessZero, {-0.0, 0}, {1, 2}, {1, 2}},
        {"zero-aware sum, zero on the right", Op::AddUnlessZero, {1, 2}, {0, 0}, {1, 2}},
        {"zero-aware sum of non-zero operands widens", Op::AddUnlessZero, {1, 1}, {2, 2}, {2.9999999999999996, 3.0000000000000004}},
        {"difference of equal intervals", Op::Sub, {1, 2}, {1, 2}, {step_down(-1.0), step_up(1.0)}},
        {"sum with a NaN bound", Op::Add, {nan, 1}, {0, 1}, line()},
        {"sum with a NaN upper bound", Op::Add, {0, 1}, {0, nan}, line()},
        {"inverted raw sum", Op::Add, {3, 1}, {0, 0}, line()},
        {"inverted raw difference", Op::Sub, {0, 0}, {1, -1}, line()},
        {"inf minus inf in a sum", Op::Add, {-inf, inf}, {inf, inf}, line()},
        {"zero times an infinite bound", Op::Mul, {0, 0}, {1, inf}, line()},
        {"zero times an infinite bound, zero-aware", Op::MulUnlessZero, {0, 0}, {1, inf}, {0, 0}},
        {"zero-aware product with zero on the right", Op::MulUnlessZero, {-inf, inf}, {-0.0, 0}, {0, 0}},
        {"product of mixed signs", Op::Mul, {-2, 3}, {-5, 4}, {step_down(-15.0), step_up(12.0)}},
        {"product of infinite bounds", Op::Mul, {1, 2}, {3, inf}, {step_down(3.0), inf}},
        {"divisor [0, 1]", Op::Div, {1, 2}, {0, 1}, line()},
        {"divisor [-1, -0.0]", Op::Div, {1, 2}, {-1, -0.0}, line()},
        {"divisor [-1, 1]", Op::Div, {1, 2}, {-1, 1}, line()},
        {"divisor [0, 0]", Op::Div, {1, 2}, {0, 0}, line()},
        {"divisor with a NaN bound", Op::Div, {1, 2}, {1, nan}, line()},
        {"quotient [1, 2] / [2, 4]", Op::Div, {1, 2}, {2, 4}, {step_down(0.25), step_up(1.0)}},
        {"negative divisor", Op::Div, {1, 2}, {-4, -2}, {step_down(-1.0), step_up(-0.25)}},
        {"inf over inf", Op::Div, {1, inf}, {2, inf}, line()},
        {"whole line scaled by zero", Op::Scale, line(), {0, 0}, {0, 0}},
        {"whole line scaled by minus zero", Op::Scale, line(), {-0.0, -0.0}, {0, 0}},
        {"zero scaled by infinity", Op::Scale, {0, 0}, {inf, inf}, {0, 0}},
        {"[1, 2] scaled by -1", Op::Scale, {1, 2}, {-1, -1}, {step_down(-2.0), step_up(-1.0)}},
        {"scaled by NaN", Op::Scale, {1, 2}, {nan, nan}, line()},
        {"a bound of zero scaled away from zero", Op::Scale, {0, inf}, {2, 2}, {-tiny, inf}},
        {"clamp lifts a low bound", Op::Clamp, {-5, 0.5}, {0, 1}, {0, 0.5}},
        {"clamp above the range", Op::Clamp, {2, 3}, {0, 1}, {1, 1}},
        {"clamp with low above high", Op::Clamp, {0.5, 0.5}, {1, 0}, line()},
        {"clamp with a NaN limit", Op::Clamp, {0.5, 0.5}, {nan, 1}, line()},
        {"clamp of a NaN bound", Op::Clamp, {nan, 0.5}, {0, 1}, line()},
        {"clamp of the whole line", Op::Clamp, line(), {-1, 1}, {-1, 1}},
        {"upper bound -inf steps to the most negative double", Op::Add, {-inf, -inf}, {0, 0}, {-inf, -biggest}},
        {"lower bound +inf steps to the largest double", Op::Add, {inf, inf}, {0, 0}, {biggest, inf}},
        {"subnormal sum", Op::Add, {tiny, tiny}, {tiny, tiny}, {tiny, 3 * tiny}},
        {"step up of -tiny is -0", Op::StepUp, {-tiny, 0}, {}, {-0.0, -0.0}},
        {"step down of tiny is +0", Op::StepDown, {tiny, 0}, {}, {0.0, 0.0}},
        {"step down of the smallest normal", Op::StepDown, {std::numeric_limits<double>::min(), 0}, {},
         {std::bit_cast<double>(std::uint64_t{0x000fffffffffffff}), std::bit_cast<double>(std::uint64_t{0x000fffffffffffff})}},
        {"step up of -1", Op::StepUp, {-1, 0}, {}, {-0x1.fffffffffffffp-1, -0x1.fffffffffffffp-1}},
    };
    return cases;
}

bool same_bits(Enclosure x, Enclosure y) {
    return std::bit_cast<std::uint64_t>(x.lower) == std::bit_cast<std::uint64_t>(y.lower) &&
           std::bit_cast<std::uint64_t>(x.upper) == std::bit_cast<std::uint64_t>(y.upper);
}

std::string describe(Enclosure e) {
    char text[96];
    std::snprintf(text, sizeof text, "[%a, %a]", e.lower, e.upper);
    return text;
}

namespace {

// splitmix64: quick and good enough to spread operands over every class.
struct Random {
    std::uint64_t state;
    std::uint64_t next() {
        std::uint64_t z = (state += 0x9e3779b97f4a7c15ull);
        z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ull;
        z = (z ^ (z >> 27)) * 0x94d049bb133111ebull;
        return z ^ (z >> 31);
    }
    unsigned below(unsigned n) { return static_cast<unsigned>(next() % n); }
};

double random_double(Random& r) {
    static const double specials[] = {0.0, -0.0, inf, -inf, nan, biggest, -biggest, tiny, -tiny,
                                      std::numeric_limits<double>::min(), -std::numeric_limits<double>::min(),
                                      1.0, -1.0, 0.5, 3.0};
    const std::uint64_t bits = r.next();
    const std::uint64_t sign = bits & 0x8000000000000000ull;
    const std::uint64_t mantissa = bits & 0x000fffffffffffffull;
    switch (r.below(10)) {
    case 0:
        return specials[r.below(sizeof specials / sizeof specials[0])];
    case 1:  // subnormal
        return std::bit_cast<double>(sign | (mantissa | 1));
    case 2: {  // huge: the top 16 binades
        const std::uint64_t exponent = 0x7feull - r.below(16);
        return std::bit_cast<double>(sign | (exponent << 52) | mantissa);
    }
    case 3:  // any pattern, NaN and inf included
        return std::bit_cast<double>(bits);
    case 4: {  // just above the subnormals, where products underflow
        const std::uint64_t exponent = 1 + r.below(40);
        return std::bit_cast<double>(sign | (exponent << 52) | mantissa);
    }
    default: {  // ordinary magnitudes, sometimes short mantissas so results are exact
        const std::uint64_t exponent = 1023 - 30 + r.below(61);
        const std::uint64_t m = r.below(4) == 0 ? mantissa & 0x000ff00000000000ull : mantissa;
        return std::bit_cast<double>(sign | (exponent << 52) | m);
    }
    }
}

Enclosure random_enclosure(Random& r) {
    const unsigned shape = r.below(20);
    if (shape == 0) {
        return {0.0, 0.0};
    }
    const double x = random_double(r);
    if (shape == 1) {
        return {x, x};
    }
    const double y = random_double(r);
    if (shape == 2) {
        return {x, y};  // possibly inverted
    }
    return y < x ? Enclosure{y, x} : Enclosure{x, y};
}

bool is_valid(Enclosure e) { return !std::isnan(e.lower) && !std::isnan(e.upper) && e.lower <= e.upper; }

// The exact result rounded outward, or the whole line where the operation must give it.
struct Expected {
    bool whole_line = false;
    bool exact_copy = false;  // the zero-aware forms: these bits exactly
    Enclosure value;
};

Expected hull(std::initializer_list<oracle::Rounded> candidates) {
    Expected e;
    e.value = {inf, -inf};
    for (const oracle::Rounded& c : candidates) {
        if (c.nan) {
            return {true, false, {}};
        }
        e.value.lower = std::fmin(e.value.lower, c.down);
        e.value.upper = std::fmax(e.value.upper, c.up);
    }
    return e;
}

// A sum or difference: the lower result rounded down, the upper one rounded up.
Expected bounds(oracle::Rounded lo, oracle::Rounded hi) {
    if (lo.nan || hi.nan) {
        return {true, false, {}};
    }
    return {false, false, {lo.down, hi.up}};
}

Expected expected_for(Op op, Enclosure a, Enclosure b) {
    using oracle::product;
    switch (op) {
    case Op::AddUnlessZero:
        if (interval::is_exact_zero(a)) {
            return {false, true, b};
        }
        if (interval::is_exact_zero(b)) {
            return {false, true, a};
        }
        [[fallthrough]];
    case Op::Add:
        return bounds(oracle::sum(a.lower, b.lower), oracle::sum(a.upper, b.upper));
    case Op::Sub:
        return bounds(oracle::difference(a.lower, b.upper), oracle::difference(a.upper, b.lower));
    case Op::MulUnlessZero:
        if (interval::is_exact_zero(a) || interval::is_exact_zero(b)) {
            return {false, true, {0.0, 0.0}};
        }
        [[fallthrough]];
    case Op::Mul:
        return hull({product(a.lower, b.lower), product(a.lower, b.upper), product(a.upper, b.lower),
                     product(a.upper, b.upper)});
    case Op::Div:
        if (b.lower <= 0.0 && b.upper >= 0.0) {
            return {true, false, {}};
        }
        return hull({oracle::quotient(a.lower, b.lower), oracle::quotient(a.upper, b.lower),
                     oracle::quotient(a.lower, b.upper), oracle::quotient(a.upper, b.upper)});
    case Op::Scale:
        if (interval::is_exact_zero(a) || b.lower == 0.0) {
            return {false, true, {0.0, 0.0}};
        }
        return hull({product(a.lower, b.lower), product(a.upper, b.lower)});
    case Op::Clamp:
    case Op::StepUp:
    case Op::StepDown:
        break;
    }
    return {true, false, {}};
}

bool is_whole_line(Enclosure e) { return same_bits(e, interval::whole_line()); }

}  // namespace

PropertyReport check_random_pairs(Op op, std::uint64_t count, std::uint64_t seed) {
    PropertyReport report;
    Random r{seed * 0x2545f4914f6cdd1dull + static_cast<std::uint64_t>(op)};
    const auto fail = [&](Enclosure a, Enclosure b, Enclosure got, const char* why) {
        ++report.failures;
        if (report.first_failures.size() < 5) {
            report.first_failures.push_back(std::string(op_name(op)) + " " + describe(a) + " " + describe(b) +
                                            " -> " + describe(got) + ": " + why);
        }
    };
    for (std::uint64_t i = 0; i < count; ++i) {
        const Enclosure a = random_enclosure(r);
        Enclosure b = random_enclosure(r);
        if (op == Op::Scale) {
            b = {b.lower, b.lower};
        }
        const Enclosure got = apply(op, a, b);
        ++report.checked;
        const bool valid = is_valid(a) && is_valid(b);
        const Expected want = valid || op == Op::AddUnlessZero || op == Op::MulUnlessZero || op == Op::Scale
                                  ? expected_for(op, a, b)
                                  : Expected{};
        if (want.exact_copy) {
            if (!same_bits(got, want.value)) {
                fail(a, b, got, "not the exact zero-aware result");
            }
            continue;
        }
        if (!valid) {
            // Nothing is promised but an ordered result or the whole line.
            if (!is_whole_line(got) && !(got.lower <= got.upper)) {
                fail(a, b, got, "invalid operands gave an unordered result");
            }
            continue;
        }
        if (want.whole_line) {
            if (!is_whole_line(got)) {
                fail(a, b, got, "expected the whole line");
            }
            ++report.whole_lines;
            continue;
        }
        const Enclosure tight = want.value;
        if (!(got.lower <= tight.lower && got.upper >= tight.upper)) {
            fail(a, b, got, ("does not contain " + describe(tight)).c_str());
        } else if (!(got.lower >= interval::step_down(tight.lower) && got.upper <= interval::step_up(tight.upper))) {
            fail(a, b, got, ("more than one step wider than " + describe(tight)).c_str());
        }
    }
    return report;
}

std::uint64_t portable_mismatches(Op op, std::uint64_t count, std::uint64_t seed) {
    Random r{seed};
    std::uint64_t mismatches = 0;
    for (std::uint64_t i = 0; i < count; ++i) {
        const Enclosure a = random_enclosure(r);
        const Enclosure b = random_enclosure(r);
        Enclosure reference = line();
        switch (op) {
        case Op::Add: reference = interval::portable::add(a, b); break;
        case Op::Sub: reference = interval::portable::sub(a, b); break;
        case Op::Mul: reference = interval::portable::mul(a, b); break;
        case Op::Div: reference = interval::portable::div(a, b); break;
        default: return count;
        }
        mismatches += same_bits(apply(op, a, b), reference) ? 0 : 1;
    }
    return mismatches;
}

void check_moments(CaseReport& r, const std::array<Enclosure, 8>& moments, const std::array<oracle::Rounded, 8>& exact,
                   const std::string& where) {
    for (std::size_t k = 0; k < 8; ++k) {
        if (!(moments[k].lower <= exact[k].down && exact[k].up <= moments[k].upper)) {
            r.fail(where + " k " + std::to_string(k) + ": " + describe(moments[k]));
        }
    }
}

}  // namespace velmora::dsp::checks
