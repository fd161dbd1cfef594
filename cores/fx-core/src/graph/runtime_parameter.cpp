/*
 * Fits a parameter's descriptor to a sample rate and builds the runtime record from it.
 * RuntimeParameter::create first passes the descriptor through at_rate, which may lower the
 * maximum or set the minimum, and then clamps the wanted value to the adapted range. An
 * unsupported rate, an unusable range or a non-finite value comes back as an error, and no record
 * is made.
 */
#include "velmora/fx/graph/runtime_parameter.hpp"

#include <algorithm>
#include <cmath>

#include "velmora/dsp/invariant.hpp"

namespace velmora::fx {

namespace {

bool frequency_key(std::uint8_t key) {
    switch (key) {
        case 2: case 8: case 34: case 35: case 72: case 73: case 178: case 213: return true;
        default: return false;
    }
}

}  // namespace

std::expected<ParameterDescriptor, EffectGraphError> at_rate(const ParameterDescriptor& descriptor, float sample_rate) {
    if (!std::isfinite(sample_rate) || sample_rate < 8000.0f || sample_rate > 384000.0f)
        return std::unexpected(EffectGraphError::of(EffectGraphErrorCode::SampleRate));
    const double rate = sample_rate;
    ParameterDescriptor d = descriptor;
    // fmin keeps the rate limit when the maximum is NaN.
    if (frequency_key(d.id)) d.maximum = std::fmin(d.maximum, 0.45 * rate);
    if (d.id == 166 || d.id == 167) d.maximum = std::fmin(d.maximum, 0.42 * rate);
    // 1000 / rate is the length of one frame in milliseconds, about 0.0208 at 48000 Hz.
    if (d.id == 5) d.minimum = 1000.0 / rate;
    // This has to come before the clamp, because std::clamp is undefined when the minimum exceeds
    // the maximum. At 8000 Hz a frequency key's maximum is at most 3600, so a minimum of 4000 is
    // refused here.
    if (!std::isfinite(d.maximum) || d.minimum > d.maximum || std::isnan(d.minimum))
        return std::unexpected(EffectGraphError::invalid("invalid physical parameter range"));
    d.default_value = std::clamp(d.default_value, d.minimum, d.maximum);
    return d;
}

std::expected<RuntimeParameter, EffectGraphError> RuntimeParameter::create(const ParameterDescriptor& descriptor,
                                                                           std::uint32_t node, std::uint8_t key,
                                                                           double value, float sample_rate) {
    auto adapted = at_rate(descriptor, sample_rate);
    if (!adapted) return std::unexpected(adapted.error());
    if (!std::isfinite(value)) return std::unexpected(EffectGraphError::invalid("non-finite physical effect parameter"));
    RuntimeParameter p;
    p.minimum = adapted->minimum;
    p.maximum = adapted->maximum;
    // The request is kept as given; current and target hold the clamped value, rounded for a
    // discrete row.
    p.requested = value;
    p.current = std::clamp(value, p.minimum, p.maximum);
    if (adapted->discrete) p.current = std::round(p.current);
    // With target equal to current a new record starts at rest and has nothing to smooth.
    p.target = p.current;
    // The smoothing time in frames; NaN and negative times jump.
    const double ms = std::isnan(adapted->smoothing_ms) ? 0.0 : std::max(adapted->smoothing_ms, 0.0);
    p.coefficient = time_coefficient(ms * 0.001, std::max(static_cast<double>(sample_rate), 1.0));
    p.flags = adapted->discrete ? 1 : 0;
    p.node = node;
    p.key = key;
    p.descriptor = *adapted;
    p.sample_rate = sample_rate;
    return p;
}

}  // namespace velmora::fx

namespace velmora::fx::detail {

void stop_short_parameter_list() { dsp::detail::stop_broken("studio parameter index out of range"); }

}  // namespace velmora::fx::detail
