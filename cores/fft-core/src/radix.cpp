/*
 * Computes a plain recursive radix-2 FFT and, on top of it, the magnitude spectrum of a signal's
 * start. padded_fft picks a power-of-two size, removes the mean, applies a Hann window, and passes
 * the zero-padded buffers to recursive_fft, which overwrites them.
 */
#include "velmora/fft/radix.hpp"

#include <algorithm>
#include <bit>
#include <cmath>

namespace velmora::fft {

namespace {
constexpr float pi = 3.1415927f;
constexpr float two_pi = 6.2831855f;
}  // namespace

// Unnormalised; sign -1 gives the forward transform. The length comes from re, must be a power of
// two, and im must match it. The halves are copied out first because the final loop overwrites
// both re[k] and re[k + c].
void recursive_fft(std::span<float> re, std::span<float> im, float sign) {
    const std::size_t n = re.size();
    if (n <= 1) return;
    const std::size_t c = n / 2;
    std::vector<float> even_re(c), even_im(c), odd_re(c), odd_im(c);
    for (std::size_t k = 0; k < c; ++k) {
        even_re[k] = re[2 * k];
        even_im[k] = im[2 * k];
        odd_re[k] = re[2 * k + 1];
        odd_im[k] = im[2 * k + 1];
    }
    recursive_fft(even_re, even_im, sign);
    recursive_fft(odd_re, odd_im, sign);
    const float step = (sign + sign) * pi;
    const auto nf = static_cast<float>(n);
    for (std::size_t k = 0; k < c; ++k) {
        // For n = 4, k = 1 and sign = -1 the angle is -pi/2, so t is about (odd_im, -odd_re).
        const float angle = static_cast<float>(k) * step / nf;
        const float cs = std::cos(angle);
        const float sn = std::sin(angle);
        const float t_re = cs * odd_re[k] - sn * odd_im[k];
        const float t_im = sn * odd_re[k] + cs * odd_im[k];
        re[k] = even_re[k] + t_re;
        im[k] = even_im[k] + t_im;
        re[k + c] = even_re[k] - t_re;
        im[k + c] = even_im[k] - t_im;
    }
}

}  // namespace velmora::fft

namespace velmora::spectrum {

std::vector<float> padded_fft(std::span<const float> signal, std::uint64_t length) {
    const std::uint64_t size = length < 3 ? 2 : std::bit_ceil(length);
    const auto sz = static_cast<std::size_t>(size);
    std::vector<float> re(sz, 0.0f), im(sz, 0.0f);
    // The cut is at the padded size, not at length: with length 1000, a signal of 1020 samples is
    // used whole.
    const std::size_t n = std::min<std::size_t>(sz, signal.size());
    if (n == 0) return std::vector<float>(sz / 2 + 1, 0.0f);
    float sum = -0.0f;
    for (std::size_t j = 0; j < n; ++j) sum += signal[j];
    const float mean = sum / static_cast<float>(n);
    // The n - 1 divisor puts window zeros at both ends; the 1 avoids dividing by zero for a single
    // sample.
    const auto d = static_cast<float>(n > 1 ? n - 1 : 1);
    for (std::size_t j = 0; j < n; ++j) {
        re[j] = (signal[j] - mean) * (0.5f - std::cos(static_cast<float>(j) * fft::two_pi / d) * 0.5f);
    }
    fft::recursive_fft(re, im, -1.0f);
    std::vector<float> mags(sz / 2 + 1);
    for (std::size_t k = 0; k < mags.size(); ++k) mags[k] = std::sqrt(im[k] * im[k] + re[k] * re[k]);
    return mags;
}

}  // namespace velmora::spectrum
