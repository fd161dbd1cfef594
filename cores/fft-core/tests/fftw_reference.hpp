/*
 * Supplies the FFT tests with a double-precision FFTW reference, an error measure and repeatable
 * random input.
 */
#pragma once

#include <fftw3.h>

#include <cmath>
#include <complex>
#include <cstdint>
#include <random>
#include <vector>

namespace velmora::fft::test {

// Forward unnormalised complex DFT in double precision by FFTW, the reference for our transforms.
inline std::vector<std::complex<double>> fftw_forward(const std::vector<float>& re, const std::vector<float>& im) {
    const int n = static_cast<int>(re.size());
    std::vector<std::complex<double>> in(re.size()), out(re.size());
    // Filling before planning works because FFTW_ESTIMATE leaves the arrays alone. The casts below
    // rely on std::complex<double> being laid out as two doubles.
    for (std::size_t i = 0; i < re.size(); ++i) in[i] = {re[i], im[i]};
    fftw_plan p = fftw_plan_dft_1d(n, reinterpret_cast<fftw_complex*>(in.data()),
                                   reinterpret_cast<fftw_complex*>(out.data()), FFTW_FORWARD, FFTW_ESTIMATE);
    fftw_execute(p);
    fftw_destroy_plan(p);
    return out;
}

// ‖ours − reference‖ / ‖reference‖ over the whole spectrum.
inline double relative_error(const std::vector<float>& re, const std::vector<float>& im,
                             const std::vector<std::complex<double>>& ref) {
    double diff = 0.0, norm = 0.0;
    for (std::size_t k = 0; k < ref.size(); ++k) {
        // std::norm is the squared magnitude, so the root comes last. Reference (3, 4) against (3,
        // 4.05) gives sqrt(0.0025 / 25) = 0.01. The reference must not be all zero.
        diff += std::norm(std::complex<double>(re[k], im[k]) - ref[k]);
        norm += std::norm(ref[k]);
    }
    return std::sqrt(diff / norm);
}

// A fixed seed repeats the same signal on each run with the same standard library.
inline std::vector<float> random_signal(std::size_t n, std::uint32_t seed) {
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> dist(-1.0f, 1.0f);
    std::vector<float> x(n);
    for (float& v : x) v = dist(rng);
    return x;
}

}  // namespace velmora::fft::test
