/*
 * Raises an interval to an integer power and remembers 24th powers for a single e, one cell per
 * cached radius. The first e seen becomes the key until clear() releases it. A filled cell is
 * returned without looking at q, so q must always be the enclosure of e/ρ for the arguments given.
 */
#include "velmora/dsp/cauchy/power_table.hpp"

#include "velmora/dsp/invariant.hpp"

namespace velmora::dsp {

namespace cauchy {

Enclosure interval_power(Enclosure q, std::uint64_t n) {
    if (interval::is_exact_zero(q)) {
        return {0.0, 0.0};
    }
    Enclosure pw{1.0, 1.0};
    for (std::uint64_t i = 0; i < n; ++i) {
        pw = interval::mul_unless_zero(pw, q);
    }
    return pw;
}

}  // namespace cauchy

Enclosure CauchyPowerTable::power(double e, double rho, Enclosure q) {
    const int k = cauchy::cached_radius_exponent(rho);
    if (k < 0) {
        return cauchy::interval_power(q, 24);
    }
    // Keys are compared by bits, so 0.0 and -0.0 count as different.
    if (key_set_ == 0) {
        key_set_ = 1;
        key_ = e;
    } else if (std::bit_cast<std::uint64_t>(key_) != std::bit_cast<std::uint64_t>(e)) {
        // The table serves the first e it met; any other e bypasses it untouched.
        return cauchy::interval_power(q, 24);
    }
    PowerCell& cell = cells_[static_cast<std::size_t>(k)];
    if (cell.filled != 0) {
        return {cell.lower, cell.upper};
    }
    return fill_cell(cell, q);
}

Enclosure CauchyPowerTable::fill_cell(PowerCell& cell, Enclosure q) {
    const Enclosure value = cauchy::interval_power(q, 24);
    if (cell.filled != 0) {
        detail::stop_broken("a Cauchy power cell is filled once");
    }
    cell.lower = value.lower;
    cell.upper = value.upper;
    cell.filled = 1;
    return value;
}

// Resetting the flags is enough, because the old key and bounds are not read until they are
// written again.
void CauchyPowerTable::clear() {
    key_set_ = 0;
    for (PowerCell& cell : cells_) {
        cell.filled = 0;
    }
}

}  // namespace velmora::dsp
