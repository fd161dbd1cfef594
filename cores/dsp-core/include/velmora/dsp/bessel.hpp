#pragma once

namespace velmora::dsp {

// I0(2y), the modified Bessel function of the first kind and order 0, by its power series in
// double: term_k = term_(k−1)·(y/k)², until a term falls below 1e-12 of the sum or 23 terms
// have been added after the leading 1. The Kaiser windows of the delay kernel and the FIR
// designs all take this exact sequence of operations.
inline double bessel_i0_series(double y) {
    double sum = 1.0;
    double term = 1.0;
    for (int k = 1; k <= 23; ++k) {
        const double q = y / k;
        term = q * q * term;
        sum = sum + term;
        if (term < 1e-12 * sum) break;
    }
    return sum;
}

}  // namespace velmora::dsp
