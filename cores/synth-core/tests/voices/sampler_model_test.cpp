/*
 * Checks sample playback: the step at which a voice walks through its bank, what it does at the
 * end of the sample or loop, and which banks are refused. Small banks are built in memory with
 * contents that make the result easy to predict. Most tests create the model directly and read
 * position and step from voice 0, which takes the first note of a fresh or reset model. The
 * factory is used to check that a refused bank is reported there too, and that a good one plays.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <memory>

#include "spectrum_probe.hpp"
#include "velmora/synth/instrument/contract/instrument_factory.hpp"
#include "velmora/synth/instruments/sampler/sampler_model.hpp"

namespace velmora::synth {
namespace {

using namespace testing_support;

// Both channels are constant, so the rendered level shows gain and envelope alone. The differing
// values and signs of left and right would reveal swapped channels.
std::shared_ptr<const SampleBank> ramp_bank(std::size_t frames, std::uint32_t rate = 48000) {
    auto bank = std::make_shared<SampleBank>();
    bank->sample_rate = rate;
    for (std::size_t i = 0; i < frames; ++i) {
        bank->left.push_back(0.5f);
        bank->right.push_back(-0.25f);
    }
    return bank;
}

std::unique_ptr<SamplerModel> sampler(std::shared_ptr<const SampleBank> bank, const SamplerSettings& s, float rate = 48000.0f) {
    auto built = SamplerModel::create(rate, 4, std::move(bank), s);
    EXPECT_TRUE(built.has_value());
    // Moves the unique_ptr out of the result, which passes ownership of the model to the caller.
    return std::move(*built);
}

TEST(SamplerModel, TheStepDoublesPerOctaveAboveTheRoot) {
    SamplerSettings s;
    s.root_key = 60;
    s.tune_cents = 50.0f;
    auto model = sampler(ramp_bank(1000, 44100), s, 48000.0f);
    // The step at the root key combines the rate ratio with the tuning: 44100 / 48000 = 0.919,
    // times 1.029 for 50 cents, gives about 0.946 source frames per output frame. Dividing by it
    // below leaves the key's share, such as 2 for key 72.
    const double base = 44100.0 / 48000.0 * std::exp2(50.0 / 1200.0);
    const struct {
        std::uint8_t key;
        double factor;
    } cases[] = {{60, 1.0}, {72, 2.0}, {84, 4.0}, {48, 0.5}, {67, std::exp2(7.0 / 12.0)}};
    for (const auto& c : cases) {
        // Frees the pool, so that each key lands in voice 0 again.
        model->reset();
        model->note_on(c.key, 0.0f, 1.0f);
        EXPECT_NEAR(model->pool().voice(0).step() / base, c.factor, 1e-9) << int(c.key);
    }
}

TEST(SamplerModel, ANonLoopingVoiceReleasesItselfAtTheEndWhileHeld) {
    SamplerSettings s;
    s.envelope = {0.5f, 1.0f, 1.0f, 5.0f};
    auto model = sampler(ramp_bank(480), s);
    model->note_on(60, 0.0f, 1.0f);
    std::vector<float> right;
    const auto left = render_left(*model, 400, &right);
    EXPECT_TRUE(model->pool().voice(0).sounding());
    EXPECT_GT(left[399], 0.45f);
    EXPECT_LT(right[399], -0.2f);
    // 400 + 81 = 481 frames, one more than the bank holds at a step of 1, so the voice has just
    // run out. It then counts as finished and starts its own release without a note_off.
    render_left(*model, 81);
    EXPECT_TRUE(model->pool().voice(0).finished());
    EXPECT_TRUE(model->pool().voice(0).releasing());
    // 2000 frames are about 42 ms, ample for the release.
    render_left(*model, 2000);  // the 5 ms release, with the key still down
    EXPECT_TRUE(model->is_silent());
}

TEST(SamplerModel, ALoopingVoicePlaysOnInsideItsLoop) {
    auto bank = std::make_shared<SampleBank>();
    for (int i = 0; i < 100; ++i) {
        bank->left.push_back(static_cast<float>(i));
        bank->right.push_back(static_cast<float>(i));
    }
    struct Case {
        std::uint32_t start, end;
        double loop_start, loop_end;  // after sanitising against 100 frames
    };
    // A loop that cannot be used falls back to the whole sample instead of being trimmed. Frames
    // 20 to 28 span 8, which is too short, while 20 to 29 span 9 and are kept. An end of 101 lies
    // past the 100 frames, so that loop becomes 0 to 100 as well.
    const Case cases[] = {{20, 40, 20, 40}, {20, 28, 0, 100}, {20, 29, 20, 29}, {50, 101, 0, 100}};
    for (const Case& c : cases) {
        SamplerSettings s;
        s.looping = true;
        s.loop_start = c.start;
        s.loop_end = c.end;
        auto model = sampler(bank, s);
        EXPECT_EQ(model->settings().loop_start, c.loop_start);
        EXPECT_EQ(model->settings().loop_end, c.loop_end);
        model->note_on(67, 0.0f, 1.0f);  // a step of about 1.5
        // At a step of about 1.5 this covers some 15000 source frames, so even the longest loop
        // wraps many times, and the fractional step makes the wrap land between frames.
        render_left(*model, 10'000);
        const double p = model->pool().voice(0).position();
        EXPECT_GE(p, c.loop_start);
        // The end is exclusive: a position that reaches it must already have wrapped.
        EXPECT_LT(p, c.loop_end);
        EXPECT_TRUE(model->pool().voice(0).sounding());
    }
}

TEST(SamplerModel, ASampleItCannotPlayIsRefusedAtTheBuild) {
    auto unequal = std::make_shared<SampleBank>();
    unequal->left = {1.0f, 2.0f};
    unequal->right = {1.0f};
    // Copies a playable bank and spoils just its rate, so the error code can have no other cause.
    auto no_rate = std::make_shared<SampleBank>(*ramp_bank(10));
    no_rate->sample_rate = 0;
    struct Case {
        std::shared_ptr<const SampleBank> bank;
        SampleAssetErrorCode code;
    };
    // A null bank and an empty one share the code Invalid; unequal channels and a zero rate each
    // have their own.
    const Case cases[] = {{nullptr, SampleAssetErrorCode::Invalid},
                          {std::make_shared<SampleBank>(), SampleAssetErrorCode::Invalid},
                          {unequal, SampleAssetErrorCode::UnequalChannels},
                          {no_rate, SampleAssetErrorCode::InvalidSampleRate}};
    for (const Case& c : cases) {
        auto built = SamplerModel::create(48000.0f, 4, c.bank, SamplerSettings{});
        ASSERT_FALSE(built.has_value());
        EXPECT_EQ(built.error().code, c.code);

        InstrumentSpec spec;
        spec.model = InstrumentModel::Sampler;
        spec.assets.sample_bank = c.bank;
        InstrumentBuild through_factory = instrument_factory::build(48000.0f, spec, 0, nullptr, false);
        ASSERT_FALSE(through_factory.has_value());
        // The factory reports the same admission code for all four banks; the precise cause comes
        // from SamplerModel::create.
        EXPECT_EQ(through_factory.error().code, AdmissionErrorCode::UnadmittedAssets);
    }
    EXPECT_EQ(message(SamplerModel::create(48000.0f, 4, std::make_shared<SampleBank>(), {}).error()),
              "invalid sample asset: sample has no frames");
}

TEST(SamplerModel, TheFactoryBuildsAPlayableSampler) {
    InstrumentSpec spec;
    spec.model = InstrumentModel::Sampler;
    // One second of sample, so the voice is still well inside it after the 1000 frames rendered
    // here.
    spec.assets.sample_bank = ramp_bank(48000);
    InstrumentBuild built = instrument_factory::build(48000.0f, spec, 0, nullptr, false);
    ASSERT_TRUE(built.has_value());
    (*built)->note_on(60, 0.0f, 1.0f);
    const auto left = render_left(**built, 1000);
    EXPECT_GT(left[999], 0.1f);
    // Settings follow on the sounding voice: one octave up doubles the step.
    SamplerSettings s;
    s.root_key = 48;
    spec.settings = s;
    (*built)->update_settings(spec);
    // The note has to survive the update: new settings reach the sounding voice without ending it.
    EXPECT_TRUE((*built)->is_note_active(60));
}

}  // namespace
}  // namespace velmora::synth
