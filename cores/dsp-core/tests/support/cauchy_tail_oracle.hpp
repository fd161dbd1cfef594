#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace velmora::dsp::oracle {

// One concrete integrand g(t) = Π_r A_r(t) · c·cos(2π·d·Φ(t) + shift), with point coefficients
// (φ_0 first; each row α_{r,0} first). The waveform c·cos(2π·d·w + shift) has harmonics up to d
// and |f| <= c at real phases, so every Cauchy bound for c, d must hold for it.
struct TailSeries {
    std::vector<double> phase;
    std::vector<std::vector<double>> rows;
    double c = 1.0;
    std::uint64_t d = 0;
    double shift = 0.0;
    double e = 1.0;
    std::uint64_t order = 24;
};

struct TailSum {
    double up = 0.0;          // Σ_{n≥u} |g_n| e^n, rounded up to a double
    bool converged = false;   // the dropped remainder is proven below 2^-200 of the sum
    std::size_t terms = 0;    // coefficients computed
};

// The tail summed at 256 bits until a Cauchy estimate of the rest at some radius e·2^j shows it
// below 2^-200 of the partial sum (at most `max_terms` coefficients).
TailSum cauchy_tail(const TailSeries& series, std::size_t max_terms = 6000);

}  // namespace velmora::dsp::oracle
