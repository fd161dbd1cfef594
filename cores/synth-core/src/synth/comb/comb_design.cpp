/*
 * Sizes the sample history of a feedback comb and turns frequency, damping and decay or feedback
 * settings into its loop coefficients. The design runs in a fixed order: the phase lag of the
 * damping filter sets the delay, the delay splits into whole samples and an interpolation weight,
 * and the gain comes last because it offsets the losses of both.
 */
#include "velmora/synth/comb/comb_design.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <ostream>

namespace velmora::synth {

namespace {

constexpr double two_pi = 6.283185307179586;
constexpr double ln_thousand = 6.907755278982137;
constexpr double gain_limit = 0.999999;

// Written as a negated test so that NaN gives 0 too; values from 2^64 up saturate, since casting
// them would be undefined.
std::uint64_t whole_samples(double a) noexcept {
    if (!(a > 0.0)) return 0;
    if (a >= 18446744073709551616.0) return std::numeric_limits<std::uint64_t>::max();
    return static_cast<std::uint64_t>(std::floor(a));
}

}  // namespace

std::string_view comb_layout_error_name(CombLayoutError error) noexcept {
    switch (error) {
        case CombLayoutError::InvalidSampleRate: return "InvalidSampleRate";
        case CombLayoutError::InvalidMinimumFrequency: return "InvalidMinimumFrequency";
        case CombLayoutError::HistoryCapacityOverflow: break;
    }
    return "HistoryCapacityOverflow";
}

std::expected<CombLayout, CombLayoutError> plan_comb_layout(double rate, std::uint16_t minimum_hz) noexcept {
    if (!std::isfinite(rate) || rate < 8000.0 || rate > 1536000.0) {
        return std::unexpected(CombLayoutError::InvalidSampleRate);
    }
    if (minimum_hz < 20 || minimum_hz > 1000) return std::unexpected(CombLayoutError::InvalidMinimumFrequency);
    const double samples = std::ceil(rate / static_cast<double>(minimum_hz));
    constexpr double largest = static_cast<double>(std::numeric_limits<std::uint64_t>::max() / 8 - 4);
    if (!(samples <= largest)) return std::unexpected(CombLayoutError::HistoryCapacityOverflow);
    // Four samples beyond the longest period: 48000 Hz and 20 Hz give 2400 + 4 = 2404 samples,
    // 19232 bytes.
    const std::uint64_t capacity = static_cast<std::uint64_t>(samples) + 4;
    return CombLayout{rate, static_cast<double>(minimum_hz), capacity, capacity * 8};
}

std::ostream& operator<<(std::ostream& out, const CombLayout& l) {
    return out << "CombLayout { sample_rate: " << l.sample_rate << ", minimum_frequency_hz: " << l.minimum_frequency_hz
               << ", capacity: " << l.capacity << ", bytes: " << l.bytes << " }";
}

CombDesign CombLaw::design(const CombLaw& law, double rate, CombMode mode) noexcept {
    CombDesign d;
    d.sample_rate = rate;
    d.requested_hz = law.frequency_hz;
    d.frequency_hz = law.frequency_hz;
    d.damping = law.damping;
    d.decay_ms = law.decay_ms;
    const bool decaying = mode != CombMode::Feedback;
    const double sign = mode == CombMode::DecayNegative || (!decaying && law.feedback < 0.0) ? -1.0 : 1.0;
    // Decay per sample that drops the level by a factor of 1000 over decay_ms; zero in feedback
    // mode, which makes m 1.
    const double delta = decaying ? ln_thousand / (law.decay_ms * rate * 0.001) : 0.0;
    const double omega = two_pi * law.frequency_hz / rate;
    const double m = std::exp(delta), r = law.damping;
    const double theta = std::atan2(m * r * std::sin(omega), 1.0 - m * r * std::cos(omega));
    // An inverted loop rings at half its period.
    const double a = ((sign > 0.0 ? two_pi : 3.141592653589793) - theta) / omega;
    // At 48000 Hz and 440 Hz without damping, a is 109.09, so 109 whole samples; inverted, 54.55
    // gives 54.
    d.delay = whole_samples(a);
    const double e = std::clamp((a - static_cast<double>(d.delay)) * omega, 0.0, omega);
    // Solves for the two-tap weight whose phase lag at omega is exactly e, with the later tap
    // scaled by m.
    d.weight = std::clamp(std::sin(e) / (std::sin(omega - e) * m + std::sin(e)), 0.0, 1.0);
    double c = law.feedback;
    if (decaying) {
        const double j = d.weight;
        const double l = std::cos(omega) * (m * j) + (1.0 - j);
        const double k = std::sin(omega) * (-j * m);
        const double n = std::hypot(l, k) * std::exp(static_cast<double>(d.delay) * delta);
        const double p = std::hypot(1.0 - m * r * std::cos(omega), m * r * std::sin(omega));
        // Sets the loop gain to one at the decaying pole: damping gain (1 - r) / p times n, the
        // interpolator and whole-delay gain.
        c = sign / (((1.0 - r) / p) * n);
        d.saturated = std::fabs(c) > gain_limit;
    }
    d.unclamped_gain = c;
    d.gain = std::clamp(c, -gain_limit, gain_limit);
    d.decay_factor = std::exp(-delta);
    return d;
}

}  // namespace velmora::synth
