/*
 * Builds inputs for tests: periodic series with bounds on their Taylor terms, and random endpoints
 * and cells. A series needs a table from harmonic_rows with at least as many rows as it has
 * coefficients, and keeps shared ownership of it.
 */
#include "support/periodic_fixtures.hpp"

#include <cmath>

namespace velmora::dsp::fixtures {

std::shared_ptr<const HarmonicRows> harmonic_rows(std::size_t count) {
    auto rows = std::make_shared<HarmonicRows>();
    rows->rows.resize(count);
    for (std::size_t i = 0; i < count; ++i) {
        HarmonicRow& row = rows->rows[i];
        // Encloses 2πk for harmonic k = i + 1. Later entries hold (2πk)²/(n(n − 1)), the ratio
        // between terms of order n − 2 and n; for k = 1, n = 4 that is 4π²/12.
        row[0] = interval::scale(periodic::two_pi(), static_cast<double>(i + 1));
        const Enclosure square = interval::mul(row[0], row[0]);
        for (std::size_t n = 2; n <= 24; ++n) {
            const auto d = static_cast<double>(n * (n - 1));
            row[n - 1] = interval::div(square, {d, d});
        }
    }
    return rows;
}

PeriodicSeries series(std::vector<ComplexPoint> coefficients, std::shared_ptr<const HarmonicRows> rows) {
    PeriodicSeries s;
    s.order_bounds.fill(0.0);
    for (std::size_t i = 0; i < coefficients.size(); ++i) {
        const HarmonicRow& row = rows->rows.at(i);
        // |re| + |im| >= |c|.
        const Enclosure modulus =
            interval::add(interval::point(std::fabs(coefficients[i].re)), interval::point(std::fabs(coefficients[i].im)));
        // even and odd start as bounds for orders 0 and 1, 2·|c| and 2·|c|·2πk; each then advances
        // two orders at a time.
        Enclosure even = interval::scale(modulus, 2.0);
        Enclosure odd = interval::mul(even, row[0]);
        for (std::size_t n = 0; n < 25; ++n) {
            Enclosure& f = n % 2 == 0 ? even : odd;
            if (n >= 2) {
                f = interval::mul(f, row[n - 1]);
            }
            // Only upper ends are summed, so rounding can only enlarge the bound.
            s.order_bounds[n] = interval::add(interval::point(s.order_bounds[n]), interval::point(f.upper)).upper;
        }
    }
    // Moved last, because the loop reads both arguments.
    s.coefficients = std::move(coefficients);
    s.rows = std::move(rows);
    const Enclosure tau = periodic::two_pi();
    s.slope = {tau.lower, tau.upper};
    return s;
}

PeriodicSeries zero_series() {
    PeriodicSeries s;
    s.is_zero = true;
    return s;
}

Enclosure random_endpoint(std::mt19937_64& rng, int lowest, unsigned spread, double& at) {
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    const double a = unit(rng);
    // About one width in three is zero; the rest stay below 2^−lowest. spread must not be zero.
    const double w = rng() % 3 == 0 ? 0.0 : std::ldexp(unit(rng), -static_cast<int>(lowest + rng() % spread));
    const Enclosure e{a, a + w > 1.0 ? 1.0 : a + w};
    at = rng() % 2 == 0 ? e.lower : e.upper;
    return e;
}

AffineMomentCell random_cell(std::mt19937_64& rng, unsigned span, int offset) {
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    AffineMomentCell cell;
    // Degree 0 to 7; coefficients above it keep their initial value.
    const std::size_t degree = rng() % 8;
    const double scale = std::ldexp(1.0, static_cast<int>(rng() % span) + offset);
    for (std::size_t j = 0; j <= degree; ++j) {
        cell.c[j] = (unit(rng) - 0.5) * scale;
    }
    return cell;
}

}  // namespace velmora::dsp::fixtures
