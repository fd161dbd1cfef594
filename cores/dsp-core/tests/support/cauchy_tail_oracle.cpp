#include "support/cauchy_tail_oracle.hpp"
#include "support/mpfr_oracle.hpp"

#include <mpfr.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <numbers>

namespace velmora::dsp::oracle {

namespace {

constexpr mpfr_prec_t bits = 256;

// RAII for a growing list of MPFR values.
class Values {
public:
    explicit Values(std::size_t n = 0) { resize(n); }
    ~Values() {
        for (auto& v : v_) {
            mpfr_clear(v.x);
        }
    }
    Values(const Values&) = delete;
    Values& operator=(const Values&) = delete;
    void resize(std::size_t n) {
        while (v_.size() < n) {
            v_.emplace_back();
            mpfr_init2(v_.back().x, bits);
            mpfr_set_zero(v_.back().x, 1);
        }
    }
    std::size_t size() const { return v_.size(); }
    mpfr_ptr operator[](std::size_t i) { return v_[i].x; }

private:
    struct Slot {
        mpfr_t x;
    };
    std::vector<Slot> v_;
};

// log2 of the majorant c · Π R_r(ρ) · exp(2π·d·P(ρ)) in doubles, one bit on the safe side.
double log2_majorant(const TailSeries& s, double rho) {
    const auto poly = [rho](const std::vector<double>& a, std::size_t from) {
        double acc = 0.0;
        for (std::size_t k = a.size(); k-- > from;) {
            acc = acc * rho + std::fabs(a[k]);
        }
        return from == 1 ? acc * rho : acc;
    };
    double log2m = std::log2(s.c);
    for (const auto& row : s.rows) {
        log2m += std::log2(poly(row, 0));
    }
    const double p = s.phase.size() > 1 ? poly(s.phase, 1) : 0.0;
    log2m += 2.0 * std::numbers::pi * static_cast<double>(s.d) * p / std::numbers::ln2;
    return log2m + 1.0 + std::fabs(log2m) * 0x1.0p-40;
}

}  // namespace

TailSum cauchy_tail(const TailSeries& s, std::size_t max_terms) {
    free_mpfr_caches_at_thread_end();
    TailSum out;
    mpfr_t t, u, angle, e, e_power, tail, scale;
    mpfr_inits2(bits, t, u, angle, e, e_power, tail, scale, static_cast<mpfr_ptr>(nullptr));

    // θ(t) = 2π·d·Φ(t) + shift; k·θ_k for the recurrences of cos θ and sin θ.
    mpfr_const_pi(scale, MPFR_RNDN);
    mpfr_mul_ui(scale, scale, 2, MPFR_RNDN);
    mpfr_mul_d(scale, scale, static_cast<double>(s.d), MPFR_RNDN);
    const std::size_t phase_terms = s.phase.size();
    Values k_theta(phase_terms);
    for (std::size_t k = 1; k < phase_terms; ++k) {
        mpfr_mul_d(k_theta[k], scale, s.phase[k], MPFR_RNDN);
        mpfr_mul_ui(k_theta[k], k_theta[k], k, MPFR_RNDN);
    }
    mpfr_mul_d(angle, scale, s.phase[0], MPFR_RNDN);
    mpfr_set_d(t, s.shift, MPFR_RNDN);
    mpfr_add(angle, angle, t, MPFR_RNDN);

    // The amplitude product Π A_r, exactly as polynomials.
    std::size_t amp_terms = 1;
    for (const auto& row : s.rows) {
        amp_terms += row.size() - 1;
    }
    Values amp(amp_terms), next(amp_terms);
    mpfr_set_ui(amp[0], 1, MPFR_RNDN);
    std::size_t filled = 1;
    for (const auto& row : s.rows) {
        for (std::size_t i = 0; i < amp_terms; ++i) {
            mpfr_set_zero(next[i], 1);
        }
        for (std::size_t i = 0; i < filled; ++i) {
            for (std::size_t j = 0; j < row.size(); ++j) {
                mpfr_mul_d(t, amp[i], row[j], MPFR_RNDN);
                mpfr_add(next[i + j], next[i + j], t, MPFR_RNDN);
            }
        }
        filled += row.size() - 1;
        for (std::size_t i = 0; i < filled; ++i) {
            mpfr_set(amp[i], next[i], MPFR_RNDN);
        }
    }

    // log2 of the majorant at the radii e·2^j the remainder is estimated with.
    std::vector<double> log2m;
    for (int j = 1; j <= 40; ++j) {
        log2m.push_back(log2_majorant(s, std::ldexp(s.e, j)));
    }

    // A constant waveform value (or a zero amplitude) makes g a polynomial: its tail ends with the
    // amplitude degree.
    bool flat_phase = true;
    for (std::size_t k = 1; k < phase_terms; ++k) {
        flat_phase = flat_phase && s.phase[k] == 0.0;
    }
    bool zero_amplitude = true;
    for (std::size_t i = 0; i < amp_terms; ++i) {
        zero_amplitude = zero_amplitude && mpfr_zero_p(amp[i]) != 0;
    }
    const bool constant = s.d == 0 || flat_phase || zero_amplitude;
    const std::size_t last_term = std::max<std::size_t>(amp_terms - 1, static_cast<std::size_t>(s.order));

    Values cosine(0), sine(0);
    mpfr_set_d(e, s.e, MPFR_RNDN);
    mpfr_set_ui(e_power, 1, MPFR_RNDN);
    mpfr_set_zero(tail, 1);
    std::size_t n = 0;
    for (; n < max_terms; ++n) {
        cosine.resize(n + 1);
        sine.resize(n + 1);
        if (n == 0) {
            mpfr_cos(cosine[0], angle, MPFR_RNDN);
            mpfr_sin(sine[0], angle, MPFR_RNDN);
        } else {
            // n·C_n = −Σ k θ_k S_{n−k}, n·S_n = Σ k θ_k C_{n−k}.
            for (std::size_t k = 1; k < phase_terms && k <= n; ++k) {
                mpfr_mul(t, k_theta[k], sine[n - k], MPFR_RNDN);
                mpfr_sub(cosine[n], cosine[n], t, MPFR_RNDN);
                mpfr_mul(t, k_theta[k], cosine[n - k], MPFR_RNDN);
                mpfr_add(sine[n], sine[n], t, MPFR_RNDN);
            }
            mpfr_div_ui(cosine[n], cosine[n], n, MPFR_RNDN);
            mpfr_div_ui(sine[n], sine[n], n, MPFR_RNDN);
        }
        if (n >= s.order) {
            mpfr_set_zero(u, 1);
            for (std::size_t j = 0; j < amp_terms && j <= n; ++j) {
                mpfr_mul(t, amp[j], cosine[n - j], MPFR_RNDN);
                mpfr_add(u, u, t, MPFR_RNDN);
            }
            mpfr_abs(u, u, MPFR_RNDN);
            mpfr_mul(u, u, e_power, MPFR_RNDN);
            mpfr_mul_d(u, u, s.c, MPFR_RNDN);
            mpfr_add(tail, tail, u, MPFR_RNDN);
        }
        mpfr_mul(e_power, e_power, e, MPFR_RNDN);
        if (constant && n >= last_term) {
            out.converged = true;
            ++n;
            break;
        }
        if (n >= s.order && n % 8 == 0 && !mpfr_zero_p(tail)) {
            // Σ_{m>n} |g_m| e^m <= M(ρ)·(e/ρ)^(n+1)/(1 − e/ρ) with ρ = e·2^j, and 1/(1 − 2^-j) <= 2.
            long exponent = 0;
            const double mantissa = mpfr_get_d_2exp(&exponent, tail, MPFR_RNDD);
            const double log2_tail = std::log2(mantissa) + static_cast<double>(exponent);
            double best = std::numeric_limits<double>::infinity();
            for (std::size_t j = 0; j < log2m.size(); ++j) {
                const double jj = static_cast<double>(j + 1);
                best = std::min(best, log2m[j] + 1.0 - jj * static_cast<double>(n + 1));
            }
            if (best <= log2_tail - 201.0) {
                out.converged = true;
                ++n;
                break;
            }
        }
    }
    out.terms = n;
    out.up = mpfr_get_d(tail, MPFR_RNDU);
    mpfr_clears(t, u, angle, e, e_power, tail, scale, static_cast<mpfr_ptr>(nullptr));
    return out;
}

}  // namespace velmora::dsp::oracle
