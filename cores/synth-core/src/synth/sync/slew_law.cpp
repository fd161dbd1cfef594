/*
 * Moves a value towards a target one sample at a time, with separate rise and fall speeds, either
 * at a constant rate or exponentially. Settings are sanitized first, then turned into per-sample
 * coefficients that advance picks between and hands to step. Reconfiguring leaves the current
 * value where it is, so a running glide carries on from there. The glide settings at the end have
 * their own validity check and a three-way merge.
 */
#include "velmora/synth/sync/slew_law.hpp"

#include <algorithm>
#include <bit>
#include <cmath>

#include "velmora/synth/voice/mono_voice.hpp"

namespace velmora::synth {

namespace {

// Finite values are clamped, while NaN and infinities take the fallback, so an infinite rate does
// not become the upper limit.
float sanitized(float v, float lower, float upper, float fallback) {
    return std::isfinite(v) ? std::clamp(v, lower, upper) : fallback;
}

// The held-note state's ranges.
bool linear_pair_valid(float rise, float fall) {
    return MonoHeldNotes::valid(modular::MonoSettings{glide_law::linear_rate, rise, fall});
}

bool exponential_pair_valid(float rise, float fall) {
    return MonoHeldNotes::valid(modular::MonoSettings{glide_law::exponential_time, rise, fall});
}

}  // namespace

const char* slew_mode_name(SlewMode mode) noexcept { return mode == SlewMode::Linear ? "Linear" : "Exponential"; }

SlewValues sanitized_slew_values(SlewMode mode, SlewValues v) noexcept {
    SlewValues s;
    if (mode == SlewMode::Linear) {
        s.rise = sanitized(v.rise, 0.0f, 1e9f, 24.0f);
        s.fall = sanitized(v.fall, 0.0f, 1e9f, 36.0f);
    } else {
        s.rise = sanitized(v.rise, 0.01f, 60000.0f, 120.0f);
        s.fall = sanitized(v.fall, 0.01f, 60000.0f, 250.0f);
    }
    s.reset_value = sanitized(v.reset_value, -1e6f, 1e6f, 0.0f);
    return s;
}

// Linear speeds are units per second: 24 at 48000 Hz gives 0.0005 per sample. Exponential values
// are time constants in milliseconds: 120 at 48000 Hz gives 1 - exp(-1/5760), about 0.000174.
// expm1 keeps the digits that subtracting from 1 would lose at such small exponents.
double slew_coefficient(SlewMode mode, float v, double fs) noexcept {
    return mode == SlewMode::Linear ? static_cast<double>(v) / fs : -std::expm1(-1000.0 / (static_cast<double>(v) * fs));
}

SlewLaw SlewLaw::create(double sample_rate, SlewMode mode, SlewValues values) noexcept {
    SlewLaw law;
    law.sample_rate = std::isfinite(sample_rate) && sample_rate > 0.0 ? sample_rate : 48000.0;
    law.mode = mode;
    const SlewValues s = sanitized_slew_values(mode, values);
    law.rise_coefficient = slew_coefficient(mode, s.rise, law.sample_rate);
    law.fall_coefficient = slew_coefficient(mode, s.fall, law.sample_rate);
    law.rise_passed = law.rise_applied = s.rise;
    law.fall_passed = law.fall_applied = s.fall;
    law.reset_value = s.reset_value;
    // The glide starts at rest on the reset value.
    law.current = s.reset_value;
    return law;
}

void SlewLaw::configure(SlewMode new_mode, SlewValues values) noexcept {
    const SlewValues s = sanitized_slew_values(new_mode, values);
    if (new_mode == mode) {
        // A NaN stored value compares unequal, so it is always recomputed.
        if (!(s.rise == rise_applied)) rise_coefficient = slew_coefficient(mode, s.rise, sample_rate);
        if (!(s.fall == fall_applied)) fall_coefficient = slew_coefficient(mode, s.fall, sample_rate);
    } else {
        mode = new_mode;
        rise_coefficient = slew_coefficient(mode, s.rise, sample_rate);
        fall_coefficient = slew_coefficient(mode, s.fall, sample_rate);
        // The compensation belongs to linear steps in the old mode and must not leak into the new
        // one.
        compensation = 0.0;
    }
    rise_passed = rise_applied = s.rise;
    fall_passed = fall_applied = s.fall;
    // Changing the reset value does not move the current value.
    reset_value = s.reset_value;
}

double SlewLaw::step(double c, bool exponential, double current, double target, double& compensation) noexcept {
    const double d = target - current;
    if (d == 0.0) return target;
    // fmin/fmax drop a NaN current, so both bounds collapse to the target.
    const double lo = std::fmin(current, target);
    const double hi = std::fmax(current, target);
    // fmax/fmin rather than std::clamp, so that a NaN sum lands on the bounds.
    const auto clamp = [&](double v) { return std::fmin(std::fmax(v, lo), hi); };
    if (exponential) return clamp(current + d * c);
    // A linear speed of 0 holds the value in place, so it never reaches a different target.
    if (c == 0.0) return current;
    // When one step covers the remaining distance the value lands exactly on the target, without
    // overshoot.
    if (c >= std::fabs(d)) {
        compensation = 0.0;
        return target;
    }
    // Compensated summation: the part lost when a small step is added to a large value is taken
    // back on the next call.
    const double s = std::copysign(c, d) - compensation;
    const double next = current + s;
    compensation = (next - current) - s;
    const double clamped = clamp(next);
    // Once the value arrives or is clamped, the stored error no longer describes the last sum and
    // is dropped.
    if (clamped == target || clamped != next) compensation = 0.0;
    return clamped;
}

double SlewLaw::advance(double target) noexcept {
    // The direction is chosen afresh for each sample, so a target that changes sides switches
    // between the rise and fall coefficients at once.
    const bool rise = current <= target;
    current = step(rise ? rise_coefficient : fall_coefficient, mode == SlewMode::Exponential, current, target, compensation);
    return current;
}

bool GlideSettings::is_valid(const GlideSettings& s) noexcept {
    if (s.law == glide_law::linear_rate && !linear_pair_valid(s.rise, s.fall)) return false;
    if (s.law == glide_law::exponential_time && !exponential_pair_valid(s.rise, s.fall)) return false;
    // The absent law is the highest accepted number.
    if (s.law > glide_law::absent) return false;
    if (s.linear.present && !linear_pair_valid(s.linear.rise, s.linear.fall)) return false;
    if (s.exponential.present && !exponential_pair_valid(s.exponential.rise, s.exponential.fall)) return false;
    // The finite test and the range also reject NaN, but only when a reference is present.
    if (s.reference_present && !(std::isfinite(s.reference_hz) && s.reference_hz >= 1e-6 && s.reference_hz <= 1e6)) {
        return false;
    }
    return true;
}

// Combines a change from base to target with what current holds by now: values the target left
// untouched keep their current setting, and the others take the target's.
GlideSettings GlideSettings::merge(const GlideSettings& base, const GlideSettings& current,
                                   const GlideSettings& target) noexcept {
    // Compares bits, so a NaN equals itself and 0.0 differs from -0.0.
    const auto same = [](float a, float b) { return std::bit_cast<std::uint32_t>(a) == std::bit_cast<std::uint32_t>(b); };
    // With the base off there are no speeds to compare, so the target wins unless it is off too.
    if (base.law == glide_law::off) return target.law == glide_law::off ? current : target;
    if (base.law != glide_law::linear_rate && base.law != glide_law::exponential_time) return target;
    if (target.law != base.law) return target;
    if (same(target.rise, base.rise) && same(target.fall, base.fall)) return current;
    if (current.law != base.law) return target;
    GlideSettings out = target;
    // With base 10/20, current 10/30 and target 15/20, the rise becomes 15 and the fall stays 30.
    out.rise = same(target.rise, base.rise) ? current.rise : target.rise;
    out.fall = same(target.fall, base.fall) ? current.fall : target.fall;
    return out;
}

}  // namespace velmora::synth
