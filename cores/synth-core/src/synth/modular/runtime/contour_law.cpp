/*
 * Runs a sampled envelope through delay, attack, hold, decay, sustain and release, planning each
 * segment from the level the law holds at that moment. Gate calls and setting changes plan a
 * segment; one run_sample call per sample then counts it down and moves to the next stage when its
 * length is reached. ContourEnvelope and AdditivePartials are two fronts over the same internal
 * functions: the first computes each curve afresh, the second goes through a bank's cache. A law
 * should come from make, since segment lengths depend on its rate and sanitized settings.
 */
#include "velmora/synth/modular/runtime/contour_law.hpp"

#include <algorithm>
#include <bit>
#include <cmath>

namespace velmora::synth::modular {
namespace {

// Caps a segment at 2^32 − 1 samples, so the conversion from double to integer stays in range.
constexpr double longest_segment = 4294967295.0;
// Delay, attack, hold and decay can all have zero length, and going from delay to sustain then
// takes four transitions within one sample.
constexpr int most_transitions = 4;

// A zero-length segment still gets a curve, and this keeps the division by its length defined.
std::uint64_t at_least_one(std::uint64_t samples) { return std::max<std::uint64_t>(samples, 1); }

// The curve of a new segment: computed, or through a bank's cache.
ContourCurve curve_of(PartialCurveCache* cache, float v, std::uint64_t samples) {
    return cache != nullptr ? cache->curve(samples, v) : ContourEnvelope::curve(v, samples);
}

// Progress restarts at zero because the new curve is measured from law.start; the compensation
// belongs to the old progress and must go with it.
void set_curve(ContourLaw& law, PartialCurveCache* cache, float v, std::uint64_t samples) {
    const ContourCurve c = curve_of(cache, v, samples);
    law.growth = c.growth;
    law.step = c.step;
    law.progress = 0.0;
    law.compensation = 0.0;
}

// The level is left alone and becomes the start, so a segment continues where the last one
// stopped. A caller that wants another starting point must set law.level before the call.
void begin(ContourLaw& law, PartialCurveCache* cache, ContourStage stage, float ms, double target, float v) {
    law.stage = stage;
    law.elapsed = 0;
    law.length = ContourEnvelope::samples(ms, law.rate);
    law.start = law.level;
    law.target = target;
    set_curve(law, cache, v, law.length);
}

void transition(ContourLaw& law, PartialCurveCache* cache) {
    const EnvelopeSettings& e = law.settings;
    switch (law.stage) {
        case ContourStage::Delay: begin(law, cache, ContourStage::Attack, e.attack, 1.0, e.attack_curvature); break;
        case ContourStage::Attack:
            // Land exactly on the peak before hold takes the level as its start, whatever rounding
            // the stepped curve has left.
            law.level = 1.0;
            begin(law, cache, ContourStage::Hold, e.hold, 1.0, 0.0f);
            break;
        case ContourStage::Hold: begin(law, cache, ContourStage::Decay, e.decay, e.sustain, e.decay_curvature); break;
        case ContourStage::Decay:
            law.level = e.sustain;
            law.stage = ContourStage::Sustain;
            break;
        case ContourStage::Release: ContourEnvelope::clear(law); break;
        case ContourStage::Idle:
        case ContourStage::Sustain: break;
    }
}

// Delay and hold just count samples and leave the level as it is.
bool curved(ContourStage stage) {
    return stage == ContourStage::Attack || stage == ContourStage::Decay || stage == ContourStage::Release;
}

bool running(ContourStage stage) { return stage != ContourStage::Idle && stage != ContourStage::Sustain; }

// Zero-length stages are crossed first without using up the sample, then one sample is counted.
// The closing transition runs in the same call, so the last attack sample already yields exactly
// 1.0. With an attack of 2 samples and a hold of 0, the second attack call enters hold, and the
// next call crosses it and takes the first decay sample.
void run_sample(ContourLaw& law, PartialCurveCache* cache) {
    for (int i = 0; i < most_transitions && running(law.stage) && law.elapsed >= law.length; ++i) transition(law, cache);
    if (!running(law.stage) || law.elapsed >= law.length) return;
    ++law.elapsed;
    if (curved(law.stage)) ContourEnvelope::step_progress(law);
    if (law.elapsed == law.length) transition(law, cache);
}

// Applies new settings without a jump in level. Changes to fields of other stages are stored and
// read when those stages begin. Elapsed time is kept and the curve fitted to what remains: 300
// samples into an attack cut from 1000 to 500, it runs from the present level to 1.0 over 200
// samples.
void replan(ContourLaw& law, PartialCurveCache* cache, const EnvelopeSettings& n) {
    const EnvelopeSettings old = law.settings;
    if (n == old) return;
    law.settings = n;
    double target = law.level;
    float v = 0.0f;
    float ms = 0.0f;
    switch (law.stage) {
        case ContourStage::Delay:
            if (n.delay == old.delay) return;
            ms = n.delay;
            break;
        case ContourStage::Attack:
            if (n.attack == old.attack && n.attack_curvature == old.attack_curvature) return;
            ms = n.attack, target = 1.0, v = n.attack_curvature;
            break;
        case ContourStage::Hold:
            if (n.hold == old.hold) return;
            ms = n.hold;
            break;
        case ContourStage::Decay:
            if (n.decay == old.decay && n.sustain == old.sustain && n.decay_curvature == old.decay_curvature) return;
            ms = n.decay, target = n.sustain, v = n.decay_curvature;
            break;
        case ContourStage::Sustain:
            if (n.sustain == old.sustain) return;
            // A glide to the new sustain over the whole decay: the sustain has no samples left.
            begin(law, cache, ContourStage::Decay, n.decay, n.sustain, n.decay_curvature);
            return;
        case ContourStage::Release:
            if (n.release == old.release && n.release_curvature == old.release_curvature) return;
            ms = n.release, target = 0.0, v = n.release_curvature;
            break;
        case ContourStage::Idle: return;
    }
    law.length = ContourEnvelope::samples(ms, law.rate);
    law.start = law.level;
    law.target = target;
    // If the new length has already been passed, a one-sample curve is set, and the next
    // run_sample leaves the stage before stepping it.
    set_curve(law, cache, v, law.elapsed < law.length ? law.length - law.elapsed : 1);
}

// Without a reset, the delay holds the present level and the attack climbs from there, so a
// retrigger does not click back to zero.
void rise(ContourLaw& law, PartialCurveCache* cache, bool reset_level) {
    if (reset_level) law.level = 0.0;
    begin(law, cache, ContourStage::Delay, law.settings.delay, law.level, 0.0f);
}

// A repeated gate-off must not restart a release under way. At level zero, as in a first delay,
// there is nothing to fade and the law goes straight to idle.
void fall(ContourLaw& law, PartialCurveCache* cache) {
    if (law.stage == ContourStage::Idle || law.stage == ContourStage::Release) return;
    if (law.level != 0.0) {
        begin(law, cache, ContourStage::Release, law.settings.release, 0.0, law.settings.release_curvature);
    } else {
        ContourEnvelope::clear(law);
    }
}

}  // namespace

ContourLaw ContourLaw::make(double rate, const EnvelopeSettings& settings) noexcept {
    ContourLaw law;
    law.rate = std::isfinite(rate) ? std::clamp(rate, 8000.0, 1536000.0) : 48000.0;
    law.settings = settings.sanitized();
    return law;
}

std::uint64_t ContourEnvelope::samples(double ms, double rate) noexcept {
    // Rounding up gives a short positive time at least one sample: 0.01 ms at 48000 Hz is 0.48,
    // hence 1. The negated test below also turns NaN into 0.
    const double n = std::ceil(ms * rate / 1000.0);
    if (!(n > 0.0)) return 0;
    return static_cast<std::uint64_t>(std::min(n, longest_segment));
}

// The recurrence p += p * growth + step, started at 0, gives expm1(v * k / b) / expm1(v) after k
// steps and so reaches 1 at k = b. Zero curvature would be 0/0 and is handled as a straight line:
// 4 samples give a step of 0.25.
ContourCurve ContourEnvelope::curve(double v, std::uint64_t samples) noexcept {
    const double b = static_cast<double>(at_least_one(samples));
    if (v == 0.0) return {0.0, 1.0 / b};
    const double c = std::expm1(v / b);
    return {c, c / std::expm1(v)};
}

void ContourEnvelope::step(ContourLaw& law) noexcept {
    if (running(law.stage) && law.elapsed >= law.length) transition(law, nullptr);
}

void ContourEnvelope::update_settings(ContourLaw& law, const EnvelopeSettings& raw) noexcept {
    replan(law, nullptr, raw.sanitized());
}

void ContourEnvelope::advance_across(ContourLaw& law) noexcept { run_sample(law, nullptr); }

void ContourEnvelope::gate_on(ContourLaw& law, bool reset_level) noexcept { rise(law, nullptr, reset_level); }

void ContourEnvelope::gate_off(ContourLaw& law) noexcept { fall(law, nullptr); }

void ContourEnvelope::clear(ContourLaw& law) noexcept {
    law.stage = ContourStage::Idle;
    law.level = 0.0;
    law.elapsed = law.length = 0;
    law.start = law.target = law.progress = law.compensation = law.growth = law.step = 0.0;
}

ContourCurve PartialCurveCache::curve(std::uint64_t samples, float v) noexcept {
    const std::uint64_t b = at_least_one(samples);
    const std::uint32_t bits = std::bit_cast<std::uint32_t>(v);
    // Comparing curvature by its bits lets a NaN match itself; +0 and −0 merely occupy separate
    // keys.
    if (last.samples == b && last.curvature_bits == bits) return last.curve;
    // Each key maps to one of eight slots and a miss overwrites it. With v = 0, lengths 480 and
    // 488 both fall in slot 0 and evict each other.
    Entry& slot = entries[(bits ^ static_cast<std::uint32_t>(b) ^ static_cast<std::uint32_t>(b >> 32)) & 7u];
    if (slot.samples != b || slot.curvature_bits != bits) slot = {ContourEnvelope::curve(v, b), b, bits};
    last = slot;
    return slot.curve;
}

// The returned reference points at the memo, which the next call with different raw bits
// overwrites, so callers must copy what they keep, as replan does. The memo_valid flag forces the
// first call to compute, whatever memo_raw holds.
const EnvelopeSettings& PartialCurveCache::sanitized(const EnvelopeSettings& raw) noexcept {
    const std::array<std::uint32_t, 9> words{
        std::bit_cast<std::uint32_t>(raw.delay),           std::bit_cast<std::uint32_t>(raw.attack),
        std::bit_cast<std::uint32_t>(raw.hold),            std::bit_cast<std::uint32_t>(raw.decay),
        std::bit_cast<std::uint32_t>(raw.sustain),         std::bit_cast<std::uint32_t>(raw.release),
        std::bit_cast<std::uint32_t>(raw.attack_curvature), std::bit_cast<std::uint32_t>(raw.decay_curvature),
        std::bit_cast<std::uint32_t>(raw.release_curvature)};
    if (!memo_valid || words != memo_raw) {
        memo_valid = true;
        memo_raw = words;
        memo_sanitized = raw.sanitized();
    }
    return memo_sanitized;
}

void AdditivePartials::update(PartialCurveCache& bank, ContourLaw& law, const EnvelopeSettings& raw) noexcept {
    replan(law, &bank, bank.sanitized(raw));
}

void AdditivePartials::envelope_step_across(PartialCurveCache& bank, ContourLaw& law) noexcept {
    run_sample(law, &bank);
}

void AdditivePartials::gate_on(PartialCurveCache& bank, ContourLaw& law, bool reset_level) noexcept {
    rise(law, &bank, reset_level);
}

void AdditivePartials::gate_off(PartialCurveCache& bank, ContourLaw& law) noexcept { fall(law, &bank); }

}  // namespace velmora::synth::modular
