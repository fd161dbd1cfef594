#include "sinc/dot_kernels.hpp"

namespace velmora::resample::detail {

void dot_batch_portable(const float* const* coefs, const float* const* x, std::size_t count, float* out) {
    for (std::size_t i = 0; i < count; ++i) {
        const float* c = coefs[i];
        const float* s = x[i];
        float acc[64];
        for (int j = 0; j < 64; ++j) {
            acc[j] = c[j] * s[j];
        }
        for (int b = 64; b < 256; b += 64) {
            for (int j = 0; j < 64; ++j) {
                acc[j] = acc[j] + c[b + j] * s[b + j];
            }
        }
        for (int h = 32; h >= 1; h /= 2) {
            for (int j = 0; j < h; ++j) {
                acc[j] = acc[j] + acc[j + h];
            }
        }
        out[i] = acc[0];
    }
}

}  // namespace velmora::resample::detail
