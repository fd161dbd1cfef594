/*
 * An optional compressor is followed by a peak guard, each applying one gain to both channels so
 * that the stereo balance holds. Parameters arrive as doubles, are narrowed to nine floats and are
 * kept, so that update_parameters can ignore a call that changes nothing. Where the compressor is
 * off, the guard alone handles the frame.
 */
#include "velmora/fx/dynamics/stereo_bus.hpp"

#include <bit>
#include <cmath>

#include "velmora/base/fatal.hpp"

namespace velmora::fx {

namespace {

// This lies halfway between 0.5 and the float below it, a tie that rounds to 0.5. Testing the
// double against it therefore agrees with testing the narrowed float against 0.5, and values that
// update_parameters sees as the same cannot differ in the switch.
constexpr double switch_on = 0.4999999850988388;  // 0.5 − 2^-26

float finite_or_zero(float x) { return std::isfinite(x) ? x : 0.0f; }

[[noreturn]] void stop_short_bus() {
    base::fatal("velmora: broken invariant: stereo bus descriptor shape");
}

// Takes the first nine values; a shorter span is fatal, a longer one has its rest ignored.
std::array<float, 9> narrowed(std::span<const double> values) {
    if (values.size() < 9) stop_short_bus();
    std::array<float, 9> v{};
    for (std::size_t i = 0; i < 9; ++i) v[i] = static_cast<float>(values[i]);
    return v;
}

StereoBusSettings settings_of(std::span<const double> values, const std::array<float, 9>& v) {
    return {values[0] >= switch_on, {v[1], v[2], v[3], v[4], v[5], v[6]}, v[7], v[8]};
}

}  // namespace

PeakGuard PeakGuard::create(float sample_rate) {
    PeakGuard g;
    g.sample_rate = sample_rate;
    g.configure(0.95f, 60.0f);
    return g;
}

// Leaves gain alone, so it can run between samples. At 48 kHz, 60 ms is 2880 samples and a
// coefficient of about 0.000347.
void PeakGuard::configure(float new_ceiling, float release_ms) {
    ceiling = std::clamp(std::isfinite(new_ceiling) ? new_ceiling : 0.95f, 0.01f, 1.0f);
    const float ms = std::clamp(std::isfinite(release_ms) ? release_ms : 60.0f, 1.0f, 5000.0f);
    release_coefficient = 1.0f - std::exp(-1.0f / (ms / 1000.0f * sample_rate));
}

std::array<float, 2> PeakGuard::process(float in_left, float in_right) {
    const float l = finite_or_zero(in_left), r = finite_or_zero(in_right);
    const float peak = std::max(std::fabs(l), std::fabs(r));
    // The gain this frame needs: ceiling 0.95 and peak 1.9 give 0.5. The max keeps it at 1 or
    // below for quiet frames and the divisor above zero.
    const float q = ceiling / std::max(ceiling, peak);
    const float before = gain;
    // Reduction is immediate; release moves toward 1 but never past what this frame allows.
    if (q < 1.0f && q <= gain) gain = q;
    else gain = std::min(q, gain + (1.0f - gain) * release_coefficient);
    // In f32 the release stalls short of 1 (near 0.99991 at 60 ms) once a step rounds back to
    // the same gain; a stalled release ends at 1 like one that passed 0.999999.
    if (q == 1.0f && (gain > 0.999999f || gain == before)) gain = 1.0f;
    // The clamp covers the rounding of l·f past the ceiling.
    return {std::clamp(l * gain, -ceiling, ceiling), std::clamp(r * gain, -ceiling, ceiling)};
}

StereoBus StereoBus::build(float rate, const StereoBusSettings& settings) {
    StereoBus bus;
    bus.sample_rate = std::clamp(std::isfinite(rate) ? rate : 48000.0f, 1000.0f, 768000.0f);
    bus.guard = PeakGuard::create(bus.sample_rate);
    bus.guard.configure(settings.ceiling, settings.guard_release);
    bus.compressor_on = settings.compressor_on;
    if (bus.compressor_on) {
        CompressorSettings c = settings.dynamics.stage_settings();
        bus.compressor = Compressor::create(bus.sample_rate, c);
    }
    return bus;
}

StereoBus StereoBus::create(float rate, std::span<const double> values) {
    const auto v = narrowed(values);
    StereoBus bus = build(rate, settings_of(values, v));
    bus.values = v;
    return bus;
}

// Switching on builds a new compressor, so nothing carries over from an earlier on period.
void StereoBus::apply_update(const StereoBusSettings& settings) {
    CompressorSettings c = settings.dynamics.stage_settings();
    if (settings.compressor_on) {
        if (compressor_on) compressor.set_parameters(c);
        else compressor = Compressor::create(sample_rate, c);
    }
    compressor_on = settings.compressor_on;
    guard.configure(settings.ceiling, settings.guard_release);
}

void StereoBus::update_parameters(std::span<const double> new_values) {
    const auto v = narrowed(new_values);
    bool same = true;
    // Comparing bits makes a repeated NaN count as unchanged, while 0 and −0 differ.
    for (std::size_t i = 0; i < 9; ++i) same &= std::bit_cast<std::uint32_t>(v[i]) == std::bit_cast<std::uint32_t>(values[i]);
    if (same) return;
    apply_update(settings_of(new_values, v));
    ++updates;
    values = v;
}

std::array<float, 2> StereoBus::compress_frame(float in_left, float in_right) {
    if (!compressor_on) return guard.process(in_left, in_right);
    // Cleaned before the compressor, so a NaN or infinity never becomes its level.
    const float l = finite_or_zero(in_left), r = finite_or_zero(in_right);
    const float g = compressor.step(std::max(std::fabs(l), std::fabs(r)));
    return guard.process(l * g, r * g);
}

void StereoBus::reset() {
    guard.gain = 1.0f;
    if (compressor_on) compressor.clear_state();
}

}  // namespace velmora::fx
