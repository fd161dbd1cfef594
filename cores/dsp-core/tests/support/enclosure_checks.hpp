#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "support/mpfr_oracle.hpp"
#include "support/parallel_cases.hpp"
#include "velmora/dsp/enclosure.hpp"

namespace velmora::dsp::checks {

enum class Op : std::uint8_t { Add, Sub, Mul, Div, Scale, MulUnlessZero, AddUnlessZero, Clamp, StepUp, StepDown };

const char* op_name(Op op);

// One row of the exact-bit edge list: `b` is the second operand (for Scale its lower bound is the
// factor, for Clamp its bounds are the limits; steps use only `a.lower`).
struct EdgeCase {
    const char* what;
    Op op;
    Enclosure a;
    Enclosure b;
    Enclosure expected;
};

const std::vector<EdgeCase>& exact_bit_cases();

// Runs the operation on run-time data, so nothing is folded at compile time.
Enclosure apply(Op op, Enclosure a, Enclosure b);

bool same_bits(Enclosure x, Enclosure y);
std::string describe(Enclosure e);  // bounds in hexadecimal float form

struct PropertyReport {
    std::uint64_t checked = 0;
    std::uint64_t whole_lines = 0;  // results that were the whole line, as expected
    std::uint64_t failures = 0;
    std::vector<std::string> first_failures;  // at most a few
};

// `count` random operand pairs (subnormals, ±0, huge, inf and NaN among them) for the operation:
// for valid operands the result holds the exact result rounded outward by MPFR and is at most
// one step wider on each side; it is the whole line exactly when the exact result is undefined
// or the divisor holds zero. Invalid operands give an ordered result or the whole line.
PropertyReport check_random_pairs(Op op, std::uint64_t count, std::uint64_t seed);

// Random operands of every kind (invalid ones too) through the register form of add, sub, mul or
// div and through `interval::portable`: the number of results whose bits differ.
std::uint64_t portable_mismatches(Op op, std::uint64_t count, std::uint64_t seed);

// Records a failure in `r` for each moment that does not hold its exact value; `where` names the case.
void check_moments(CaseReport& r, const std::array<Enclosure, 8>& moments, const std::array<oracle::Rounded, 8>& exact,
                   const std::string& where);

}  // namespace velmora::dsp::checks
