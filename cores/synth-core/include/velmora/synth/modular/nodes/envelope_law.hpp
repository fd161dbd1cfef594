#pragma once

#include "velmora/synth/sync/voice_laws.hpp"

// The exponential attack-decay-sustain-release law of the modular voices and Envelope nodes:
// a binary64 form with a compensated level sum beside the binary32 `EnvelopeState`. Settings
// are `EnvelopeTimes`, sanitized as `EnvelopeCoefficients::compute_f32` does (non-finite:
// 5, 150, 0.7, 250; clamped to 0.5..20000, 1..20000, 0..1, 2..30000 ms).
namespace velmora::synth {

struct EnvelopeLaw64 {
    double rate = 48000.0;
    EnvelopeTimes times;
    double level = 0.0;
    double compensation = 0.0;
    double attack = 0.0;
    double decay = 0.0;
    double sustain_tracking = 0.0;
    double release = 0.0;
    EnvelopeState::Stage stage = EnvelopeState::Stage::Idle;
};

// One law in the form chosen when it was built. The owner starts the attack with `start`
// (from the current level: a retrigger never resets it) and the release with `release`.
struct EnvelopeLaw {
    using Stage = EnvelopeState::Stage;
    bool binary64 = true;
    EnvelopeLaw64 f64;
    EnvelopeState f32;

    // Cold: a non-finite rate gives 48000, a finite one is at least 8000. The times are
    // sanitized and written back.
    static EnvelopeLaw make(float rate, EnvelopeTimes& times, bool binary64) noexcept;

    Stage stage() const noexcept { return binary64 ? f64.stage : f32.stage; }
    double level() const noexcept { return binary64 ? f64.level : f32.level; }
    void start() noexcept { set_stage(Stage::Attack); }
    // Does nothing while idle.
    void release() noexcept {
        if (stage() != Stage::Idle) set_stage(Stage::Release);
    }
    // Idle at level 0; times and coefficients stay.
    void reset() noexcept;
    void set_stage(Stage s) noexcept { (binary64 ? f64.stage : f32.stage) = s; }
    // The checkpoint copy between twins: the form in use, whole; another form stops with
    // "checkpoint envelope law is bound by its Program".
    void copy_from(const EnvelopeLaw& other) noexcept;
};

struct AdsrEnvelope {
    // Audio thread: one sample; the level clamped to 0..1.
    static float next(EnvelopeLaw& law) noexcept;
};

}  // namespace velmora::synth
