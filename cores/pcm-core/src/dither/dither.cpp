/*
 * Quantizes float samples to signed integers, optionally adding noise from a SplitMix64 sequence
 * held in the object, so equal seeds and equal call sequences give equal output.
 */
#include "velmora/pcm/dither.hpp"

#include <cmath>

namespace velmora::pcm {

namespace {

constexpr std::uint64_t golden_gamma = 0x9e3779b97f4a7c15ULL;

// Top 53 bits as a uniform value in [0, 1).
double uniform(std::uint64_t z) { return static_cast<double>(z >> 11) * 0x1.0p-53; }

}  // namespace

std::uint64_t splitmix64_mix(std::uint64_t z) {
    z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
    z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
    return z ^ (z >> 31);
}

std::int32_t Dither::quantize(float sample, unsigned bits) {
    const double scale = std::ldexp(1.0, static_cast<int>(bits) - 1);
    const double lo = -scale;
    const double hi = scale - 1.0;
    double noise = 0.0;
    if (state_) {
        const std::uint64_t s = *state_;
        const std::uint64_t z1 = s + golden_gamma;
        const std::uint64_t z2 = s + 2 * golden_gamma;
        *state_ = z2;
        // The difference of two uniform values in [0, 1) is triangular over (−1, 1), in units of
        // one integer step.
        noise = uniform(splitmix64_mix(z2)) - uniform(splitmix64_mix(z1));
    }
    const double x = static_cast<double>(sample);
    // Comes after the draw, so a NaN sample still advances the state by two steps.
    if (std::isnan(x)) return 0;
    double v = std::round(x * scale + noise);
    if (v < lo) v = lo;
    // At 16 bits a sample of 1.0 scales to 32768 and is clamped to 32767.
    if (v > hi) v = hi;
    return static_cast<std::int32_t>(v);
}

}  // namespace velmora::pcm
