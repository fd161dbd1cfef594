#pragma once

#include <fftw3.h>

#include <algorithm>
#include <vector>

namespace velmora::synth::testing {

// Power per bin of one periodic stretch (no window): bin k is k cycles per stretch.
inline std::vector<double> power_spectrum(const std::vector<double>& x) {
    const std::size_t length = x.size();
    double* in = fftw_alloc_real(length);
    fftw_complex* out = fftw_alloc_complex(length / 2 + 1);
    fftw_plan plan = fftw_plan_dft_r2c_1d(static_cast<int>(length), in, out, FFTW_ESTIMATE);
    std::copy(x.begin(), x.end(), in);
    fftw_execute(plan);
    std::vector<double> power(length / 2 + 1);
    for (std::size_t k = 0; k < power.size(); ++k) power[k] = out[k][0] * out[k][0] + out[k][1] * out[k][1];
    fftw_destroy_plan(plan);
    fftw_free(in);
    fftw_free(out);
    return power;
}

}  // namespace velmora::synth::testing
