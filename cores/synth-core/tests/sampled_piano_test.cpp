/*
 * Tests the piano model when it plays recorded samples from a bank. A note's key and velocity step
 * select a zone through the bank's map, and a voice from the pool then reads that zone's sample at
 * a pitch step set by key, root and tuning. The tests build small synthetic banks, render blocks
 * and look at the signal energy or straight at the pool's voices. The last one checks that an
 * invalid bank stops construction, both directly and through the factory.
 */
#include <cmath>
#include <memory>
#include <numbers>
#include <vector>

#include <gtest/gtest.h>

#include "velmora/synth/instrument/contract/instrument_factory.hpp"
#include "velmora/synth/instruments/piano/piano_model.hpp"

namespace velmora::synth {
namespace {

constexpr float rate = 48000.0f;

// A stereo sine of `frames` frames at `hz`; the right channel scaled by `right_scale`.
std::shared_ptr<const PianoSample> tone(double hz, std::size_t frames, float right_scale) {
    // Filled through a mutable pointer and handed out as const, so voices can share the sample
    // without changing it.
    auto s = std::make_shared<PianoSample>();
    s->sample_rate = 48000;
    for (std::size_t n = 0; n < frames; ++n) {
        const auto v = static_cast<float>(0.5 * std::sin(2.0 * std::numbers::pi * hz * static_cast<double>(n) / 48000.0));
        s->left.push_back(v);
        s->right.push_back(v * right_scale);
    }
    return s;
}

// Zone 0 below velocity step 64 (gain 0.25), zone 1 from 64 (gain 1); both rooted at key 64.
std::shared_ptr<const PianoBank> bank(std::size_t frames, float right_scale = 1.0f) {
    auto b = std::make_shared<PianoBank>();
    b->zones.push_back({tone(330.0, frames, right_scale), 0.0f, 0.25f, 64});
    b->zones.push_back({tone(330.0, frames, right_scale), 0.0f, 1.0f, 64});
    b->zone_map.resize(PianoBank::map_size);
    // The map is a run of 128 velocity steps per key, so i % 128 is the step: 63 still falls in
    // zone 0 and 64 is the first in zone 1.
    for (std::size_t i = 0; i < PianoBank::map_size; ++i) b->zone_map[i] = (i % 128) < 64 ? 0 : 1;
    return b;
}

PianoSettings settings(float width) {
    PianoSettings s;
    s.width = width;
    s.brightness = 1.0f;
    s.gain = 1.0f;
    return s;
}

struct Render {
    std::vector<float> left, right;
};

// Renders the next block into zeroed buffers. The model keeps its state, so a second call goes on
// where the first ended.
Render play(PianoModel& piano, std::size_t frames) {
    Render r{std::vector<float>(frames, 0.0f), std::vector<float>(frames, 0.0f)};
    piano.render(r.left, r.right);
    return r;
}

// Sum of squares from frame `from` to the end. It is exactly 0 only if each of those samples is 0
// or too small to register, which makes it a strict test for silence.
double energy(const std::vector<float>& v, std::size_t from = 0) {
    double e = 0.0;
    for (std::size_t i = from; i < v.size(); ++i) e += static_cast<double>(v[i]) * v[i];
    return e;
}

TEST(SampledPiano, WidthZeroIsMidAndWidthOneKeepsTheChannels) {
    // Left carries the tone, right is silent: width 0 sends the mid to both, width 1 keeps
    // left on the left (key 64 has no pan).
    PianoModel narrow(rate, 4, settings(0.0f), bank(48000, 0.0f));
    narrow.note_on(64, 0.0f, 1.0f);
    const Render a = play(narrow, 4800);
    for (std::size_t i = 0; i < a.left.size(); ++i) ASSERT_FLOAT_EQ(a.left[i], a.right[i]) << i;
    EXPECT_GT(energy(a.left), 1.0);

    PianoModel wide(rate, 4, settings(1.0f), bank(48000, 0.0f));
    wide.note_on(64, 0.0f, 1.0f);
    const Render b = play(wide, 4800);
    EXPECT_GT(energy(b.left), 1.0);
    // A small relative limit, since rounding in the pan may leave a trace on the silent side.
    EXPECT_LT(energy(b.right), 1e-9 * energy(b.left));
}

TEST(SampledPiano, VelocityStepChoosesTheZone) {
    PianoModel piano(rate, 4, settings(0.5f), bank(48000));
    // The steps come from rounding velocity * 127: 0.49 gives 62.23 and 0.51 gives 64.77, one on
    // each side of the split.
    piano.note_on(64, 0.0f, 0.49f);  // step 62
    piano.note_on(64, 0.0f, 0.51f);  // step 65: a second, layered voice
    std::vector<std::size_t> zones;
    for (std::size_t v = 0; v < piano.pool().size(); ++v) {
        const PianoVoice& voice = piano.pool().voice(v);
        if (voice.sounding()) zones.push_back(voice.sampled.zone());
    }
    EXPECT_EQ(zones, (std::vector<std::size_t>{0, 1}));
    // With a bank, a repeated key adds a voice, as the two zones above show. The model built
    // without a bank answers the opposite.
    EXPECT_FALSE(piano.restrikes_held_key());
    EXPECT_TRUE(PianoModel(rate, 4, settings(0.5f)).restrikes_held_key());
}

TEST(SampledPiano, TheEndOfTheSampleEndsTheVoice) {
    PianoModel piano(rate, 4, settings(0.5f), bank(1000));
    piano.note_on(64, 0.0f, 0.8f);  // held: no release
    const Render r = play(piano, 2000);
    EXPECT_TRUE(piano.is_silent());
    // At step 1 the sample lasts 1000 output frames, so there is still signal after frame 900. The
    // check below starts at 1001, leaving one frame of margin at the end.
    EXPECT_GT(energy(r.left, 900), 0.0);
    EXPECT_EQ(energy(r.left, 1001), 0.0);  // no release tail after the last frame
}

TEST(SampledPiano, PitchStepFollowsKeyRootAndTuning) {
    struct Case {
        std::uint8_t key;
        float detune, tune;
        double step;
    };
    // The step is 2 to the power of the total offset in cents over 1200. Key 76 lies 12 semitones
    // above root 64 and gives 2; key 52 gives 0.5. A detune of 5000 cents has the same effect as
    // 1200, so it is limited to an octave. Sample and engine rates are equal and add no factor.
    for (const Case c : {Case{64, 0, 0, 1.0}, Case{76, 0, 0, 2.0}, Case{52, 0, 0, 0.5}, Case{64, 1200, 0, 2.0},
                         Case{64, 0, 100, std::exp2(100.0 / 1200.0)}, Case{64, 5000, 0, 2.0}}) {
        PianoSettings s = settings(0.5f);
        s.tune_cents = c.tune;
        PianoModel piano(rate, 1, s, bank(48000));
        piano.note_on(c.key, c.detune, 0.8f);
        EXPECT_NEAR(piano.pool().voice(0).sampled.pitch_step(), c.step, 1e-12) << int{c.key} << " " << c.detune;
    }
}

TEST(SampledPiano, ReleaseFadesAndResetStops) {
    PianoModel piano(rate, 2, settings(0.5f), bank(96000));
    piano.note_on(64, 0.0f, 0.8f);
    play(piano, 480);
    piano.note_off(64);
    EXPECT_TRUE(piano.pool().voice(0).releasing());
    // The voice is still in its release here, so the reset has to cut it off without waiting for
    // the fade, and set its read position back to 0.
    piano.reset();
    EXPECT_TRUE(piano.is_silent());
    EXPECT_EQ(piano.pool().voice(0).sampled.position(), 0.0);
}

TEST(SampledPianoDeathTest, AnInvalidBankStops) {
    // A default bank, to which no zones and no map have been added.
    auto broken = std::make_shared<PianoBank>();
    EXPECT_DEATH(PianoModel(rate, 1, settings(0.5f), broken), "validated piano bank and streaming runtime");
    // The factory hands the pair on as it is: an invalid bank is never replaced by modal voices.
    InstrumentSpec spec;
    spec.model = InstrumentModel::Piano;
    // A copy with one map entry removed: its zones are intact, but the map no longer has map_size
    // entries.
    auto zoneless = std::make_shared<PianoBank>(*bank(64));
    zoneless->zone_map.pop_back();
    spec.assets.piano_bank = zoneless;
    // The runtime is only carried with the bank, never read here.
    spec.assets.piano_streaming = std::shared_ptr<const PianoStreamingRuntime>(
        zoneless, reinterpret_cast<const PianoStreamingRuntime*>(zoneless.get()));
    EXPECT_DEATH((void)instrument_factory::build(rate, spec, 4, nullptr, false),
                 "validated piano bank and streaming runtime");
    // Only the bank changes, and now the build succeeds, so the stop above came from the short
    // map. The runtime pointer still shares ownership of the old bank and keeps it alive.
    spec.assets.piano_bank = bank(64);
    EXPECT_TRUE(instrument_factory::build(rate, spec, 4, nullptr, false).has_value());
}

}  // namespace
}  // namespace velmora::synth
