#pragma once

#include <array>
#include <cstddef>
#include <optional>

#include "velmora/dsp/enclosure.hpp"

namespace velmora::dsp {

// One node of the sixteen-point Gauss-Legendre rule mapped onto [a, b], with its weight.
struct Gauss16Point {
    Enclosure node;
    Enclosure weight;
};

namespace gauss16 {

// Entry i is the pair of adjacent doubles around the exact node (1 + ξ_i)/2 on [0, 1] (ξ_i the
// i-th root of P16, increasing) and around its exact weight; the weights sum to 1.
const std::array<Enclosure, 16>& nodes();
const std::array<Enclosure, 16>& weights();

// Node a + (b − a)·x_index inside [a, b] and weight (b − a)·w_index inside [0, 1]. Absent unless
// a and b are finite, 0 <= a < b <= 1 and index <= 15, or when a bound is not finite.
std::optional<Gauss16Point> rule(unsigned index, double a, double b);

// Entry k encloses C(7, k)·x^k·(1 − x)^(7 − k) for every x in [a, b], within [0, 1]. Absent unless
// a and b are finite with a >= 0 and b <= 1, or when a bound is not finite.
std::optional<std::array<Enclosure, 8>> bernstein_basis(double a, double b);

}  // namespace gauss16

}  // namespace velmora::dsp
