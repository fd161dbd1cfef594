#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>

#include "velmora/dsp/cauchy/power_table.hpp"
#include "velmora/dsp/enclosure.hpp"

// A bound on what a 24-term truncation drops from f(u) = G(H(u))·I_1(u)···I_n(u) over |u| <= a:
// G one cell's waveform polynomial re-expanded about its evaluation point, H a series without a
// constant term, I_j one to three weight series. Zero-aware outward arithmetic; no allocation.
namespace velmora::dsp {

using CellPolynomial = std::array<double, 8>;    // p_0..p_7 in the cell coordinate x in [0, 1]
using ShiftedCell = std::array<Enclosure, 8>;    // G(y) = p(α + y)
using Series20 = std::array<Enclosure, 20>;      // coefficients of u^0..u^19
// The caller's reusable cache of (a / 2^k)^24, keyed by a.
using TailPowerCache = CauchyPowerTable;

struct CellTaylorBound {
    std::uint64_t present = 0;
    double bound = 0.0;
    std::uint32_t radius_evaluations = 0;  // 0..5
    friend bool operator==(const CellTaylorBound&, const CellTaylorBound&) = default;
};

namespace cell_taylor {

// Nothing unless p and α = [a, b] are finite with a >= 0 and b <= 1, and the result is finite.
std::optional<ShiftedCell> shift_cell_polynomial(const CellPolynomial& p, Enclosure alpha) noexcept;

// The first radius the scan tries: 1 below a = 1, else the smallest power of two above a;
// nothing from 2^30 on.
std::optional<double> start_radius(double a) noexcept;

CellTaylorBound tail_bound(const ShiftedCell& g, const Series20& h, std::span<const Series20> weights, double a,
                           TailPowerCache* cache = nullptr) noexcept;

// The rigorous bound at one radius ρ > a from the coefficient magnitudes.
std::optional<double> tail_bound_at_radius(const std::array<double, 8>& g, const std::array<double, 20>& h,
                                           std::span<const std::array<double, 20>> weights, double a, double rho,
                                           TailPowerCache* cache) noexcept;

// x^24 by 24 outward products from [1, 1]; [0, 0] stays exact.
Enclosure interval_power24(Enclosure x) noexcept;

}  // namespace cell_taylor

}  // namespace velmora::dsp
