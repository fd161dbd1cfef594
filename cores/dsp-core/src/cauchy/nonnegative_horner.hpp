#pragma once

#include <cmath>
#include <cstddef>
#include <limits>

#include "velmora/dsp/cauchy/phase_plan.hpp"
#include "velmora/dsp/enclosure.hpp"

namespace velmora::dsp::cauchy::detail {

// acc = add_unless_zero(scale(acc, ρ), [c_k, c_k]) for k = top down to bottom, from acc = [0, 0].
// For a finite ρ > 0 and finite c_k >= 0 no step can meet a NaN, a product pair out of order or an
// inverted sum, so the general operations' tests fall away; the bits are theirs. Any other input
// takes the general operations.
inline Enclosure majorant_horner(const Magnitudes& c, std::size_t top, std::size_t bottom, double rho) {
    constexpr double inf = std::numeric_limits<double>::infinity();
    bool plain = rho > 0.0 && rho < inf;
    for (std::size_t k = bottom; k <= top; ++k) {
        plain = plain && c[k] >= 0.0 && c[k] < inf;
    }
    if (!plain) {
        Enclosure acc{0.0, 0.0};
        for (std::size_t k = top + 1; k-- > bottom;) {
            acc = interval::add_unless_zero(interval::scale(acc, rho), Enclosure{c[k], c[k]});
        }
        return acc;
    }
    // While acc is exactly zero it takes each entry as it is (a -0.0 included); once it is not, its
    // upper bound stays positive, so it never is again.
    std::size_t k = top;
    while (k > bottom && c[k] == 0.0) {
        --k;
    }
    double lo = c[k];
    double hi = c[k];
    while (k > bottom) {
        --k;
        lo = interval::step_down(lo * rho);
        hi = interval::step_up(hi * rho);
        if (c[k] != 0.0) {
            lo = interval::step_down(lo + c[k]);
            hi = interval::step_up(hi + c[k]);
        }
    }
    return {lo, hi};
}

}  // namespace velmora::dsp::cauchy::detail
