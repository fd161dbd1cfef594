/*
 * Brings a parameter value into the range of its table row, in the value's own precision, with
 * parameters in Hz also capped at a share of the sample rate.
 */
#include <algorithm>
#include <cmath>

#include "velmora/synth/modular/node_kind.hpp"
#include "velmora/synth/support/fatal.hpp"

namespace velmora::synth::modular {
namespace {

// 0.45 rounded to binary32 (0.44999998807907104); the cap is formed in binary32.
constexpr float nyquist_share = 0.45f;
constexpr float cap_without_rate = 21600.0f;

template <typename T>
T clamp_in(T value, T fallback, T minimum, T maximum, bool discrete) {
    // An infinity takes the fallback too, not the nearer bound.
    if (!std::isfinite(value)) value = fallback;
    // fmin/fmax ignore a NaN bound, as the clamp of a row without one should.
    value = std::fmin(maximum, std::fmax(minimum, value));
    // Rounding follows the clamp, so a discrete row needs whole bounds to stay in range.
    return discrete ? std::round(value) : value;
}

}  // namespace

float hz_cap(float sample_rate) {
    // A rate of 44100 Hz gives about 19845; a non-finite one gives 21600, the share at 48000 Hz.
    return std::isfinite(sample_rate) ? nyquist_share * std::clamp(sample_rate, 8000.0f, 384000.0f) : cap_without_rate;
}

float ParameterSpec::effective_maximum(float sample_rate) const {
    if (unit != ParameterUnit::Hz) return maximum;
    const float cap = hz_cap(sample_rate);
    // A NaN maximum in an Hz row means that the cap alone applies.
    return std::isnan(maximum) ? cap : std::fmin(cap, maximum);
}

ParameterValue ParameterSpec::clamp_value(ParameterValue value, float sample_rate) const {
    const float upper = effective_maximum(sample_rate);
    // The comparison is false for a NaN bound, so a row without one passes.
    if (upper < minimum) fatal("clamp bounds out of order");
    const bool discrete = scale == ParameterScale::Discrete;
    if (value.is_binary64()) {
        return ParameterValue::binary64(clamp_in<double>(value.as_f64(), default_value, minimum, upper, discrete));
    }
    return ParameterValue::binary32(clamp_in<float>(value.as_f32(), default_value, minimum, upper, discrete));
}

}  // namespace velmora::synth::modular
