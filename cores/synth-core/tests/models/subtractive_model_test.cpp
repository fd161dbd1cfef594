/*
 * Tests the subtractive voice mainly by playing two copies of it alike, one through its block
 * render and one through a plain frame-by-frame reference, and asking for the same bits and end
 * state. The reference works directly on the voice's own fields, so each operation and its order
 * count. Other tests prepare and start a voice, render a little and then read the cutoff or
 * oscillator increment, because rendering is what sets them. The rest cover the limits on
 * settings, the values of the synth record and a model whose oscillators are turned down to zero.
 */
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <utility>
#include <limits>
#include <numbers>
#include <vector>

#include <gtest/gtest.h>

#include "tests/models/voice_pair.hpp"
#include "velmora/synth/instruments/subtractive/subtractive_model.hpp"

namespace velmora::synth {

// The voice's law frame by frame, on its own state: each frame the vibrato, the oscillators
// tuned with the library's power of two, noise, the filter retuned to the enveloped cutoff and
// run, the amplitude and the kill fade; a voice that ends outputs its last sample and stops.
struct SubtractiveVoiceTestAccess {
    // Converts a pitch in semitones to hertz, with 69 at 440 Hz and each 12 semitones doubling it,
    // so 81 gives 880. A pitch that is not finite counts as 69, and the clamp to 150 caps the
    // result near 47359 Hz before the oscillator applies its own limit.
    static float hz(float pitch) {
        if (!std::isfinite(pitch)) pitch = 69.0f;
        const float f = 440.0f * std::exp2((std::clamp(pitch, -150.0f, 150.0f) - 69.0f) / 12.0f);
        return std::isfinite(f) ? f : 440.0f;
    }
    // Adds to the buffers instead of overwriting them, and leaves the remaining frames untouched
    // once the voice ends. Floating-point sums depend on grouping, so rearranging an expression
    // here can change the last bit and break the comparison with the block render.
    static void render_by_frames(SubtractiveVoice& v, float* left, float* right, std::size_t frames) {
        const SubtractiveSettings& s = v.settings_;
        for (std::size_t i = 0; i < frames; ++i) {
            // Tested before anything advances, so a voice that is already idle adds nothing and
            // its phases, noise and filter stay put.
            if (v.amp_.idle()) {
                v.end_sound();
                return;
            }
            // Uses the phase before it is advanced, so a voice whose vibrato phase is 0 begins
            // with no pitch offset.
            const float vibrato = std::sin(2.0f * std::numbers::pi_v<float> * v.lfo_phase_);
            v.lfo_phase_ += v.lfo_increment_;
            if (v.lfo_phase_ >= 1.0f) v.lfo_phase_ -= 1.0f;
            const float depth = s.vibrato_cents * vibrato;
            // Cents are divided by 100 to give semitones: a detune of 5.5 with a depth of 5 adds
            // 0.105. The small cents term and the large octave-plus-pitch term are summed
            // separately first, and this grouping fixes the rounding.
            v.osc1_.set_hz_clamped(hz((s.osc1.detune_cents + depth) / 100.0f + (s.osc1.octave * 12.0f + v.pitch_)));
            v.osc2_.set_hz_clamped(hz((s.osc2.detune_cents + depth) / 100.0f + (s.osc2.octave * 12.0f + v.pitch_)));
            const float o1 = BandlimitedWave::sample(v.osc1_) * s.osc1.level;
            const float o2 = BandlimitedWave::sample(v.osc2_) * s.osc2.level;
            // A xorshift step, run once per frame even when the noise level is 0 so that the state
            // keeps pace. A state of 0 would stay 0 for good, so the seed given to prepare() must
            // not be 0.
            v.noise_ ^= v.noise_ << 13;
            v.noise_ ^= v.noise_ >> 17;
            v.noise_ ^= v.noise_ << 5;
            // Dropping 8 bits leaves 24, which a float holds exactly. Scaling gives [0, 2) and the
            // subtraction [-1, 1): a shifted value of 0x800000 becomes 1 - 1 = 0.
            const float n = static_cast<float>(v.noise_ >> 8) * 0x1p-23f - 1.0f;
            const float x = s.noise_level * n + (o2 + o1);

            const float e = v.filter_envelope_.next();
            // Velocity can add up to two octaves: a setting of 0.5 at velocity 1 gives one.
            const float velocity_octaves = 2.0f * s.velocity_to_cutoff * v.velocity_;
            // Key 60 is the neutral point; with full tracking, key 72 adds one octave and key 48
            // takes one away.
            const float key_octaves = s.key_tracking * (v.pitch_ - 60.0f) / 12.0f;
            // The three octave amounts are summed before one power of two. The coefficients must
            // be set before the filter runs below, so this frame's input already meets this
            // frame's cutoff.
            v.filter_.set_cutoff_resonance(
                s.cutoff_hz * std::exp2(s.filter_envelope_octaves * e + key_octaves + velocity_octaves), s.resonance);
            TptSvf32& f = v.filter_;
            const float d = x - f.state2;
            const float band = f.a1 * f.state1 + f.a2 * d;
            // Both outputs are computed from the old states. Writing state1 any earlier would feed
            // the new value into this line.
            const float low = f.state2 + f.a2 * f.state1 + f.a3 * d;
            f.state1 = 2.0f * band - f.state1;
            f.state2 = 2.0f * low - f.state2;

            const float a = v.amp_.next();
            float out = a * low * v.velocity_gain_;
            float unused = 0.0f;
            // The fade scales `out` in place and is touched only while fading. A false return
            // marks its end, and `unused` fills the place of the second channel.
            const bool faded = v.fade_.fading && !v.fade_.apply(out, unused);
            left[i] += out;
            right[i] += out;
            if (faded || v.amp_.idle()) {
                v.end_sound();
                return;
            }
        }
    }
    static float amp_level(const SubtractiveVoice& v) { return v.amp_.level(); }
    // Compares what later frames depend on, so a difference that has not yet reached the output is
    // still caught.
    static bool same_state(const SubtractiveVoice& a, const SubtractiveVoice& b) {
        return a.amp_.level() == b.amp_.level() && a.amp_.stage() == b.amp_.stage() &&
               a.filter_envelope_.level() == b.filter_envelope_.level() && a.filter_ == b.filter_ &&
               a.noise_ == b.noise_ && a.lfo_phase_ == b.lfo_phase_ && a.osc1_.phase == b.osc1_.phase &&
               a.osc2_.phase == b.osc2_.phase && a.osc1_.increment == b.osc1_.increment &&
               a.osc1_.leak == b.osc1_.leak && a.osc1_.triangle_state == b.osc1_.triangle_state &&
               a.osc2_.triangle_state == b.osc2_.triangle_state && a.fade_.gain == b.fade_.gain;
    }
};

namespace {

// The cutoff after one frame of a voice struck with this key and velocity.
float first_cutoff(const SubtractiveSettings& settings, std::uint8_t key, float velocity) {
    SubtractiveVoice voice;
    voice.prepare(48000.0f, 1, settings.sanitized(48000.0f));
    voice.start(key, 0.0f, velocity);
    float left = 0.0f, right = 0.0f;
    // The cutoff is worked out during rendering, so one frame has to be rendered before it can be
    // read.
    voice.render(&left, &right, 1);
    return voice.cutoff();
}

TEST(SubtractiveVoice, CutoffFollowsVelocityAndKey) {
    SubtractiveSettings s;
    s.filter_envelope_octaves = 0.0f;
    s.cutoff_hz = 500.0f;
    s.key_tracking = 0.0f;
    s.velocity_to_cutoff = 0.5f;
    // 2 * 0.5 * 1 is one octave, so 500 Hz becomes 1000 Hz. The envelope amount is 0, which keeps
    // the attack out of the ratio.
    EXPECT_FLOAT_EQ(first_cutoff(s, 60, 1.0f) / first_cutoff(s, 60, 0.0f), 2.0f) << "one octave at full velocity";
    s.velocity_to_cutoff = 0.0f;
    s.key_tracking = 1.0f;
    EXPECT_FLOAT_EQ(first_cutoff(s, 72, 1.0f) / first_cutoff(s, 60, 1.0f), 2.0f);
    EXPECT_FLOAT_EQ(first_cutoff(s, 48, 1.0f) / first_cutoff(s, 60, 1.0f), 0.5f);
}

// The block render against the frame-by-frame law over a table of settings, the same bits and
// the same state: every wave shape, noise, resonance, vibrato, octaves, key and velocity
// tracking, an envelope amount down to the cutoff floor, a restrike during the attack, a release
// that ends inside a block and a kill fade, at render lengths that do not divide the block.
TEST(SubtractiveVoice, TheBlockRenderGivesTheBitsOfTheFrameByFrameLaw) {
    using Case = test::VoiceCase<SubtractiveSettings>;
    std::vector<Case> cases;
    cases.push_back({"the synth sound", synth_subtractive_settings, 44100.0f, 52, 0.8f});
    for (int wave : {0, 1, 2, 3, 9}) {
        SubtractiveSettings s = synth_subtractive_settings;
        s.osc1.wave = static_cast<std::uint8_t>(wave);
        // Pairs each shape with a different one: 0 with 2, 1 with 3, and byte 9, past the four
        // shapes, with 11 % 4 = 3.
        s.osc2.wave = static_cast<std::uint8_t>((wave + 2) % 4);
        s.osc1.pulse_width = 0.2f;
        s.osc2.octave = -1;
        cases.push_back({"wave shapes", s, 48000.0f, 64, 1.0f});
    }
    {
        SubtractiveSettings s;
        s.noise_level = 0.7f;
        s.resonance = 0.95f;
        s.vibrato_cents = 100.0f;
        s.lfo_rate_hz = 12.0f;
        s.osc1.octave = 3;
        s.osc2.detune_cents = -100.0f;
        s.key_tracking = 1.0f;
        s.velocity_to_cutoff = 1.0f;
        s.filter_envelope_octaves = 6.0f;
        cases.push_back({"noise, resonance, vibrato, tracking", s, 96000.0f, 100, 0.9f});
    }
    {
        SubtractiveSettings s;
        s.cutoff_hz = 300.0f;
        // At full envelope the cutoff would be 300 / 64 = 4.7 Hz, so the 20 Hz floor takes over.
        s.filter_envelope_octaves = -6.0f;
        // A release of 2 ms is 16 frames at 8000 Hz, short enough to finish within a block.
        s.amp_envelope = {0.5f, 1.0f, 0.4f, 2.0f};
        s.filter_envelope = {0.5f, 1.0f, 1.0f, 2.0f};
        s.osc2.wave = 3;
        cases.push_back({"the cutoff floor and a quick release", s, 8000.0f, 30, 0.5f});
    }
    // Sizes just below, at and just above 64, mixed with odd and larger ones; a full round is 556
    // frames.
    const std::size_t steps[] = {1, 64, 7, 100, 256, 63, 65};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SubtractiveVoice voice;
        voice.prepare(c.rate, 0x9E3779B9u, c.settings.sanitized(c.rate));
        voice.start(c.key, 17.0f, c.velocity);
        // The voice is copied after it has started, so both copies set out from the same noise,
        // phases and envelopes.
        test::VoicePair<SubtractiveVoice, SubtractiveVoiceTestAccess> pair(voice);
        pair.run(5);
        // Still in the attack.
        pair.both([&](SubtractiveVoice& v) { v.start(static_cast<std::uint8_t>(c.key + 7), 0.0f, c.velocity); });
        // Five full rounds and five more steps hold the restruck note for 3208 frames.
        for (std::size_t i = 0; i < 40; ++i) pair.run(steps[i % std::size(steps)]);
        pair.both([](SubtractiveVoice& v) { v.release(); });
        // The limit of 400 steps makes a voice that never ends fail the next check instead of
        // looping for ever.
        for (std::size_t i = 0; i < 400 && pair.block.sounding(); ++i) pair.run(steps[i % std::size(steps)]);
        EXPECT_FALSE(pair.block.sounding());
        // Strikes the ended voices again without preparing them, so anything the two ways of
        // ending left different would show in the sound or the final state.
        pair.both([&](SubtractiveVoice& v) { v.start(c.key, -3.0f, c.velocity); });
        pair.run(300);
        pair.both([](SubtractiveVoice& v) { v.silence(); });
        pair.run(1000);
        EXPECT_TRUE(pair.same_bits());
        // Two silent outputs would also match bit for bit, so the case must have made some sound.
        EXPECT_TRUE(pair.heard());
        EXPECT_TRUE(SubtractiveVoiceTestAccess::same_state(pair.block, pair.frames));
    }
}

// The envelope amount −6 at envelope level 1 takes the cutoff down six octaves, never below 20 Hz.
TEST(SubtractiveVoice, TheCutoffStopsAt20Hz) {
    SubtractiveSettings s;
    // With key and velocity tracking at 0, the envelope alone moves the cutoff.
    s.key_tracking = 0.0f;
    s.velocity_to_cutoff = 0.0f;
    s.filter_envelope_octaves = -6.0f;
    s.filter_envelope = {0.5f, 20000.0f, 1.0f, 250.0f};  // at 1 after the attack, and held there
    // Six octaves down divides by 64: 2560 gives 40, 1280 lands exactly on 20, and 640 would give
    // 10 but is held at 20.
    for (const auto& [cutoff, expected] : {std::pair{2560.0f, 40.0f}, std::pair{1280.0f, 20.0f}, std::pair{640.0f, 20.0f}}) {
        s.cutoff_hz = cutoff;
        SubtractiveVoice voice;
        voice.prepare(48000.0f, 1, s.sanitized(48000.0f));
        voice.start(60, 0.0f, 1.0f);
        // 480 frames are 10 ms, well past the 0.5 ms attack, so the envelope has reached 1 when
        // the cutoff is read.
        std::vector<float> left(480, 0.0f), right(480, 0.0f);
        voice.render(left.data(), right.data(), left.size());
        EXPECT_EQ(voice.cutoff(), expected) << cutoff;
    }
}

// Velocity 1.5 plays as 1; a velocity that is not a number plays silently with its envelopes
// running; key 127 with octave +3 and +100 cents reaches pitch 164 and plays at 150.
TEST(SubtractiveVoice, VelocityAndPitchLimits) {
    // Takes the voice by reference so that the caller can examine its state after the samples are
    // returned.
    const auto render = [](float velocity, SubtractiveVoice& voice) {
        voice.prepare(48000.0f, 1, synth_subtractive_settings.sanitized(48000.0f));
        voice.start(60, 0.0f, velocity);
        std::vector<float> left(2000, 0.0f), right(2000, 0.0f);
        voice.render(left.data(), right.data(), left.size());
        return left;
    };
    SubtractiveVoice one, over, none;
    EXPECT_EQ(render(1.5f, over), render(1.0f, one));
    const std::vector<float> silent = render(std::numeric_limits<float>::quiet_NaN(), none);
    EXPECT_TRUE(std::all_of(silent.begin(), silent.end(), [](float v) { return v == 0.0f; }));
    // Silence here comes from the gain, not from a refused note: the voice stays active and its
    // amplitude envelope has risen.
    EXPECT_TRUE(none.sounding());
    EXPECT_GT(SubtractiveVoiceTestAccess::amp_level(none), 0.0f);

    SubtractiveSettings s;
    s.osc1.octave = 3;
    s.osc1.detune_cents = 100.0f;
    // The two rates show two different limits. Pitch 150 is about 47359 Hz, under the ceiling of
    // 86400 Hz at 192000, so the pitch clamp decides; at 48000 the ceiling is 21600 Hz and decides
    // instead.
    for (const float rate : {192000.0f, 48000.0f}) {
        SubtractiveVoice voice;
        voice.prepare(rate, 1, s.sanitized(rate));
        voice.start(127, 0.0f, 1.0f);
        float left = 0.0f, right = 0.0f;
        voice.render(&left, &right, 1);
        const float hz = std::min(440.0f * std::exp2((150.0f - 69.0f) / 12.0f), 0.45f * rate);
        EXPECT_EQ(voice.oscillator(0).increment, hz / rate) << rate;
    }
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
    // An infinite value is treated like one that is not a number and gives the fallback 0.2, not
    // the upper limit.
    EXPECT_EQ(clean.resonance, 0.2f);
    EXPECT_EQ(clean.osc1.wave, 200) << "wave bytes are copied";
    s.cutoff_hz = 1.0f;
    // The lower limit does not depend on the rate, while the upper one is 0.45 of it, 3600 Hz
    // here.
    EXPECT_EQ(s.sanitized(8000.0f).cutoff_hz, 20.0f);
}

TEST(SubtractiveSettings, SynthRecordMatchesTheSoundService) {
    // The sound service's list for "Synth", oscillator fields as (detune, level, width; octave, wave).
    const float floats[] = {18.0f, 440.0f, 0.34f, 380.0f, 18.0f, 280.0f, 0.7f, 380.0f, 4.6f, 5.0f, 0.0f,
                            960.0f, 0.16f, 1.5f, 0.55f, 0.5f, 0.8f, -5.5f, 0.48f, 0.5f, 5.5f, 0.48f, 0.5f};
    const SubtractiveSettings& s = synth_subtractive_settings;
    // The order must mirror the list above, filter envelope first and amplitude envelope second.
    // Both attacks are 18 and both releases 380, so exchanging the envelopes would show only in
    // decay and sustain.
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
    // Sanitising must leave the record as it is, so a tighter range that altered this sound would
    // fail here.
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
    // The voice still counts as active although it adds only zeros: its envelope decides when it
    // ends, not its output.
    EXPECT_EQ(model.active_voice_count(), 1u);
    EXPECT_TRUE(std::all_of(left.begin(), left.end(), [](float v) { return v == 0.0f; }));
    model.note_off(60);
    // 4800 frames are 100 ms, ample for the 10 ms release to run out. The model adds to the same
    // buffers, but only its state is checked now.
    model.render(left, right);
    EXPECT_TRUE(model.is_silent());
}

}  // namespace
}  // namespace velmora::synth
