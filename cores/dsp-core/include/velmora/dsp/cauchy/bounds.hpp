#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

#include "velmora/dsp/cauchy/phase_plan.hpp"
#include "velmora/dsp/cauchy/power_table.hpp"
#include "velmora/dsp/enclosure.hpp"

namespace velmora::dsp {

// The optional caches of one bound and its order. The plan must be built from the coefficient
// list the bound is given, and the plan key must be the bound's harmonic bound d.
struct CauchyRequest {
    PhasePlan* plan = nullptr;
    std::uint64_t plan_key = 0;
    std::uint64_t order = 24;  // u: the first dropped power, 1 … 64
    CauchyPowerTable* power_table = nullptr;
};

namespace cauchy {

inline constexpr std::size_t max_rows = 3;

// n_{r,k} = |α_{r,k}|, 0 above a row's length and for the rows after the last.
using FactorMagnitudes = std::array<Magnitudes, max_rows>;

// A factor row: the coefficients α_{r,0}, α_{r,1}, … of one amplitude polynomial.
using FactorRow = std::span<const Enclosure>;

// Upper bound of Σ_{n≥u} |g_n| e^n for g(t) = Π_r A_r(t) · f(Φ(t)), where Φ has the given
// coefficients (1 … 20, φ_0 first), each A_r is one factor row (1 … 3 rows of 1 … 20) and the
// waveform satisfies |f(w)| <= c·exp(2π·d·|Im w|). Absent when an argument is out of range or
// nothing can be proven; never allocates. Same bits with or without plan and table.
std::optional<double> tail_bound(std::span<const Enclosure> coefficients, std::span<const FactorRow> rows,
                                 double c, std::uint64_t d, double e, const CauchyRequest& request);

std::optional<double> tail_bound_plain(std::span<const Enclosure> coefficients, std::span<const FactorRow> rows,
                                       double c, std::uint64_t d, double e, std::uint64_t order);

std::optional<double> tail_bound_with_table(std::span<const Enclosure> coefficients,
                                            std::span<const FactorRow> rows, double c, std::uint64_t d, double e,
                                            std::uint64_t order, CauchyPowerTable& table);

// On the plan's own coefficient list, with the plan keyed by d.
std::optional<double> tail_bound_with_plan(PhasePlan& plan, std::span<const FactorRow> rows, double c,
                                           std::uint64_t d, double e, std::uint64_t order,
                                           CauchyPowerTable* table = nullptr);

// The bound at one radius ρ from the prepared magnitudes: k2pi_d is the enclosure of 2π·d for the
// d the request's plan key names and row_count is 1 … 3. Absent when e >= ρ, for another row count, the exponential bound fails, q = e/ρ is not
// clearly below 1 or the result is not finite.
std::optional<double> tail_bound_at_radius(const Magnitudes& m, const FactorMagnitudes& n, std::size_t row_count,
                                           double c, Enclosure k2pi_d, double e, double rho,
                                           const CauchyRequest& request);

FactorMagnitudes factor_magnitudes(std::span<const FactorRow> rows);

// Enclosure of R(ρ) = Σ_{k=0}^{19} n_k ρ^k by the outward-rounded Horner scheme, zero-aware.
Enclosure factor_majorant(const Magnitudes& row, double rho);

}  // namespace cauchy

}  // namespace velmora::dsp
