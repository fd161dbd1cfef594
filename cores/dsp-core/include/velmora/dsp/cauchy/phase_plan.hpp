#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

#include "velmora/dsp/enclosure.hpp"

namespace velmora::dsp {

namespace cauchy {

inline constexpr std::size_t max_terms = 20;  // coefficients of a phase or factor polynomial

// m_k = |φ_k| for k below the list's count, 0 above.
using Magnitudes = std::array<double, max_terms>;

// The phase-dependent pieces of the Cauchy majorant. The radius is a plain double here: every
// caller passes a power of two.
Magnitudes coefficient_magnitudes(std::span<const Enclosure> coefficients);

// Enclosure of P(ρ) = Σ_{k=1}^{19} m_k ρ^k; m_0 is not used.
Enclosure phase_majorant(const Magnitudes& m, double rho);

// Σ_{k=1}^{19} k m_k ρ^k in round-to-nearest: it only steers the radius search.
double phase_log_derivative(const Magnitudes& m, double rho);

// A proven upper bound of e^x for 0 <= x <= 1024 (outward-stepped Taylor series after halving x
// to at most 1/16, then squaring back); absent for NaN, infinite, negative or larger x and when
// the squaring overflows.
std::optional<double> exp_upper(double x);

// Upper bound of exp(K·P) with K the enclosure of 2π·d.
std::optional<double> phase_exp_bound(Enclosure k, Enclosure p);

}  // namespace cauchy

// One cached radius of a phase plan.
struct RadiusSlot {
    static constexpr std::uint64_t exp_absent = 0;
    static constexpr std::uint64_t exp_present = 1;
    static constexpr std::uint64_t majorant_only = 2;
    static constexpr std::uint64_t empty = 3;

    std::uint64_t state = empty;
    double exp_bound = 0.0;    // meaningful in state exp_present
    std::uint64_t exp_key = 0;  // the harmonic bound d of the stored outcome (states 0 and 1)
    double radius = 0.0;       // compared by bit pattern
    double majorant_lower = 0.0;
    double majorant_upper = 0.0;
};

// Cache of the phase quantities of one phase polynomial across the many bounds taken along its
// trajectory; every value read from it has the bits computed without it. It borrows the
// coefficient list, which its owner keeps beside it, unchanged, for the plan's whole life.
// A single-thread cache: one render worker owns it and nothing shares it. No heap storage.
class PhasePlan {
public:
    static constexpr std::size_t slot_count = 5;
    static constexpr std::size_t log_value_count = 31;  // radii 2^0 … 2^30

    explicit PhasePlan(std::span<const Enclosure> coefficients)
        : coefficients_(coefficients), count_(coefficients.size()) {}

    std::span<const Enclosure> coefficients() const { return coefficients_; }

    // True for the very list the plan was built for, with the length it had then.
    bool built_for(std::span<const Enclosure> coefficients) const {
        return coefficients.data() == coefficients_.data() && coefficients.size() == count_;
    }

    // The list's magnitudes, computed at the first call.
    const cauchy::Magnitudes& magnitudes();

    // As the free functions, through the caches. `m` is the plan's own magnitudes.
    Enclosure phase_majorant(double rho, const cauchy::Magnitudes& m);
    std::optional<double> exp_bound(double rho, std::uint64_t d, Enclosure k, Enclosure p);
    double log_derivative(double rho, const cauchy::Magnitudes& m);

    const RadiusSlot& slot(std::size_t i) const { return slots_[i]; }
    std::size_t next_slot() const { return next_slot_; }
    std::uint32_t log_mask() const { return log_mask_; }

private:
    RadiusSlot* find_slot(double rho);

    std::span<const Enclosure> coefficients_;
    std::size_t count_;
    bool magnitudes_filled_ = false;
    cauchy::Magnitudes magnitudes_{};
    std::array<double, log_value_count> log_values_{};
    std::array<RadiusSlot, slot_count> slots_{};
    std::size_t next_slot_ = 0;
    std::uint32_t log_mask_ = 0;
};

}  // namespace velmora::dsp
