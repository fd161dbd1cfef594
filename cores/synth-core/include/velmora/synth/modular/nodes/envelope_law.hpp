#pragma once

#include <cstdint>

// The exponential attack-decay-sustain-release law of the modular voices and Envelope nodes,
// in a binary64 form (compensated level sum) and a binary32 form.
namespace velmora::synth::modular {

// Times in ms, sustain as a level. Sanitized: non-finite gives 5, 150, 0.7, 250; then
// clamped to 0.5..20000, 1..20000, 0..1, 2..30000.
struct EnvelopeLawSettings {
    float attack = 5.0f;
    float decay = 150.0f;
    float sustain = 0.7f;
    float release = 250.0f;

    EnvelopeLawSettings sanitized() const noexcept;
    friend bool operator==(const EnvelopeLawSettings&, const EnvelopeLawSettings&) = default;
};

enum class EnvelopeStage : std::uint8_t { Idle = 0, Attack = 1, Decay = 2, Sustain = 3, Release = 4 };

struct EnvelopeLaw64 {
    double rate = 48000.0;
    EnvelopeLawSettings settings;
    double level = 0.0;
    double compensation = 0.0;
    double attack = 0.0;
    double decay = 0.0;
    double sustain_tracking = 0.0;
    double release = 0.0;
    EnvelopeStage stage = EnvelopeStage::Idle;
};

struct EnvelopeLaw32 {
    float rate = 48000.0f;
    EnvelopeLawSettings settings;
    float level = 0.0f;
    float attack = 0.0f;
    float decay = 0.0f;
    float release = 0.0f;
    EnvelopeStage stage = EnvelopeStage::Idle;
};

// One law in the form chosen when it was built. The owner starts the attack with `start`
// (from the current level: a retrigger never resets it) and the release with `release`.
struct EnvelopeLaw {
    bool binary64 = true;
    EnvelopeLaw64 f64;
    EnvelopeLaw32 f32;

    // Cold: a non-finite rate gives 48000, a finite one is at least 8000. The settings are
    // sanitized and written back.
    static EnvelopeLaw make(float rate, EnvelopeLawSettings& settings, bool binary64) noexcept;

    EnvelopeStage stage() const noexcept { return binary64 ? f64.stage : f32.stage; }
    double level() const noexcept { return binary64 ? f64.level : f32.level; }
    void start() noexcept { set_stage(EnvelopeStage::Attack); }
    // Does nothing while idle.
    void release() noexcept {
        if (stage() != EnvelopeStage::Idle) set_stage(EnvelopeStage::Release);
    }
    // Idle at level 0; settings and coefficients stay.
    void reset() noexcept;
    void set_stage(EnvelopeStage s) noexcept { (binary64 ? f64.stage : f32.stage) = s; }
};

struct EnvelopeCoefficients {
    // Binary64 coefficients of sanitized settings at `rate`.
    static void compute(EnvelopeLaw64& law, const EnvelopeLawSettings& settings) noexcept;
    // Sanitizes `settings` (written back) and recomputes the law's own form; level and stage stay.
    static void compute_for_mode(EnvelopeLaw& law, EnvelopeLawSettings& settings) noexcept;
};

struct AdsrEnvelope {
    // Audio thread: one sample; the level clamped to 0..1.
    static float next(EnvelopeLaw& law) noexcept;
};

}  // namespace velmora::synth::modular
