/*
 * Computes an upper bound on what is lost when the power series of c times a product of factor
 * polynomials times an exponential of a phase polynomial is cut at a given order. At a radius ρ
 * above e the bound is c·R(ρ)·exp(2πd·P(ρ))·(e/ρ)^order/(1 − e/ρ), where R and P are built from
 * coefficient magnitudes. tail_bound validates its input, returns 0 when nothing is dropped,
 * searches for a good radius in plain arithmetic and then evaluates up to five radii with outward
 * rounding. The optional plan and power table hold values reused between calls. An empty result
 * means that no bound could be established.
 */
#include "velmora/dsp/cauchy/bounds.hpp"

#include <bit>
#include <cmath>

#include "velmora/dsp/invariant.hpp"
#include "cauchy/nonnegative_horner.hpp"

namespace velmora::dsp::cauchy {

namespace {

constexpr double top_radius = 0x1.0p30;  // every radius is a power of two up to here
// Integers up to 2^53 convert to double exactly, so two_pi_times can treat d as a point interval.
constexpr std::uint64_t max_harmonic = std::uint64_t{1} << 53;

// The negated comparison lets -0.0 through, while NaN and infinities fail isfinite.
bool accepted_scalar(double x) { return std::isfinite(x) && !(x < 0.0); }

bool all_finite(std::span<const Enclosure> list) {
    for (const Enclosure& a : list) {
        if (!std::isfinite(a.lower) || !std::isfinite(a.upper)) {
            return false;
        }
    }
    return true;
}

// Later steps lean on these limits: the magnitude arrays hold max_terms entries, the chain buffer
// is sized by max_rows, and subspan(1) needs a non-empty coefficient list.
bool valid_arguments(std::span<const Enclosure> coefficients, std::span<const FactorRow> rows, double c,
                     std::uint64_t d, double e, std::uint64_t order) {
    if (coefficients.empty() || coefficients.size() > max_terms || rows.empty() || rows.size() > max_rows) {
        return false;
    }
    if (!all_finite(coefficients)) {
        return false;
    }
    for (const FactorRow& row : rows) {
        if (row.empty() || row.size() > max_terms || !all_finite(row)) {
            return false;
        }
    }
    return accepted_scalar(c) && d <= max_harmonic && accepted_scalar(e) && order >= 1 && order <= 64;
}

// Index of the last entry that is not exactly zero; 0 for none.
std::size_t degree(std::span<const Enclosure> list) {
    // Entry 0 is not tested, since a constant list and a zero list both give 0. For entries 5, 0,
    // 3, 0 the scan passes index 3 and returns 2.
    for (std::size_t k = list.size(); k > 1; --k) {
        if (!interval::is_exact_zero(list[k - 1])) {
            return k - 1;
        }
    }
    return 0;
}

bool all_exact_zero(std::span<const Enclosure> list) {
    for (const Enclosure& a : list) {
        if (!interval::is_exact_zero(a)) {
            return false;
        }
    }
    return true;
}

// The integrand is a polynomial of degree below u: nothing is dropped.
bool exactly_zero_tail(std::span<const Enclosure> coefficients, std::span<const FactorRow> rows, double c,
                       std::uint64_t d, double e, std::uint64_t order) {
    // With e = 0 every power from the order upward vanishes, because valid_arguments has already
    // required an order of at least 1.
    if (c == 0.0 || e == 0.0) {
        return true;
    }
    // The degree of a product is at most the sum of the degrees. Rows of degree 2 and 3 sum to 5,
    // so order 6 drops nothing while order 5 may.
    std::uint64_t degree_sum = 0;
    for (const FactorRow& row : rows) {
        if (all_exact_zero(row)) {
            return true;
        }
        degree_sum += degree(row);
    }
    // The constant coefficient is skipped because it does not make the phase vary; if the rest is
    // exactly zero, the exponential is a constant factor.
    const bool constant_phase = d == 0 || all_exact_zero(coefficients.subspan(1));
    return constant_phase && degree_sum < order;
}

// 2π·d, rounded outward.
Enclosure two_pi_times(std::uint64_t d) {
    const Enclosure pi = interval::pi();
    const Enclosure two_pi{interval::step_down(2.0 * pi.lower), interval::step_up(2.0 * pi.upper)};
    const double dd = static_cast<double>(d);
    return interval::mul(two_pi, Enclosure{dd, dd});
}

// Σ_r S1_r/S0_r: ρ times the log-derivative of the factor majorant, round-to-nearest.
double factor_log_derivative(const FactorMagnitudes& n, std::size_t row_count, double rho) {
    // Both sums run by Horner's scheme: s1 becomes Σ k·row[k]·ρ^k and s0 becomes Σ row[k]·ρ^k. For
    // row {1, 2} at ρ = 2 they are 4 and 5, which adds 0.8. The result steers the choice of radii
    // and does not enter the bound, so rounding to nearest is enough.
    double total = 0.0;
    for (std::size_t r = 0; r < row_count; ++r) {
        const Magnitudes& row = n[r];
        double s1 = 0.0 * rho;
        double s0 = 0.0 * rho;
        for (std::size_t k = max_terms - 1; k >= 1; --k) {
            s1 = (static_cast<double>(k) * row[k] + s1) * rho;
            s0 = (row[k] + s0) * rho;
        }
        s1 = s1 + 0.0 * row[0];
        s0 = s0 + row[0];
        // An all-zero row would give 0/0, so it adds nothing.
        if (s0 > 0.0) {
            total = total + s1 / s0;
        }
    }
    return total;
}

}  // namespace

// Unlike phase_majorant, this includes the constant term, hence the bottom index 0.
Enclosure factor_majorant(const Magnitudes& row, double rho) {
    return detail::majorant_horner(row, max_terms - 1, 0, rho);
}

FactorMagnitudes factor_magnitudes(std::span<const FactorRow> rows) {
    FactorMagnitudes n{};
    const std::size_t count = rows.size() < max_rows ? rows.size() : max_rows;
    for (std::size_t r = 0; r < count; ++r) {
        n[r] = coefficient_magnitudes(rows[r]);
    }
    return n;
}

namespace {

// The product of the factor majorants R_r(ρ) at each radius, all chains evaluated side by side.
void factor_products(const FactorMagnitudes& n, std::size_t row_count, const double* radii, std::size_t radius_count,
                     Enclosure* out) {
    // Chains are laid out radius by radius, so the majorant of a row at radius i sits at
    // i·rows_used + row. The caller must keep radius_count at five or below, or the chain buffer
    // overflows.
    const std::size_t rows_used = row_count < max_rows ? row_count : max_rows;
    detail::MajorantChain chains[detail::max_chains];
    std::size_t count = 0;
    for (std::size_t i = 0; i < radius_count; ++i) {
        for (std::size_t row = 0; row < rows_used; ++row) {
            chains[count++] = {&n[row], radii[i]};
        }
    }
    Enclosure majorants[detail::max_chains];
    detail::majorant_horner(chains, count, max_terms - 1, 0, majorants);
    for (std::size_t i = 0; i < radius_count; ++i) {
        Enclosure r{0.0, 0.0};
        for (std::size_t row = 0; row < rows_used; ++row) {
            const Enclosure next = majorants[i * rows_used + row];
            // The first factor is taken as it is instead of being multiplied into a starting 1,
            // which saves an operation.
            r = row == 0 ? next : interval::mul_unless_zero(r, next);
        }
        out[i] = r;
    }
}

// The bound at ρ with the factor product R(ρ) already formed.
std::optional<double> bound_at_radius(const Magnitudes& m, Enclosure r, double c, Enclosure k2pi_d, double e,
                                      double rho, const CauchyRequest& request) {
    // The geometric series below converges for e < ρ; the negated test also turns away NaN.
    if (!(e < rho)) {
        return std::nullopt;
    }
    const Enclosure radius{rho, rho};
    const Enclosure p = request.plan != nullptr ? request.plan->phase_majorant(rho, m) : phase_majorant(m, rho);
    const std::optional<double> exp_bound = request.plan != nullptr
                                                ? request.plan->exp_bound(rho, request.plan_key, k2pi_d, p)
                                                : phase_exp_bound(k2pi_d, p);
    if (!exp_bound) {
        return std::nullopt;
    }

    // The dropped powers sum to q^order/(1 − q) with q = e/ρ. For e = 0.5 and ρ = 2, q is about
    // 0.25 and s about 0.75. The upper end of q gives the lower end of 1 − q.
    const Enclosure q = interval::div(Enclosure{e, e}, radius);
    const double complement_low = 1.0 - q.upper;
    const double complement_high = 1.0 - q.lower;
    if (!(complement_high >= complement_low)) {
        return std::nullopt;
    }
    const Enclosure s{interval::step_down(complement_low), interval::step_up(complement_high)};
    // When e is just below ρ, rounding can bring the lower end of s down to 0, and dividing by
    // such an interval would give no usable bound.
    if (!(s.lower > 0.0)) {
        return std::nullopt;
    }

    // The table stores 24th powers for exact powers of two as radii, so another order or radius
    // has to be computed directly.
    const bool from_table = request.power_table != nullptr && request.order == 24 && e > 0.0 &&
                            cached_radius_exponent(rho) >= 0 && e < rho;
    const Enclosure pw = from_table ? request.power_table->power(e, rho, q) : interval_power(q, request.order);

    const Enclosure t2 = interval::mul_unless_zero(Enclosure{*exp_bound, *exp_bound}, interval::div(pw, s));
    const Enclosure t1 = interval::mul_unless_zero(Enclosure{c, c}, r);
    // Only the upper end matters from here on; overflow or NaN in it counts as having no bound at
    // this radius.
    const double b = interval::mul_unless_zero(t1, t2).upper;
    if (!std::isfinite(b) || b < 0.0) {
        return std::nullopt;
    }
    return b;
}

}  // namespace

// Bounds the tail at one radius chosen by the caller, who supplies ready magnitudes and the
// enclosure of 2πd. Unlike tail_bound, it does not check the coefficients, c or the order.
std::optional<double> tail_bound_at_radius(const Magnitudes& m, const FactorMagnitudes& n, std::size_t row_count,
                                           double c, Enclosure k2pi_d, double e, double rho,
                                           const CauchyRequest& request) {
    if (!(e < rho) || row_count == 0 || row_count > max_rows) {
        return std::nullopt;
    }
    Enclosure r;
    factor_products(n, row_count, &rho, 1, &r);
    return bound_at_radius(m, r, c, k2pi_d, e, rho, request);
}

std::optional<double> tail_bound(std::span<const Enclosure> coefficients, std::span<const FactorRow> rows,
                                 double c, std::uint64_t d, double e, const CauchyRequest& request) {
    if (!valid_arguments(coefficients, rows, c, d, e, request.order)) {
        return std::nullopt;
    }
    if (exactly_zero_tail(coefficients, rows, c, d, e, request.order)) {
        return 0.0;
    }

    // A copy is changed, so dropping the plan here leaves the caller's request as it was.
    CauchyRequest use = request;
    if (use.plan != nullptr) {
#ifndef NDEBUG
        if (!use.plan->built_for(coefficients)) {
            dsp::detail::stop_broken("a phase plan is used with the coefficient list it was built for");
        }
#endif
        // Exponential bounds in the plan are keyed by d; under another key they would be read
        // for the wrong harmonic bound, so the plan is left out (the bits do not change).
        if (use.plan_key != d) {
            use.plan = nullptr;
        }
    }

    const Magnitudes m = use.plan != nullptr ? use.plan->magnitudes() : coefficient_magnitudes(coefficients);
    const FactorMagnitudes n = factor_magnitudes(rows);
    const Enclosure k2pi_d = two_pi_times(d);
    if (!std::isfinite(k2pi_d.lower) || !std::isfinite(k2pi_d.upper)) {
        return std::nullopt;
    }
    // Once this holds, the doubling below ends at 2^30 at the latest.
    if (!(e < top_radius)) {
        return std::nullopt;
    }
    // Finds the smallest power of two that is at least 1 and strictly above e: 0.3 gives 1, 3
    // gives 4, and 4 gives 8.
    double start = 1.0;
    while (start <= e) {
        start = start * 2.0;
    }

    // Saddle-point search in plain arithmetic: M(ρ)/ρ^u is smallest where L(ρ) = u.
    const double order = static_cast<double>(use.order);
    double last = start;
    while (last < top_radius) {
        const double rho = 2.0 * last;
        const double log_derivative =
            use.plan != nullptr ? use.plan->log_derivative(rho, m) : phase_log_derivative(m, rho);
        // This is ρ times the derivative of the logarithm of the majorant. It does not fall as ρ
        // grows, because all magnitudes are non-negative, so the first radius that exceeds the
        // order ends the search. A non-finite value ends it too.
        const double growth = log_derivative * k2pi_d.upper + factor_log_derivative(n, rows.size(), rho);
        if (!std::isfinite(growth) || growth > order) {
            break;
        }
        last = rho;
    }

    // The minimum is expected between last and 2·last, so neighbours on both sides are tried. With
    // start = 1 and last = 8 the candidates are 1, 4, 8, 16 and 32.
    const std::array<double, 5> candidates{start, std::fmax(start, last * 0.5), last,
                                           std::fmin(2.0 * last, top_radius), std::fmin(4.0 * last, top_radius)};
    // Candidates coincide near either end of the range: start = last = 1 gives 1, 1, 1, 2, 4, of
    // which three remain.
    std::array<double, 5> radii{};
    std::size_t radius_count = 0;
    for (std::size_t i = 0; i < candidates.size(); ++i) {
        bool repeated = false;
        for (std::size_t j = 0; j < i; ++j) {
            repeated = repeated || candidates[j] == candidates[i];
        }
        if (!repeated && e < candidates[i]) {
            radii[radius_count++] = candidates[i];
        }
    }
    std::array<Enclosure, 5> products{};
    factor_products(n, rows.size(), radii.data(), radius_count, products.data());
    std::optional<double> best;
    for (std::size_t i = 0; i < radius_count; ++i) {
        const std::optional<double> bound = bound_at_radius(m, products[i], c, k2pi_d, e, radii[i], use);
        // Each radius gives a valid bound by itself, so the smallest may be taken and radii
        // without one are skipped.
        if (bound && (!best || *bound < *best)) {
            best = bound;
        }
    }
    return best;
}

std::optional<double> tail_bound_plain(std::span<const Enclosure> coefficients, std::span<const FactorRow> rows,
                                       double c, std::uint64_t d, double e, std::uint64_t order) {
    // The plan key 0 has no effect, since there is no plan.
    return tail_bound(coefficients, rows, c, d, e, CauchyRequest{nullptr, 0, order, nullptr});
}

std::optional<double> tail_bound_with_table(std::span<const Enclosure> coefficients,
                                            std::span<const FactorRow> rows, double c, std::uint64_t d, double e,
                                            std::uint64_t order, CauchyPowerTable& table) {
    return tail_bound(coefficients, rows, c, d, e, CauchyRequest{nullptr, 0, order, &table});
}

std::optional<double> tail_bound_with_plan(PhasePlan& plan, std::span<const FactorRow> rows, double c,
                                           std::uint64_t d, double e, std::uint64_t order,
                                           CauchyPowerTable* table) {
    // Taking the coefficients from the plan and passing d as its key meets both conditions
    // tail_bound places on a plan. A null table is allowed.
    return tail_bound(plan.coefficients(), rows, c, d, e, CauchyRequest{&plan, d, order, table});
}

}  // namespace velmora::dsp::cauchy
