#include "velmora/synth/generation/musical_clock.hpp"

#include <algorithm>
#include <bit>
#include <cmath>

namespace velmora::synth {

namespace {

// fmod(value, 1) bit for bit (the difference is exact and keeps the sign of a zero), without
// the library's long division on large values.
double unit_remainder(double value) noexcept {
    const double r = std::copysign(value - std::trunc(value), value);
    return r < 0.0 ? r + 1.0 : r;
}

}  // namespace

double MusicalClockNode::phase(MusicalClockCache& cache, const TransportState& transport, float rate_multiplier,
                               float offset) noexcept {
    const float m = std::clamp(std::isfinite(rate_multiplier) ? rate_multiplier : 1.0f, 1.0f / 64.0f, 64.0f);
    const double beats = transport.anchor_beat;
    double beat_phase = 0.0;
    if (cache.occupied == 1 && std::bit_cast<std::uint64_t>(cache.beats) == std::bit_cast<std::uint64_t>(beats) &&
        std::bit_cast<std::uint32_t>(cache.rate_multiplier) == std::bit_cast<std::uint32_t>(m)) {
        beat_phase = cache.beat_phase;
    } else {
        const double product = beats * static_cast<double>(m);
        const double error = std::fma(beats, static_cast<double>(m), -product);
        beat_phase = unit_remainder(unit_remainder(product) + error);
        // A transport without a finite anchor counts from beat 0.
        if (!std::isfinite(beat_phase)) beat_phase = 0.0;
        cache = {1, beats, beat_phase, m};
    }
    const double o = std::clamp(std::isfinite(offset) ? static_cast<double>(offset) : 0.0, 0.0, 1.0);
    // Counts below 2^64 take the one-instruction conversion; both round to nearest.
    const double frames = transport.frames >> 64 == 0 ? static_cast<double>(static_cast<std::uint64_t>(transport.frames))
                                                       : static_cast<double>(transport.frames);
    double q = unit_remainder(static_cast<double>(m) * (frames * transport.tempo_bpm) / (60.0 * transport.sample_rate));
    if (!std::isfinite(q)) q = 0.0;
    const double result = unit_remainder(o + (beat_phase + q));
    return result == 1.0 ? 0.0 : result;
}

}  // namespace velmora::synth
