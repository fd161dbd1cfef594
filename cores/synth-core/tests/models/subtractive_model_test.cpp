#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <numbers>
#include <vector>

#include <gtest/gtest.h>

#include "velmora/synth/instruments/subtractive/subtractive_model.hpp"

namespace velmora::synth {
namespace {

// The cutoff after one frame of a voice struck with this key and velocity.
float first_cutoff(const SubtractiveSettings& settings, std::uint8_t key, float velocity) {
    SubtractiveVoice voice;
    voice.prepare(48000.0f, 1, settings.sanitized(48000.0f));
    voice.start(key, 0.0f, velocity);
    float left = 0.0f, right = 0.0f;
    voice.render(&left, &right, 1);
    return voice.cutoff();
}

TEST(SubtractiveVoice, CutoffFollowsVelocityAndKey) {
    SubtractiveSettings s;
    s.filter_envelope_octaves = 0.0f;
    s.cutoff_hz = 500.0f;
    s.key_tracking = 0.0f;
    s.velocity_to_cutoff = 0.5f;
    EXPECT_FLOAT_EQ(first_cutoff(s, 60, 1.0f) / first_cutoff(s, 60, 0.0f), 2.0f) << "one octave at full velocity";
    s.velocity_to_cutoff = 0.0f;
    s.key_tracking = 1.0f;
    EXPECT_FLOAT_EQ(first_cutoff(s, 72, 1.0f) / first_cutoff(s, 60, 1.0f), 2.0f);
    EXPECT_FLOAT_EQ(first_cutoff(s, 48, 1.0f) / first_cutoff(s, 60, 1.0f), 0.5f);
}

TEST(SubtractiveSettings, SanitisedFieldByField) {
    SubtractiveSettings s;
    s.cutoff_hz = 30000.0f;
    s.osc1.octave = -7;
    s.osc2.octave = 5;
    s.osc1.pulse_width = std::numeric_limits<float>::quiet_NaN();
    s.osc2.pulse_width = 0.99f;
    s.resonance = std::numeric_limits<float>::infinity();
    s.osc1.wave = 200;
    const SubtractiveSettings clean = s.sanitized(48000.0f);
    EXPECT_EQ(clean.cutoff_hz, 0.45f * 48000.0f);
    EXPECT_EQ(clean.osc1.octave, -3);
    EXPECT_EQ(clean.osc2.octave, 3);
    EXPECT_EQ(clean.osc1.pulse_width, 0.5f);
    EXPECT_EQ(clean.osc2.pulse_width, 0.95f);
    EXPECT_EQ(clean.resonance, 0.2f);
    EXPECT_EQ(clean.osc1.wave, 200) << "wave bytes are copied";
    s.cutoff_hz = 1.0f;
    EXPECT_EQ(s.sanitized(8000.0f).cutoff_hz, 20.0f);
}

TEST(SubtractiveSettings, SynthRecordMatchesTheSoundService) {
    // The sound service's list for "Synth", oscillator fields as (detune, level, width; octave, wave).
    const float floats[] = {18.0f, 440.0f, 0.34f, 380.0f, 18.0f, 280.0f, 0.7f, 380.0f, 4.6f, 5.0f, 0.0f,
                            960.0f, 0.16f, 1.5f, 0.55f, 0.5f, 0.8f, -5.5f, 0.48f, 0.5f, 5.5f, 0.48f, 0.5f};
    const SubtractiveSettings& s = synth_subtractive_settings;
    const std::vector<float> fields{s.filter_envelope.attack_ms, s.filter_envelope.decay_ms, s.filter_envelope.sustain,
                                    s.filter_envelope.release_ms, s.amp_envelope.attack_ms, s.amp_envelope.decay_ms,
                                    s.amp_envelope.sustain, s.amp_envelope.release_ms, s.lfo_rate_hz, s.vibrato_cents,
                                    s.noise_level, s.cutoff_hz, s.resonance, s.filter_envelope_octaves, s.key_tracking,
                                    s.velocity_to_cutoff, s.gain, s.osc1.detune_cents, s.osc1.level,
                                    s.osc1.pulse_width, s.osc2.detune_cents, s.osc2.level, s.osc2.pulse_width};
    EXPECT_EQ(fields, std::vector<float>(std::begin(floats), std::end(floats)));
    EXPECT_EQ(s.osc1.octave, 0);
    EXPECT_EQ(s.osc1.wave, 1);
    EXPECT_EQ(s.osc2.octave, 0);
    EXPECT_EQ(s.osc2.wave, 1);
    EXPECT_EQ(synth_subtractive_polyphony, 40u);
    EXPECT_EQ(s.sanitized(44100.0f), s);
}

TEST(SubtractiveModel, LevelsZeroStillRunTheEnvelopes) {
    SubtractiveSettings s;
    s.osc1.level = 0.0f;
    s.osc2.level = 0.0f;
    s.amp_envelope.release_ms = 10.0f;
    SubtractiveModel model(48000.0f, 4, s);
    std::vector<float> left(4800, 0.0f), right(4800, 0.0f);
    model.note_on(60, 0.0f, 0.8f);
    model.render(left, right);
    EXPECT_EQ(model.active_voice_count(), 1u);
    EXPECT_TRUE(std::all_of(left.begin(), left.end(), [](float v) { return v == 0.0f; }));
    model.note_off(60);
    model.render(left, right);
    EXPECT_TRUE(model.is_silent());
}

}  // namespace
}  // namespace velmora::synth
