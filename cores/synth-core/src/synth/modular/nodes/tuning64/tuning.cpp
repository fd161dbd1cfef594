/*
 * Computes an oscillator frequency from a base, a pitch offset in semitones and a linear offset,
 * and caches the exponential between calls. The binary64 overloads share one template that keeps
 * its cache in the Binary64Tuning object; the binary32 functions use a TuningCache passed in by
 * the caller.
 */
#include "velmora/synth/modular/nodes/tuning.hpp"

#include <algorithm>
#include <bit>
#include <cmath>

#include "velmora/synth/support/fatal.hpp"

namespace velmora::synth::modular {

namespace {

void require_tuning_slots(std::size_t inputs, std::size_t controls) noexcept {
    if (inputs < 3 || controls < 3) fatal("index out of bounds: tuning needs three inputs and three controls");
}

// The clamp keeps a NaN: comparisons with NaN pick the NaN operand.
template <class T>
T clamp_keeping_nan(T v, T bound) noexcept {
    // std::max(-bound, v) returns -bound for a NaN v, so without this return a NaN pitch would
    // turn into -192 semitones.
    if (std::isnan(v)) return v;
    return std::min(bound, std::max(-bound, v));
}

template <class I, class C>
double binary64_frequency(Binary64Tuning& cache, std::span<const I> in, std::span<const C> c) noexcept {
    require_tuning_slots(in.size(), c.size());
    const double base = in[0], semis = in[1], offset = in[2];
    const double ratio = c[0], transpose = c[1], cents = c[2];
    // The result is in octaves: 7 semitones plus a transpose of 5 gives 1, so a ratio of 2. The
    // limit of 192 semitones is 16 octaves.
    const double o = clamp_keeping_nan((semis + transpose) + cents / 100.0, 192.0) / 12.0;
    const std::uint64_t key = std::bit_cast<std::uint64_t>(o);
    // Comparing bits lets a repeated NaN hit the cache, which a floating comparison never would.
    if (key != cache.key) {
        cache.key = key;
        cache.ratio = std::exp2(o);
    }
    // fma adds the offset with a single rounding: base 440, ratio 1, one octave up and offset 3
    // give 883.
    return std::fma(ratio * base, cache.ratio, offset);
}

}  // namespace

namespace tuning {

// Recomputes without testing the key, so the caller decides when the cache is stale. The key is
// the semitone value itself, not octaves.
float refresh_ratio(TuningCache& cache, float semitones) noexcept {
    cache.key = std::bit_cast<std::uint32_t>(semitones);
    cache.ratio = std::exp2(semitones / 12.0f);
    return cache.ratio;
}

float pitch_ratio(TuningCache& cache, std::span<const float> in, std::span<const float> c) noexcept {
    require_tuning_slots(in.size(), c.size());
    return pitch_ratio_at(cache, in[0], in[1], in[2], c[0], c[1], c[2]);
}

}  // namespace tuning

double Binary64Tuning::frequency(std::span<const double> in, std::span<const double> c) noexcept {
    return binary64_frequency(*this, in, c);
}
double Binary64Tuning::frequency(std::span<const double> in, std::span<const float> c) noexcept {
    return binary64_frequency(*this, in, c);
}
double Binary64Tuning::frequency(std::span<const float> in, std::span<const float> c) noexcept {
    return binary64_frequency(*this, in, c);
}

}  // namespace velmora::synth::modular
