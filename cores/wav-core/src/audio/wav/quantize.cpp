/*
 * Turns float samples into clamped integers, adding noise from a counter-based generator whose
 * whole state the caller holds, so equal seeds repeat equal output.
 */
#include "audio/wav/quantize.hpp"

#include <cmath>

namespace velmora::wav::detail {

namespace {

constexpr std::uint64_t golden_gamma = 0x9e3779b97f4a7c15ull;

std::uint64_t mix(std::uint64_t z) {
    z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ull;
    z = (z ^ (z >> 27)) * 0x94d049bb133111ebull;
    return z ^ (z >> 31);
}

// The top 53 bits fill a double's mantissa exactly, giving a value in [0, 1).
double uniform(std::uint64_t z) { return static_cast<double>(mix(z) >> 11) * 0x1.0p-53; }

}  // namespace

std::int32_t quantize(float sample, unsigned bits, std::optional<std::uint64_t>& state) {
    const double scale = std::ldexp(1.0, static_cast<int>(bits) - 1);
    const double lo = -scale;
    const double hi = scale - 1.0;
    double noise = 0.0;
    // Advances before the NaN test, so a NaN uses up its two steps too.
    if (state) {
        const std::uint64_t s = *state;
        const std::uint64_t z1 = s + golden_gamma;
        const std::uint64_t z2 = s + 2 * golden_gamma;
        *state = z2;
        noise = uniform(z2) - uniform(z1);
    }
    if (std::isnan(sample)) {
        return 0;
    }
    double v = std::round(static_cast<double>(sample) * scale + noise);
    // At 16 bits, 1.0 scales to 32768 and is clamped to 32767.
    v = std::fmin(std::fmax(v, lo), hi);
    return static_cast<std::int32_t>(v);
}

}  // namespace velmora::wav::detail
