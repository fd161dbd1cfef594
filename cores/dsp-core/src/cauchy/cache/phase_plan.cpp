/*
 * Evaluates the majorant of a phase polynomial at a radius, its growth rate and an upper bound on
 * the matching exponential, and lets a PhasePlan remember the results. Magnitudes are computed
 * once, growth rates are kept per power-of-two radius, and majorants share a small ring of slots
 * with their exponential outcomes. An exponential outcome is stored only if phase_majorant has
 * already put that radius in a slot. Cached values are not checked against the magnitudes passed
 * in, so callers must keep passing those of the plan's own coefficients.
 */
#include "velmora/dsp/cauchy/phase_plan.hpp"

#include <bit>
#include <cmath>

#include "velmora/dsp/cauchy/power_table.hpp"
#include "velmora/dsp/invariant.hpp"
#include "cauchy/nonnegative_horner.hpp"

namespace velmora::dsp {

namespace cauchy {

// Entries past the list stay 0, and coefficients beyond max_terms are ignored, so callers must
// limit the length beforehand.
Magnitudes coefficient_magnitudes(std::span<const Enclosure> coefficients) {
    Magnitudes m{};
    const std::size_t count = coefficients.size() < max_terms ? coefficients.size() : max_terms;
    for (std::size_t k = 0; k < count; ++k) {
        m[k] = interval::magnitude(coefficients[k]);
    }
    return m;
}

// Horner stops at index 1, giving Σ m_k·ρ^(k−1); the last multiplication by ρ restores the power.
// The constant term takes no part.
Enclosure phase_majorant(const Magnitudes& m, double rho) {
    return interval::mul_unless_zero(detail::majorant_horner(m, max_terms - 1, 1, rho), Enclosure{rho, rho});
}

// Returns Σ k·m_k·ρ^k, which is ρ·P'(ρ), not divided by P. For m = {9, 1, 2} and ρ = 2 the steps
// give 8, then 18. The final addition changes nothing for a finite m[0] but turns an infinite or
// NaN one into NaN.
double phase_log_derivative(const Magnitudes& m, double rho) {
    double s = 0.0 * rho;
    for (std::size_t k = max_terms - 1; k >= 1; --k) {
        s = (static_cast<double>(k) * m[k] + s) * rho;
    }
    return s + 0.0 * m[0];
}

// Halves x until it is at most 1/16, sums a Taylor series there and squares the result back. For x
// = 1 that takes four halvings and four squarings. Each rounding goes upward, so the result stays
// an upper bound. Arguments from about 709.8 up to 1024 pass the first test but overflow while
// squaring, and also give no value.
std::optional<double> exp_upper(double x) {
    using interval::step_down;
    using interval::step_up;
    if (!std::isfinite(x) || x < 0.0 || x > 1024.0) {
        return std::nullopt;
    }
    if (x == 0.0) {
        return 1.0;
    }
    int halvings = 0;
    while (x > 0.0625) {
        x = x * 0.5;  // exact: x stays far above the subnormals
        ++halvings;
    }
    double t = 1.0;
    double s = 1.0;
    for (int n = 1; n <= 12; ++n) {
        t = step_up(step_up(t * x) / static_cast<double>(n));
        s = step_up(s + t);
    }
    // The terms of order 13 and up sum to at most x^13/13! · 1/(1 − x/14).
    t = step_up(step_up(t * x) / 13.0);
    // The denominator is rounded down so that the quotient can only grow.
    const double r = step_up(t / step_down(1.0 - step_up(x / 14.0)));
    s = step_up(s + r);
    for (int i = 0; i < halvings; ++i) {
        s = step_up(s * s);
        if (!std::isfinite(s)) {
            return std::nullopt;
        }
    }
    if (!std::isfinite(s) || !(s >= 1.0)) {
        return std::nullopt;
    }
    return s;
}

// An exact zero on either side gives x = 0 and a bound of exactly 1. Otherwise the largest of the
// four corner products is used, so no sign is assumed; a NaN product becomes infinity, which
// exp_upper refuses.
std::optional<double> phase_exp_bound(Enclosure k, Enclosure p) {
    double x = 0.0;
    if (!interval::is_exact_zero(k) && !interval::is_exact_zero(p)) {
        const double p0 = k.lower * p.lower;
        const double p1 = k.lower * p.upper;
        const double p2 = k.upper * p.lower;
        const double p3 = k.upper * p.upper;
        if (p0 != p0 || p1 != p1 || p2 != p2 || p3 != p3) {
            x = std::numeric_limits<double>::infinity();
        } else {
            double largest = p0;
            for (double v : {p1, p2, p3}) {
                largest = v > largest ? v : largest;
            }
            x = interval::step_up(largest);
        }
    }
    return exp_upper(x);
}

}  // namespace cauchy

const cauchy::Magnitudes& PhasePlan::magnitudes() {
    if (magnitudes_filled_) {
        return magnitudes_;
    }
    const cauchy::Magnitudes m = cauchy::coefficient_magnitudes(coefficients_);
    if (magnitudes_filled_) {
        detail::stop_broken("the magnitudes of a phase plan are filled once");
    }
    magnitudes_ = m;
    magnitudes_filled_ = true;
    return magnitudes_;
}

double PhasePlan::log_derivative(double rho, const cauchy::Magnitudes& m) {
    const int k = cauchy::cached_radius_exponent(rho);
    if (k < 0) {
        return cauchy::phase_log_derivative(m, rho);
    }
    // The mask records which entries are filled, so a stored 0 is not mistaken for a missing
    // value.
    const std::uint32_t bit = std::uint32_t{1} << k;
    if ((log_mask_ & bit) == 0) {
        log_values_[static_cast<std::size_t>(k)] = cauchy::phase_log_derivative(m, rho);
        log_mask_ |= bit;
    }
    return log_values_[static_cast<std::size_t>(k)];
}

RadiusSlot* PhasePlan::find_slot(double rho) {
    // Radii match by bit pattern, and empty slots are passed over because their radius means
    // nothing yet.
    const std::uint64_t bits = std::bit_cast<std::uint64_t>(rho);
    for (RadiusSlot& slot : slots_) {
        if (slot.state != RadiusSlot::empty && std::bit_cast<std::uint64_t>(slot.radius) == bits) {
            return &slot;
        }
    }
    return nullptr;
}

Enclosure PhasePlan::phase_majorant(double rho, const cauchy::Magnitudes& m) {
    if (cauchy::cached_radius_exponent(rho) < 0) {
        return cauchy::phase_majorant(m, rho);
    }
    if (const RadiusSlot* slot = find_slot(rho)) {
        return {slot->majorant_lower, slot->majorant_upper};
    }
    const Enclosure p = cauchy::phase_majorant(m, rho);
    // The oldest insertion gives way; its exponential outcome is no longer valid.
    RadiusSlot& slot = slots_[next_slot_];
    slot.state = RadiusSlot::majorant_only;
    slot.radius = rho;
    slot.majorant_lower = p.lower;
    slot.majorant_upper = p.upper;
    next_slot_ = next_slot_ + 1 == slot_count ? 0 : next_slot_ + 1;
    return p;
}

// The slot is matched by d alone, so k must depend on nothing but d. A slot holds one outcome,
// which a different d overwrites.
std::optional<double> PhasePlan::exp_bound(double rho, std::uint64_t d, Enclosure k, Enclosure p) {
    RadiusSlot* slot = find_slot(rho);
    if (slot == nullptr) {
        return cauchy::phase_exp_bound(k, p);
    }
    // A stored failure is returned as well, so a hopeless exponential is not tried again.
    if (slot->state != RadiusSlot::majorant_only && slot->exp_key == d) {
        return slot->state == RadiusSlot::exp_present ? std::optional<double>(slot->exp_bound) : std::nullopt;
    }
    const std::optional<double> outcome = cauchy::phase_exp_bound(k, p);
    slot->state = outcome ? RadiusSlot::exp_present : RadiusSlot::exp_absent;
    if (outcome) {
        slot->exp_bound = *outcome;
    }
    slot->exp_key = d;
    return outcome;
}

}  // namespace velmora::dsp
