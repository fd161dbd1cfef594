/*
 * Tests the four-operator FM instrument from its routing table up to a whole model. Settings are
 * cleaned, given to a voice by prepare and turned by start into phase increments and levels;
 * rendering then advances phases and envelopes. Two faster paths are held to a plain reference bit
 * for bit: the block render to the frame-by-frame render, and the operators' sine to the library's
 * sine. The model tests add which operators keep a voice alive, how settings updates are accepted
 * and what the spectrum contains.
 */
#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <limits>
#include <bit>
#include <cstring>
#include <iterator>
#include <numbers>
#include <random>
#include <vector>

#include <gtest/gtest.h>

#include "velmora/fft/prepared_fft.hpp"
#include "tests/forced_tier.hpp"
#include "tests/models/voice_pair.hpp"
#include "velmora/synth/instruments/fm/fm_model.hpp"
#include "velmora/synth/instruments/fm/operator_sine.hpp"

namespace velmora::synth {

// The voice's own frame-by-frame render (the reference order of every step, which the kill fade
// uses) and its phases.
struct FmVoiceTestAccess {
    // The sounding check comes first, so an ended voice is stopped and adds nothing, and the frame
    // loop runs for sounding voices alone.
    static void render_by_frames(FmVoice& voice, float* left, float* right, std::size_t frames) {
        if (!voice.sounding()) {
            voice.stop();
            return;
        }
        voice.render_frames(left, right, frames);
    }
    // This is a reference into the voice and follows it as it renders. A test that needs an
    // earlier state must copy the array.
    static const std::array<double, 4>& phases(const FmVoice& voice) { return voice.phases_; }
};

namespace {

TEST(FmRouting, AlgorithmTable) {
    using Masks = std::array<std::uint8_t, 4>;
    using Carriers = std::array<bool, 4>;
    // Bit m of an operator's mask means that operator m modulates it. In algorithm 0, operator 3
    // feeds 2, 2 feeds 1 and 1 feeds 0, the one carrier. The scale is one over the number of
    // carriers, as with 0.5 for the two of algorithm 2. Numbers above 5 fall back to algorithm 0.
    const struct {
        std::uint8_t algorithm;
        Masks masks;
        Carriers carriers;
        float scale;
    } cases[] = {
        {0, {0b0010, 0b0100, 0b1000, 0}, {true, false, false, false}, 1.0f},
        {6, {0b0010, 0b0100, 0b1000, 0}, {true, false, false, false}, 1.0f},
        {255, {0b0010, 0b0100, 0b1000, 0}, {true, false, false, false}, 1.0f},
        {1, {0b0110, 0, 0b1000, 0}, {true, false, false, false}, 1.0f},
        {2, {0b0010, 0, 0b1000, 0}, {true, false, true, false}, 0.5f},
        {3, {0b1110, 0, 0, 0}, {true, false, false, false}, 1.0f},
        {4, {0, 0, 0b1000, 0}, {true, true, true, false}, 1.0f / 3.0f},
        {5, {0, 0, 0, 0}, {true, true, true, true}, 0.25f},
    };
    for (const auto& c : cases) {
        const FmRouting r = FmRouting::of(c.algorithm);
        EXPECT_EQ(r.masks, c.masks) << int(c.algorithm);
        EXPECT_EQ(r.carriers, c.carriers) << int(c.algorithm);
        EXPECT_EQ(r.scale, c.scale) << int(c.algorithm);
    }
}

TEST(FmVoice, IncrementsLevelsAndTheFrequencyCeiling) {
    FmSettings settings;
    settings.operators[1].ratio = 16.0f;
    settings.operators[1].detune_cents = 100.0f;
    settings.operators[2].velocity = 1.0f;
    FmVoice voice;
    voice.prepare(44100.0f, settings.sanitized());
    voice.start(69, 0.0f, 0.5f);
    // Key 69 is 440 Hz and an increment is in cycles per sample, so at 44100 Hz it is about
    // 0.00998.
    EXPECT_EQ(voice.increment(0), 440.0 / 44100.0);
    // Operator 2 follows velocity fully and drops to 0.5, while operator 0 keeps its default
    // response and stays at 1.
    EXPECT_FLOAT_EQ(voice.output_level(2), 0.5f);
    EXPECT_FLOAT_EQ(voice.output_level(0), 1.0f);
    voice.start(127, 5000.0f, 2.0f);
    for (std::size_t op = 0; op < 4; ++op) EXPECT_LE(voice.increment(op), 0.45) << op;
    // Ratio 16 at so high a pitch lies far above the limit, so the increment is held at exactly
    // 0.45 cycles per sample.
    EXPECT_EQ(voice.increment(1), 0.45 * 44100.0 / 44100.0);
    EXPECT_FLOAT_EQ(voice.output_level(2), 1.0f) << "velocity 2 plays as 1";
}

// The block render against the frame-by-frame law over a table of settings, the same bits and
// the same state: every routing, with and without feedback, silent operators, carriers that
// end inside a block, the frequency ceiling, a restrike, a release and a kill fade, at block
// lengths that do not divide the render.
TEST(FmVoice, TheBlockRenderGivesTheBitsOfTheFrameByFrameLaw) {
    using Case = test::VoiceCase<FmSettings>;
    std::vector<Case> cases;
    for (std::uint8_t algorithm = 0; algorithm <= 5; ++algorithm) {
        FmSettings s = electric_fm_settings;
        s.algorithm = algorithm;
        // Even algorithms get feedback and odd ones none, so both settings meet several routings.
        s.feedback = algorithm % 2 == 0 ? 0.6f : 0.0f;
        cases.push_back({"routing", s, 48000.0f, 57, 0.8f});
    }
    cases.push_back({"the electric sound", electric_fm_settings, 44100.0f, 45, 1.0f});
    {
        FmSettings s = electric_fm_settings;
        s.operators[1].level = 0.0f;  // a modulator and a carrier that are never heard
        s.operators[2].level = 0.0f;
        cases.push_back({"silent operators", s, 48000.0f, 60, 0.7f});
    }
    {
        FmSettings s;
        s.algorithm = 5;
        s.feedback = 1.0f;
        // The values are attack, decay, sustain, release, ratio, detune, level and velocity. With
        // 0.5 ms of attack, 1 ms of decay and no sustain, three carriers die away after about 72
        // frames at 48 kHz, while the fourth decays over 40 ms.
        for (FmOperatorSettings& op : s.operators) op = {0.5f, 1.0f, 0.0f, 2.0f, 3.0f, 7.0f, 0.9f, 0.3f};
        s.operators[3].decay_ms = 40.0f;  // the carriers end at different frames
        cases.push_back({"carriers that end inside a block", s, 48000.0f, 72, 0.9f});
    }
    {
        FmSettings s = electric_fm_settings;
        s.operators[1].ratio = 16.0f;
        // Key 120 is about 8372 Hz, more than a whole cycle per sample at 8000 Hz, so even
        // operators at ratio 1 reach the ceiling.
        cases.push_back({"the frequency ceiling", s, 8000.0f, 120, 0.7f});
    }
    const std::size_t steps[] = {1, 7, 128, 300, 64, 129, 33};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FmVoice voice;
        voice.prepare(c.rate, c.settings.sanitized());
        voice.start(c.key, 13.0f, c.velocity);
        test::VoicePair<FmVoice, FmVoiceTestAccess> pair(voice);
        // Forty runs go through the seven lengths five times and then take the first five again,
        // 3810 frames in all, so block borders fall at many different points of the envelopes.
        for (std::size_t i = 0; i < 40; ++i) pair.run(steps[i % std::size(steps)]);
        // Each event goes to both voices between runs, so they meet it at the same frame and any
        // later difference comes from the rendering.
        pair.both([&](FmVoice& v) { v.start(static_cast<std::uint8_t>(c.key + 5), -20.0f, c.velocity); });
        for (std::size_t i = 0; i < 20; ++i) pair.run(steps[i % std::size(steps)]);
        pair.both([](FmVoice& v) { v.release(); });
        // The release is followed until the block voice ends, with a limit of 200 runs for sounds
        // that take longer.
        for (std::size_t i = 0; i < 200 && pair.block.sounding(); ++i) pair.run(steps[i % std::size(steps)]);
        pair.both([&](FmVoice& v) { v.start(c.key, 0.0f, c.velocity); });
        pair.run(200);
        pair.both([](FmVoice& v) { v.silence(); });
        pair.run(500);
        EXPECT_TRUE(pair.same_bits());
        // Equal bits would also come from two silent voices, so the pair must have produced sound.
        EXPECT_TRUE(pair.heard());
        // The output alone could hide a drift, for instance in an operator whose level is 0.
        // Phases and envelopes are therefore compared as well, exactly and without tolerance.
        EXPECT_EQ(FmVoiceTestAccess::phases(pair.block), FmVoiceTestAccess::phases(pair.frames));
        for (std::size_t op = 0; op < 4; ++op) {
            EXPECT_EQ(pair.block.envelope(op).level(), pair.frames.envelope(op).level()) << op;
            EXPECT_EQ(pair.block.envelope(op).stage(), pair.frames.envelope(op).stage()) << op;
        }
        EXPECT_EQ(pair.block.sounding(), pair.frames.sounding());
    }
}

// Restriking a sounding voice keeps its phases and envelope levels, its attack starting from
// them; from idle the levels start at 0 and the phases still run on.
TEST(FmVoice, ARestrikeKeepsPhasesAndLevels) {
    FmVoice voice;
    voice.prepare(48000.0f, electric_fm_settings.sanitized());
    voice.start(60, 0.0f, 0.9f);
    std::vector<float> left(300, 0.0f), right(300, 0.0f);
    voice.render(left.data(), right.data(), left.size());
    // The phases are copied by value here, because the accessor's reference would change along
    // with the voice.
    const std::array<double, 4> phases = FmVoiceTestAccess::phases(voice);
    std::array<float, 4> levels{};
    for (std::size_t op = 0; op < 4; ++op) levels[op] = voice.envelope(op).level();
    voice.start(67, 0.0f, 0.5f);
    EXPECT_EQ(FmVoiceTestAccess::phases(voice), phases);
    for (std::size_t op = 0; op < 4; ++op) {
        EXPECT_EQ(voice.envelope(op).level(), levels[op]) << op;
        EXPECT_EQ(voice.envelope(op).stage(), ModelEnvelope::Stage::Attack) << op;
        // The levels must have been above 0 before the restrike, or keeping them could not be told
        // from starting again at 0.
        EXPECT_GT(levels[op], 0.0f) << op;
    }
    voice.silence();
    // One pass of 300 frames is 6.25 ms, longer than the 3 ms fade; the limit of four passes
    // guards against a voice that never ends.
    for (int i = 0; i < 4 && voice.sounding(); ++i) voice.render(left.data(), right.data(), left.size());
    ASSERT_FALSE(voice.sounding());
    const std::array<double, 4> idle_phases = FmVoiceTestAccess::phases(voice);
    voice.start(67, 0.0f, 0.5f);
    EXPECT_EQ(FmVoiceTestAccess::phases(voice), idle_phases);
    for (std::size_t op = 0; op < 4; ++op) EXPECT_EQ(voice.envelope(op).level(), 0.0f) << op;
}

// The output is scaled by the squared velocity on top of each operator's velocity response; a
// velocity that is not a number plays as 0: silent, with its envelopes running.
TEST(FmVoice, VelocityScalesBySquareAndNaNPlaysSilently) {
    FmSettings s = electric_fm_settings;
    for (FmOperatorSettings& op : s.operators) op.velocity = 0.0f;  // levels without velocity
    // Each call plays a new voice, so the outputs differ by velocity alone. The optional pointer
    // hands the voice back for checks on its state.
    const auto output = [&](float velocity, FmVoice* kept = nullptr) {
        FmVoice voice;
        voice.prepare(48000.0f, s.sanitized());
        voice.start(60, 0.0f, velocity);
        std::vector<float> left(1000, 0.0f), right(1000, 0.0f);
        voice.render(left.data(), right.data(), left.size());
        if (kept != nullptr) *kept = voice;
        return left;
    };
    const std::vector<float> full = output(1.0f);
    const std::vector<float> half = output(0.5f);
    // Half velocity gives 0.5² = 0.25. Scaling by a power of two changes only the exponent of
    // ordinary floats, which is why exact equality can be asked for.
    for (std::size_t i = 0; i < full.size(); ++i) ASSERT_EQ(half[i], 0.25f * full[i]) << i;
    EXPECT_TRUE(std::any_of(full.begin(), full.end(), [](float v) { return v != 0.0f; }));
    FmVoice silent;
    const std::vector<float> none = output(std::numeric_limits<float>::quiet_NaN(), &silent);
    EXPECT_TRUE(std::all_of(none.begin(), none.end(), [](float v) { return v == 0.0f; }));
    // Silence by velocity does not end the voice; its envelopes decide that, and they have started
    // as usual.
    EXPECT_TRUE(silent.sounding());
    EXPECT_GT(silent.envelope(0).level(), 0.0f);

    FmSettings sensitive = electric_fm_settings;
    sensitive.operators[0].velocity = 1.0f;
    FmVoice voice;
    voice.prepare(48000.0f, sensitive.sanitized());
    voice.start(60, 0.0f, 0.5f);
    // The operator's level takes the velocity once, as 0.5. The square belongs to the output scale
    // and does not show here.
    EXPECT_EQ(voice.output_level(0), 0.5f * sensitive.operators[0].level);
}

// Key 127 with +5000 cents plays at pitch 150, below the ceiling at 192 kHz.
TEST(FmVoice, ThePitchIsClampedAt150) {
    FmSettings s;
    for (FmOperatorSettings& op : s.operators) {
        op.ratio = 1.0f;
        op.detune_cents = 0.0f;
    }
    FmVoice voice;
    voice.prepare(192000.0f, s.sanitized());
    voice.start(127, 5000.0f, 1.0f);
    // 127 + 50 semitones would be 177. Held at 150 it is about 47359 Hz, or 0.247 cycles per
    // sample at 192 kHz, so the pitch limit acts here and not the frequency ceiling.
    const double expected = 440.0 * std::exp2((150.0 - 69.0) / 12.0) / 192000.0;
    EXPECT_EQ(voice.increment(0), expected);
    EXPECT_LT(voice.increment(0), 0.45);
    voice.start(127, 2300.0f, 1.0f);  // 150 exactly
    EXPECT_EQ(voice.increment(0), expected);
}

TEST(FmSettings, ElectricRecordMatchesTheSoundService) {
    // The sound service's list for "Electric": four operators of eight values, feedback, gain.
    const float expected[] = {2.5f, 2100.0f, 0.08f, 420.0f, 1.0f, 0.0f, 0.92f, 0.45f, 1.5f,  95.0f,  0.0f,  90.0f,
                              14.0f, 0.0f,   0.075f, 0.8f,  2.5f, 2300.0f, 0.06f, 420.0f, 1.0f, 3.5f, 0.72f, 0.45f,
                              2.0f, 360.0f, 0.0f,   200.0f, 1.0f, 0.0f,   0.28f, 0.72f, 0.0f, 0.92f};
    const FmSettings& e = electric_fm_settings;
    std::vector<float> fields;
    for (const FmOperatorSettings& op : e.operators) {
        // The fields are laid out in the order of the list above, so two exchanged values fail as
        // surely as a wrong one. Four operators of eight values, feedback and gain make 34.
        fields.insert(fields.end(), {op.attack_ms, op.decay_ms, op.sustain, op.release_ms, op.ratio, op.detune_cents,
                                     op.level, op.velocity});
    }
    fields.push_back(e.feedback);
    fields.push_back(e.gain);
    EXPECT_EQ(fields, std::vector<float>(std::begin(expected), std::end(expected)));
    // The algorithm and the polyphony are not in that list and are checked on their own.
    EXPECT_EQ(e.algorithm, 2);
    EXPECT_EQ(electric_fm_polyphony, 44u);
    // Cleaning must leave the preset untouched, which shows that each of its values is already
    // within its range.
    EXPECT_EQ(e.sanitized(), e);
}

TEST(FmModel, CarriersDecideActivityAndSettingsFollowSoundingNotes) {
    FmSettings settings;
    settings.algorithm = 0;
    settings.operators[0].release_ms = 2.0f;       // the carrier lets go at once
    settings.operators[1].release_ms = 30000.0f;  // a modulator rings on
    FmModel model(48000.0f, 4, settings);
    // Each render is 480 frames or 10 ms, five times the carrier's release but a tiny part of the
    // modulator's 30 seconds.
    std::vector<float> left(480), right(480);
    model.note_on(60, 0.0f, 0.9f);
    model.render(left, right);
    EXPECT_EQ(model.active_voice_count(), 1u);
    model.note_off(60);
    model.render(left, right);
    EXPECT_TRUE(model.is_silent()) << "a voice whose carriers are idle is free";

    InstrumentSpec spec;
    spec.model = InstrumentModel::Fm;
    FmSettings odd = settings;
    // An infinite gain is replaced by the default of 1, so the smoother never gets a target that
    // is not finite.
    odd.gain = std::numeric_limits<float>::infinity();
    spec.settings = odd;
    model.update_settings(spec);
    EXPECT_EQ(model.gain_smoother().target, 1.0f);
    // The second update carries a valid gain of 3 under another model's tag, so a target still at
    // 1 shows that it was refused.
    spec.model = InstrumentModel::Subtractive;
    odd.gain = 3.0f;
    spec.settings = odd;
    model.update_settings(spec);
    EXPECT_EQ(model.gain_smoother().target, 1.0f);
}

TEST(FmModel, ElectricSpectrumShowsCarriersAndSidebands) {
    const double rate = 48000.0;
    FmModel model(static_cast<float>(rate), 4, electric_fm_settings);
    model.note_on(45, 0.0f, 1.0f);  // 110 Hz
    const std::size_t n = 4096;
    std::vector<float> left(n, 0.0f), right(n, 0.0f);
    model.render(left, right);
    std::vector<float> re(n), im(n, 0.0f);
    for (std::size_t i = 0; i < n; ++i) {
        // The raised cosine window brings both ends of the block to 0, which keeps the leakage of
        // strong partials away from the gaps measured below.
        re[i] = static_cast<float>(left[i] * (0.5 - 0.5 * std::cos(2.0 * std::numbers::pi * double(i) / double(n))));
    }
    fft::PreparedFft fft(n);
    fft::FftProgress progress;
    // The largest possible budget lets the transform finish in this one call.
    fft.process(re, im, progress, std::numeric_limits<std::uint64_t>::max());
    const auto level = [&](double hz) {
        const auto bin = static_cast<std::size_t>(std::lround(hz * double(n) / rate));
        double best = 0.0;
        // With bins about 11.7 Hz wide a partial rarely falls on a centre, so the strongest of
        // three neighbours counts. The lowest frequency asked for, 110 Hz, rounds to bin 9, so bin
        // − 1 stays in range.
        for (std::size_t k = bin - 1; k <= bin + 1; ++k) best = std::max(best, std::hypot(double(re[k]), double(im[k])));
        return 20.0 * std::log10(best + 1e-12);
    };
    const double f0 = 110.0;
    // Operator 2 at 14 × f0 modulates operator 1: sidebands at 13 and 15 × f0; between the
    // harmonics lies only leakage.
    const double floor = std::max(level(12.5 * f0), level(15.5 * f0));
    EXPECT_GT(level(f0), floor + 40.0);
    EXPECT_GT(level(13.0 * f0), floor + 20.0);
    EXPECT_GT(level(15.0 * f0), floor + 20.0);
}

// The operators' sine gives the float of the library's sine, bit for bit, on every tier: over the
// operators' argument range, near the zeros and quadrant edges, tiny and large arguments, the
// values that are not numbers, and block lengths that leave a tail.
class OperatorSineTier : public testing::ForcedTierTest {};

TEST_P(OperatorSineTier, EveryValueIsTheLibrarysSineRoundedToFloat) {
    // The fixed seed gives the same arguments on each run, so a failure can be repeated.
    std::mt19937_64 random(7);
    std::uniform_real_distribution<double> operator_range(-40.0, 40.0);
    std::vector<double> x;
    for (int i = 0; i < 200000; ++i) x.push_back(operator_range(random));
    // Multiples of π/2 up to 700 reach about ±1100. The small offsets put arguments on both sides
    // of each edge, where the quadrant changes.
    for (int k = -700; k <= 700; ++k) {
        const double edge = k * std::numbers::pi / 2.0;
        for (double d : {0.0, 1e-300, 1e-17, -1e-15, 3e-9, -2e-5}) x.push_back(edge + d);
    }
    // Dividing by growing powers of two, up to 2^1079, takes the arguments down through the
    // subnormal range.
    for (int e = 1; e < 1080; e += 7) x.push_back(std::ldexp(operator_range(random), -e));
    for (double v : {1023.99, 1024.0, 1024.5, -1e6, 3.0e15, 0.0, -0.0, std::numeric_limits<double>::denorm_min(),
                     std::numeric_limits<double>::infinity(), -std::numeric_limits<double>::infinity(),
                     std::numeric_limits<double>::quiet_NaN()}) {
        x.push_back(v);
    }
    // Dropping 0 to 3 values gives four consecutive lengths, so each remainder modulo 4 occurs
    // once.
    for (std::size_t tail : {0u, 1u, 2u, 3u}) {
        const std::size_t n = x.size() - tail;
        std::vector<float> out(n);
        sines_as_float(x.data(), out.data(), n);
        std::size_t differ = 0;
        for (std::size_t i = 0; i < n; ++i) {
            const auto library = static_cast<float>(std::sin(x[i]));
            // Bits are compared because == would call 0 and −0 equal and would find NaN different
            // from itself.
            differ += std::bit_cast<std::uint32_t>(out[i]) != std::bit_cast<std::uint32_t>(library) ? 1 : 0;
            differ += std::bit_cast<std::uint32_t>(sine_as_float(x[i])) != std::bit_cast<std::uint32_t>(library) ? 1 : 0;
        }
        EXPECT_EQ(differ, 0u) << "block of " << n;
    }
}

INSTANTIATE_TEST_SUITE_P(Tiers, OperatorSineTier, testing::every_tier, testing::tier_name);

}  // namespace
}  // namespace velmora::synth
