/*
 * Builds the windowed-sinc coefficients and hands out one set per fractional output position.
 * build fills a table in double precision, scales it and, if the reduced output rate is small
 * enough, turns it into a cache of float sets and frees it. coefficients then reads the cache, or
 * blends two table rows on demand.
 */
#include "sinc/sinc_filter.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <numeric>

#include "velmora/resample/sinc_resampler.hpp"

namespace velmora::resample {

namespace {

constexpr double pi = 3.141592653589793238462643383279502884;
constexpr std::size_t phases = sinc_oversampling;
constexpr std::size_t taps = sinc_taps;
constexpr std::size_t window_points = taps * phases + 1;

// 1 / n! for the Taylor series of sin and cos on |a| ≤ π/4 (terms to a^21: error below 1e-20).
constexpr std::array<double, 23> inverse_factorials = [] {
    std::array<double, 23> f{};
    double v = 1.0;
    f[0] = 1.0;
    for (std::size_t n = 1; n < f.size(); ++n) {
        v *= static_cast<double>(n);
        f[n] = 1.0 / v;
    }
    return f;
}();

// Horner form, from the highest power down. The sign is minus when n / 2 is odd: n = 3 gives
// minus, n = 5 plus. The leading a is added last, so the small correction costs it little
// precision.
double sin_series(double a) {
    const double a2 = a * a;
    double s = 0.0;
    for (std::size_t n = 21; n >= 3; n -= 2) {
        s = (s + ((n / 2) % 2 == 1 ? -inverse_factorials[n] : inverse_factorials[n])) * a2;
    }
    return a + a * s;
}

double cos_series(double a) {
    const double a2 = a * a;
    double s = 0.0;
    // The unsigned counter stops at 0, so it does not wrap.
    for (std::size_t n = 22; n >= 2; n -= 2) {
        s = (s + ((n / 2) % 2 == 1 ? -inverse_factorials[n] : inverse_factorials[n])) * a2;
    }
    return 1.0 + s;
}

// Squared four-term Blackman-Harris window over the kernel span, at every table point.
const std::vector<double>& window_table() {
    // Computed once, at the first call; the language makes concurrent first callers wait. The
    // window does not depend on the rates, so filters share it.
    static const std::vector<double> window = [] {
        std::vector<double> w(window_points);
        const double n = static_cast<double>(window_points - 1);
        for (std::size_t m = 0; m < window_points; ++m) {
            const double u = 2.0 * static_cast<double>(m) / n;   // 2m / N: cos(2πm/N) = cos_pi(u)
            const double v = 0.35875 - 0.48829 * cos_pi(u) + 0.14128 * cos_pi(2.0 * u) - 0.01168 * cos_pi(3.0 * u);
            w[m] = v * v;
        }
        return w;
    }();
    return window;
}

}  // namespace

// Computes sin(πy) by reducing y before multiplying by pi, so whole numbers give zero without a
// rounding residue. For y = 1.25, q is 1 and z is −0.75, which folds to 0.25 with a negative sign:
// −sin(π/4).
double sin_pi(double y) {
    const double q = std::round(y * 0.5);
    double z = y - 2.0 * q;   // exact, in [−1, 1]
    double sign = 1.0;
    if (z < 0.0) {
        z = -z;
        sign = -1.0;
    }
    if (z > 0.5) {
        z = 1.0 - z;
    }
    // Switching to the cosine above 0.25 keeps the series argument within π/4.
    if (z <= 0.25) {
        return sign * sin_series(pi * z);
    }
    return sign * cos_series(pi * (0.5 - z));
}

double cos_pi(double y) { return sin_pi(y + 0.5); }

std::shared_ptr<const SincFilter> SincFilter::build(std::uint32_t from_rate, std::uint32_t to_rate) {
    auto filter = std::make_shared<SincFilter>();
    // 44100 to 48000 has the divisor 300, giving a step of 147 over 160: output n lies at input
    // position n × 147 / 160, so only 160 fractional positions occur. Both rates must be nonzero.
    const std::uint64_t g = std::gcd(static_cast<std::uint64_t>(from_rate), static_cast<std::uint64_t>(to_rate));
    filter->step_ = from_rate / g;
    filter->steps_per_ = to_rate / g;

    // The cutoff is 0.95 of the lower rate's Nyquist frequency; in input frames the kernel is
    // fc × sinc(fc × x), fc relative to the input's Nyquist frequency.
    const double fc = sinc_cutoff * std::min(1.0, static_cast<double>(to_rate) / static_cast<double>(from_rate));
    const std::vector<double>& window = window_table();
    std::vector<double>& table = filter->table_;
    // The extra row is row 0 shifted by one tap; interpolate needs it as the upper neighbour of
    // the last phase.
    table.resize((phases + 1) * taps);
    for (std::size_t p = 0; p <= phases; ++p) {
        for (std::size_t t = 0; t < taps; ++t) {
            // At p = 0 the centre, x = 0, is tap 127; as p grows it moves towards tap 128.
            const double x = (127.0 - static_cast<double>(t)) + static_cast<double>(p) / static_cast<double>(phases);
            const double y = fc * x;
            const double sinc = y == 0.0 ? 1.0 : sin_pi(y) / (pi * y);
            // The window is read backwards in t. Tap 0 of the extra row reaches index taps ×
            // phases, the last point of the window.
            table[p * taps + t] = fc * sinc * window[(taps - 1 - t) * phases + p];
        }
    }
    // Unit gain at DC on average over the phases.
    double sum = 0.0;
    // The extra row is left out, as it would count row 0 twice.
    for (std::size_t i = 0; i < phases * taps; ++i) {
        sum += table[i];
    }
    const double scale = static_cast<double>(phases) / sum;
    for (double& v : table) {
        v *= scale;
    }

    // The cache has to be filled before the table is freed, because interpolate reads the table.
    // Afterwards the non-empty cache keeps coefficients from calling it.
    if (filter->steps_per_ <= cached_phase_limit) {
        filter->cached_.resize(filter->steps_per_ * taps);
        for (std::uint64_t r = 0; r < filter->steps_per_; ++r) {
            filter->interpolate(r, filter->cached_.data() + r * taps);
        }
        std::vector<double>().swap(filter->table_);
    }
    return filter;
}

// residue must be below steps_per_, which keeps p below phases and row p + 1 inside the table.
// Residue 40 of 160 lies a quarter of the way through the rows; w is the remaining fraction
// between two of them.
void SincFilter::interpolate(std::uint64_t residue, float* out) const {
    const std::uint64_t scaled = residue * phases;
    const std::size_t p = static_cast<std::size_t>(scaled / steps_per_);
    const double w = static_cast<double>(scaled % steps_per_) / static_cast<double>(steps_per_);
    const double* a = table_.data() + p * taps;
    const double* b = a + taps;
    for (std::size_t t = 0; t < taps; ++t) {
        out[t] = static_cast<float>(a[t] + w * (b[t] - a[t]));
    }
}

// The result points either into the cache or at scratch, which must hold taps floats. In the
// second case the next call with the same scratch overwrites it.
const float* SincFilter::coefficients(std::uint64_t residue, float* scratch) const {
    if (!cached_.empty()) {
        return cached_.data() + residue * taps;
    }
    interpolate(residue, scratch);
    return scratch;
}

}  // namespace velmora::resample
