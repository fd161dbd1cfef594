/*
 * Computes the 256-tap dot product in plain C++. It keeps 64 partial sums instead of one running
 * total because float addition depends on order, and the vector kernels add in this one.
 */
#include "sinc/dot_kernels.hpp"

namespace velmora::resample::detail {

namespace {

float dot(const float* c, const float* s) {
    float acc[64];
    for (int j = 0; j < 64; ++j) {
        acc[j] = c[j] * s[j];
    }
    for (int b = 64; b < 256; b += 64) {
        for (int j = 0; j < 64; ++j) {
            acc[j] = acc[j] + c[b + j] * s[b + j];
        }
    }
    // h = 32 adds sums 32 .. 63 onto 0 .. 31; the last pass, h = 1, leaves the total in acc[0].
    for (int h = 32; h >= 1; h /= 2) {
        for (int j = 0; j < h; ++j) {
            acc[j] = acc[j] + acc[j + h];
        }
    }
    return acc[0];
}

}  // namespace

void dot_batch_portable(const float* const* coefs, const float* const* x, std::size_t count, float* out) {
    for (std::size_t i = 0; i < count; ++i) {
        out[i] = dot(coefs[i], x[i]);
    }
}

void dot_shared_portable(const float* coefs, const float* const* x, std::size_t count, float* const* out) {
    for (std::size_t i = 0; i < count; ++i) {
        *out[i] = dot(coefs, x[i]);
    }
}

}  // namespace velmora::resample::detail
