/*
 * Drives an ADSR law from a gate signal and a parameter span holding four times followed by a
 * level. Each tick refreshes the coefficients if needed, turns gate changes into start or release,
 * then advances the law by one value.
 */
#include "velmora/synth/modular/runtime/envelope_adapter.hpp"

#include <bit>

#include "velmora/synth/support/fatal.hpp"

namespace velmora::synth::modular {
namespace {

constexpr std::size_t level_slot = 4;

std::array<std::uint32_t, 4> key_of(std::span<const float> p) {
    if (p.size() < 4) fatal("index out of bounds: envelope times");
    return {std::bit_cast<std::uint32_t>(p[0]), std::bit_cast<std::uint32_t>(p[1]), std::bit_cast<std::uint32_t>(p[2]),
            std::bit_cast<std::uint32_t>(p[3])};
}

}  // namespace

EnvelopeNodeState EnvelopeNodeState::make(float sample_rate, std::span<const float> p, bool binary64) noexcept {
    EnvelopeNodeState s;
    s.times_key = key_of(p);
    EnvelopeTimes times{p[0], p[1], p[2], p[3]};
    s.law = EnvelopeLaw::make(sample_rate, times, binary64);
    return s;
}

// Clearing gated makes a gate that is still high count as a new rising edge on the next tick.
void EnvelopeNodeState::reset() noexcept {
    law.reset();
    gated = false;
}

void EnvelopeAdapter::update_times(EnvelopeNodeState& s, std::span<const float> p) noexcept {
    const auto key = key_of(p);
    // Coefficients are recomputed when the bits of a time differ, so a settings change that
    // touches just the level costs no more than this comparison.
    if (key == s.times_key) return;
    s.times_key = key;
    EnvelopeTimes times{p[0], p[1], p[2], p[3]};
    EnvelopeCoefficients::compute_for_mode(s.law, times);
}

float EnvelopeAdapter::tick(EnvelopeNodeState& s, float gate, std::span<const float> p, bool settings_changed) noexcept {
    if (p.size() <= level_slot) fatal("index out of bounds: envelope level");
    // New times go in before the gate edge is handled, so a note starting on this tick uses them.
    if (settings_changed) update_times(s, p);
    const bool high = gate >= 0.5f;
    if (high && !s.gated) s.law.start();
    if (!high && s.gated) s.law.release();
    s.gated = high;
    return AdsrEnvelope::next(s.law) * p[level_slot];
}

// Leaves gated untouched, so a rising gate seen by a later tick starts the law again.
void EnvelopeAdapter::note_start(EnvelopeNodeState& s) noexcept { s.law.start(); }

}  // namespace velmora::synth::modular
