#pragma once

#include <array>
#include <cstdint>

#include "velmora/synth/modular/shared_entries.hpp"

// The delay-attack-hold-decay-sustain-release law with curved attack, decay and release, shared
// by the contour envelope node and by every partial of the partial banks. A curved segment of B
// samples with curvature v steps its progress by C·progress + D in a compensated sum, which runs
// expm1(v·k/B) / expm1(v) and is exactly 1 at k = B.
namespace velmora::synth::modular {

enum class ContourStage : std::uint8_t { Idle = 0, Delay = 1, Attack = 2, Hold = 3, Decay = 4, Sustain = 5, Release = 6 };

struct ContourLaw {
    double rate = 48000.0;  // samples per second
    double level = 0.0;
    std::uint64_t elapsed = 0;  // samples into the stage
    std::uint64_t length = 0;   // the stage's samples
    double start = 0.0;
    double target = 0.0;
    double progress = 0.0;
    double compensation = 0.0;
    double growth = 0.0;  // C
    double step = 0.0;    // D
    EnvelopeSettings settings;  // sanitized
    ContourStage stage = ContourStage::Idle;

    // Cold: the rate not finite gives 48000, else 8000..1536000.
    static ContourLaw make(double rate, const EnvelopeSettings& settings) noexcept;
};

// C and D of one segment.
struct ContourCurve {
    double growth = 0.0;
    double step = 0.0;
};

// The partial banks' shared work: the sanitized settings memoized by their raw words, and the
// curves of recent segments keyed by (remaining samples, curvature bits).
struct PartialCurveCache {
    struct Entry {
        ContourCurve curve;
        std::uint64_t samples = ~std::uint64_t{0};  // never a segment's count: empty
        std::uint32_t curvature_bits = 0;
    };
    bool memo_valid = false;
    std::array<std::uint32_t, 9> memo_raw{};
    EnvelopeSettings memo_sanitized;
    std::array<Entry, 8> entries{};
    Entry last;

    // The curve of `samples` steps at curvature `v`: the last-used entry, then the hashed slot,
    // else computed into that slot.
    ContourCurve curve(std::uint64_t samples, float v) noexcept;
    // The sanitized form of `raw`, sanitizing only when a raw word changed.
    const EnvelopeSettings& sanitized(const EnvelopeSettings& raw) noexcept;
};

struct ContourEnvelope {
    // ceil(ms × rate / 1000), negative values counting as 0, at most 4294967295.
    static std::uint64_t samples(double ms, double rate) noexcept;
    // C and D for B samples (0 counts as 1) at curvature v.
    static ContourCurve curve(double v, std::uint64_t samples) noexcept;

    // The stage after the current one when it has run its length; elapsed and progress restart
    // (the decay's end into sustain keeps them).
    static void step(ContourLaw& law) noexcept;
    // Sanitizes and stores the nine settings and re-plans the running stage when one it uses
    // changed: elapsed stays and the rest of the new length runs from the current level. A new
    // sustain while sustaining runs the decay again towards it.
    static void update_settings(ContourLaw& law, const EnvelopeSettings& raw) noexcept;

    // Audio thread, one sample: passes the finished stages (up to four, so zero-length stages
    // pass at once), then advances the running one.
    static void advance(ContourLaw& law) noexcept {
        if (!inside_stage(law)) advance_across(law);
    }
    // One sample that neither starts nor ends a stage: false (nothing done) near a transition.
    static bool inside_stage(ContourLaw& law) noexcept;
    static void advance_across(ContourLaw& law) noexcept;
    // The compensated progress step of a curved stage and the level it gives.
    static void step_progress(ContourLaw& law) noexcept;
    // A rising gate: the delay from the current level (0 first when `reset_level`).
    static void gate_on(ContourLaw& law, bool reset_level) noexcept;
    // A falling gate: the release from a level that is not 0, else idle. Only stages 1..5.
    static void gate_off(ContourLaw& law) noexcept;
    // Idle with every numeric field from the level on cleared; rate and settings stay.
    static void clear(ContourLaw& law) noexcept;
};

struct AdditivePartials {
    // `ContourEnvelope::update_settings` for one partial, with the bank's memo.
    static void update(PartialCurveCache& bank, ContourLaw& law, const EnvelopeSettings& raw) noexcept;
    // `ContourEnvelope::advance` with the curves of new segments from the bank's cache.
    static void envelope_step(PartialCurveCache& bank, ContourLaw& law) noexcept {
        if (!ContourEnvelope::inside_stage(law)) envelope_step_across(bank, law);
    }
    static void envelope_step_across(PartialCurveCache& bank, ContourLaw& law) noexcept;
    static void gate_on(PartialCurveCache& bank, ContourLaw& law, bool reset_level) noexcept;
    static void gate_off(PartialCurveCache& bank, ContourLaw& law) noexcept;
};

inline void ContourEnvelope::step_progress(ContourLaw& law) noexcept {
    const double g = law.growth * law.progress + law.step - law.compensation;
    const double next = law.progress + g;
    law.compensation = (next - law.progress) - g;
    law.progress = next;
    const double p = next < 0.0 ? 0.0 : (next > 1.0 ? 1.0 : next);
    law.level = p * (law.target - law.start) + law.start;
}

inline bool ContourEnvelope::inside_stage(ContourLaw& law) noexcept {
    const ContourStage s = law.stage;
    if (s == ContourStage::Idle || s == ContourStage::Sustain) return true;
    if (law.elapsed + 1 >= law.length) return false;
    ++law.elapsed;
    if (s == ContourStage::Attack || s == ContourStage::Decay || s == ContourStage::Release) step_progress(law);
    return true;
}

}  // namespace velmora::synth::modular
