/*
 * Windowed-sinc lowpass taps are generated in single precision, with a Kaiser window built from a
 * Bessel series. KaiserSinc::fill does the work for the oversampling filter in both its vector and
 * array forms, while the half-band filter has its own loop.
 */
#include "velmora/fx/filter/fir_design.hpp"

#include <cmath>
#include <cstddef>

#include "velmora/dsp/bessel.hpp"

namespace velmora::fx {

std::vector<float> KaiserSinc::table(std::uint64_t n, float centre, float normaliser) {
    std::vector<float> taps(static_cast<std::size_t>(n));
    fill(taps, centre, normaliser);
    return taps;
}

void KaiserSinc::fill(std::span<float> taps, float centre, float normaliser) noexcept {
    for (std::size_t i = 0; i < taps.size(); ++i) {
        const float x = static_cast<float>(i) - centre;
        // 1.3665929 = 0.435·π: the ideal lowpass at 0.435 of Nyquist.
        const float h = x != 0.0f ? std::sin(1.3665929f * x) / (3.1415927f * x) : 0.435f;
        const float r = x / centre;
        float u = 1.0f - r * r;
        // Beyond the window (and for a degenerate centre) the argument is 0, not a NaN root.
        if (!(u > 0.0f)) u = 0.0f;
        // The series takes half the window parameter 7, so the centre reaches 3.5; the callers'
        // normaliser is the series at 3.5, which makes the window 1 there.
        const double m = static_cast<double>(std::sqrt(u) * 7.0f) * 0.5;
        taps[i] = h * (static_cast<float>(dsp::bessel_i0_series(m)) / normaliser);
    }
}

std::vector<float> OversampleFir::design() {
    const auto i0_7 = static_cast<float>(dsp::bessel_i0_series(3.5));
    return KaiserSinc::table(size().first, 39.0f, i0_7);
}

// Centre 39 is (79 − 1)/2, so the taps are symmetric; the assertion ties the array to size().
std::array<float, 79> OversampleFir::design_array() noexcept {
    static_assert(size().first == 79);
    std::array<float, 79> taps{};
    KaiserSinc::fill(taps, 39.0f, static_cast<float>(dsp::bessel_i0_series(3.5)));
    return taps;
}

std::array<float, 24> HalfbandFilter::design() {
    const auto d = static_cast<float>(dsp::bessel_i0_series(4.0));
    std::array<float, 24> taps{};
    for (int j = 0; j < 24; ++j) {
        // x runs over the odd numbers from −23 to 23, so it is never 0 and the sinc needs no
        // special case. Taps at even distances would be zero, apart from the centre, and are not
        // stored.
        const auto x = static_cast<float>(2 * j - 23);
        const float h = std::sin(x * 1.5707964f) / (x * 3.1415927f);
        const float t = x / 23.0f;
        const float u = std::fmax(1.0f - t * t, 0.0f);
        const double m = static_cast<double>(std::sqrt(u)) * 8.0 * 0.5;
        const float w = static_cast<float>(dsp::bessel_i0_series(m)) / d;
        taps[static_cast<std::size_t>(j)] = h * w;
    }
    return taps;
}

}  // namespace velmora::fx
