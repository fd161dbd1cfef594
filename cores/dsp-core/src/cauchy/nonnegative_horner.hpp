#pragma once

#include <cstddef>
#include <limits>

#include "velmora/dsp/cauchy/phase_plan.hpp"
#include "velmora/dsp/enclosure.hpp"

namespace velmora::dsp::cauchy::detail {

// One majorant to evaluate: the coefficients and the radius.
struct MajorantChain {
    const Magnitudes* terms;
    double rho;
};

inline constexpr std::size_t max_chains = 15;  // 3 factor rows at 5 radii

// For each chain: acc = add_unless_zero(scale(acc, ρ), [c_k, c_k]) for k = top down to bottom,
// from acc = [0, 0]. For finite ρ > 0 and finite c_k >= 0 no step can meet a NaN, a product pair
// out of order or an inverted sum, so the general operations' tests fall away and the bits are
// theirs; the chains run side by side, so their dependent steps overlap. Any other input takes
// the general operations.
inline void majorant_horner(const MajorantChain* chains, std::size_t count, std::size_t top, std::size_t bottom,
                            Enclosure* out) {
    constexpr double inf = std::numeric_limits<double>::infinity();
    bool plain = count <= max_chains;
    for (std::size_t r = 0; r < count && plain; ++r) {
        plain = chains[r].rho > 0.0 && chains[r].rho < inf;
        for (std::size_t k = bottom; k <= top; ++k) {
            plain = plain && (*chains[r].terms)[k] >= 0.0 && (*chains[r].terms)[k] < inf;
        }
    }
    if (!plain) {
        for (std::size_t r = 0; r < count; ++r) {
            Enclosure acc{0.0, 0.0};
            for (std::size_t k = top + 1; k-- > bottom;) {
                const double c = (*chains[r].terms)[k];
                acc = interval::add_unless_zero(interval::scale(acc, chains[r].rho), Enclosure{c, c});
            }
            out[r] = acc;
        }
        return;
    }
    // While acc is exactly zero it takes each entry as it is (a -0.0 included); once it is not,
    // its upper bound stays positive, so it never is again.
#if defined(__SSE2__)
    // Both bounds in one register, stepped outward together by the enclosure operations' own
    // widening, which gives the bits of the two scalar steps.
    __m128d acc[max_chains];
    for (std::size_t r = 0; r < count; ++r) {
        acc[r] = _mm_setzero_pd();
    }
    const __m128d known = _mm_setzero_pd();
    for (std::size_t k = top + 1; k-- > bottom;) {
        for (std::size_t r = 0; r < count; ++r) {
            const double c = (*chains[r].terms)[k];
            if (_mm_movemask_pd(_mm_cmpeq_pd(acc[r], _mm_setzero_pd())) == 3) {
                acc[r] = _mm_set1_pd(c);
                continue;
            }
            acc[r] = interval::detail::widen(_mm_mul_pd(acc[r], _mm_set1_pd(chains[r].rho)), known);
            if (c != 0.0) {
                acc[r] = interval::detail::widen(_mm_add_pd(acc[r], _mm_set1_pd(c)), known);
            }
        }
    }
    for (std::size_t r = 0; r < count; ++r) {
        out[r] = interval::detail::store(acc[r]);
    }
#else
    double lo[max_chains] = {};
    double hi[max_chains] = {};
    for (std::size_t k = top + 1; k-- > bottom;) {
        for (std::size_t r = 0; r < count; ++r) {
            const double c = (*chains[r].terms)[k];
            if (lo[r] == 0.0 && hi[r] == 0.0) {
                lo[r] = c;
                hi[r] = c;
                continue;
            }
            lo[r] = interval::step_down(lo[r] * chains[r].rho);
            hi[r] = interval::step_up(hi[r] * chains[r].rho);
            if (c != 0.0) {
                lo[r] = interval::step_down(lo[r] + c);
                hi[r] = interval::step_up(hi[r] + c);
            }
        }
    }
    for (std::size_t r = 0; r < count; ++r) {
        out[r] = {lo[r], hi[r]};
    }
#endif
}

inline Enclosure majorant_horner(const Magnitudes& c, std::size_t top, std::size_t bottom, double rho) {
    const MajorantChain chain{&c, rho};
    Enclosure out[1];
    majorant_horner(&chain, 1, top, bottom, out);
    return out[0];
}

}  // namespace velmora::dsp::cauchy::detail
