/*
 * Shifts the pitch of a mono signal by reading a ring buffer through two moving taps half a cycle
 * apart, crossfaded so that a tap is silent when its delay jumps. set_semitones derives the read
 * ratio and the phase step; process writes one sample, reads both taps and advances the phase.
 */
#include "velmora/fx/pitch_shifter.hpp"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace velmora::fx {
namespace {

constexpr float two_pi = 2.0f * std::numbers::pi_v<float>;

float clamp_unit(float x) { return std::clamp(x, -1.0f, 1.0f); }

// Fractional part in [0, 1); anything non-finite or out of range counts as 0. For 0 ≤ x < 2,
// the usual case, x − 1 is exact and equals the floating remainder, so the call is skipped.
float wrap_phase(float x) {
    if (x >= 0.0f && x < 2.0f) return x < 1.0f ? x : x - 1.0f;
    const float r = std::fmod(x, 1.0f);
    return std::isfinite(r) && r >= 0.0f && r < 1.0f ? r : 0.0f;
}

// Raised-cosine crossfade weight: 0 where the tap's delay jumps.
float weight(float phase) {
    if (!std::isfinite(phase) || phase >= 1.0f) return 0.0f;
    return 0.5f - 0.5f * std::cos(two_pi * (phase - std::floor(phase)));
}

}  // namespace

PitchShifter::PitchShifter(float sample_rate) {
    const float rate = std::isfinite(sample_rate) ? std::clamp(sample_rate, 8000.0f, 384000.0f) : 48000.0f;
    sample_rate_ = rate;
    const double w = std::round(0.06 * static_cast<double>(rate));
    // At 48000 Hz the window is 2880 samples and the ring 11520, so the longest tap delay uses a
    // quarter of it.
    window_ = static_cast<std::uint64_t>(std::clamp(w, 256.0, 4096.0));
    ring_.assign(static_cast<std::size_t>(4 * window_), 0.0f);
}

void PitchShifter::set_semitones(float semitones) noexcept {
    const float s = std::isfinite(semitones) ? std::clamp(semitones, -24.0f, 24.0f) : 0.0f;
    if (std::fabs(s - semitones_) < 0.001f) return;
    semitones_ = s;
    ratio_ = std::exp2(s / 12.0f);
    // An octave up has ratio 2 and step 1/window: the delay shrinks by one sample per sample, so
    // the tap reads at double speed.
    step_ = std::min(std::fabs(ratio_ - 1.0f) / static_cast<float>(window_), 0.25f);
    if (step_ == 0.0f) phase_ = 0.0f;
}

float PitchShifter::tap(float phase, std::uint64_t w) const noexcept {
    const std::uint64_t n = ring_.size();
    const float nf = static_cast<float>(n);
    const float wf = static_cast<float>(window_);
    // Upward shifts shorten the delay as the phase grows; downward shifts lengthen it.
    float d = ratio_ >= 1.0f ? (1.0f - phase) * wf : phase * wf;
    d = std::isfinite(d) ? std::clamp(d, 0.0f, nf - 2.0f) : 0.0f;
    // The remainder of a value already inside (−n, n) is the value itself.
    float position = static_cast<float>(w) - d - 1.0f;
    if (!(std::fabs(position) < nf)) position = std::fmod(position, nf);
    if (position < 0.0f) position += nf;
    if (!std::isfinite(position) || position >= nf) position = 0.0f;
    const float base = std::floor(position);
    const auto i0 = static_cast<std::uint64_t>(base);
    const std::uint64_t i1 = i0 + 1 == n ? 0 : i0 + 1;
    const float f = std::clamp(position - base, 0.0f, 1.0f);
    return ring_[i0] + f * (ring_[i1] - ring_[i0]);
}

float PitchShifter::process(float input) noexcept {
    const float x = std::isfinite(input) ? clamp_unit(input) : 0.0f;
    ring_[write_index_] = x;
    write_index_ = write_index_ + 1 == ring_.size() ? 0 : write_index_ + 1;
    // The ring is written even without a shift, so a later shift finds recent audio to read.
    if (step_ == 0.0f) return x;

    const float p = phase_;
    const float q = wrap_phase(p + 0.5f);
    const float a1 = weight(p);
    const float a2 = weight(q);
    // Weights half a cycle apart add up to 1 apart from rounding; the lower bound keeps the
    // divisor away from 0.
    const float out = (a1 * tap(p, write_index_) + a2 * tap(q, write_index_)) / std::max(a1 + a2, 1e-6f);
    phase_ = wrap_phase(phase_ + step_);
    return std::isfinite(out) ? clamp_unit(out) : 0.0f;
}

}  // namespace velmora::fx
