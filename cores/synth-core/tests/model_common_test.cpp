/*
 * Exercises what the instrument models share: the envelope, the kill fade, the rate and polyphony
 * limits, the gain smoother, the render loop and the operations on a whole model. The early tests
 * drive the small pieces sample by sample. The later ones use a piano to stand for the pooled
 * models, and the last builds six other models through the factory. Rendering adds to the caller's
 * buffers, so tests fill them with known values and look at the difference. Silencing or a new
 * gain takes hold during later renders, hence the order of call, render, check.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <memory>
#include <span>
#include <vector>

#include "velmora/synth/instrument/contract/instrument_factory.hpp"
#include "velmora/synth/instruments/model_common.hpp"
#include "velmora/synth/instruments/piano/piano_model.hpp"
#include "velmora/synth/instruments/sampler/sampler_model.hpp"

namespace velmora::synth {
namespace {

// Samples until the attack hands over to decay.
int attack_samples(float rate, float attack_ms) {
    ModelEnvelope envelope;
    envelope.set_times({attack_ms, 100.0f, 0.5f, 100.0f}, rate);
    envelope.start();
    int n = 0;
    // The cap ends the loop if the attack never hands over. The longest case, 2000 ms at 96 kHz,
    // needs about 192000 samples, far below it.
    while (envelope.stage() == ModelEnvelope::Stage::Attack && n < 10'000'000) {
        envelope.next();
        ++n;
    }
    return n;
}

TEST(ModelEnvelope, AttackReachesOneAfterTheAttackTime) {
    for (float rate : {8000.0f, 44100.0f, 48000.0f, 96000.0f}) {
        for (float attack_ms : {1.0f, 5.0f, 20.0f, 100.0f, 250.0f, 2000.0f}) {
            // At 48000 Hz, 5 ms gives 240 samples. The tolerance of one sample covers times that
            // are no whole number of samples, such as 1 ms at 44100 Hz, which is 44.1.
            const double expected = rate / 1000.0 * attack_ms;
            EXPECT_NEAR(attack_samples(rate, attack_ms), expected, 1.0) << rate << " Hz, " << attack_ms << " ms";
        }
    }
}

TEST(ModelEnvelope, DecaysToSustainAndReleasesToIdle) {
    ModelEnvelope envelope;
    envelope.set_times({2.0f, 50.0f, 0.4f, 30.0f}, 48000.0f);
    envelope.start();
    float level = 0.0f;
    // One second is far longer than the 2 ms attack and 50 ms decay, so the envelope has settled
    // and the last level read is the sustain level.
    for (int i = 0; i < 48000; ++i) level = envelope.next();
    EXPECT_EQ(envelope.stage(), ModelEnvelope::Stage::Sustain);
    EXPECT_NEAR(level, 0.4f, 1e-4f);
    envelope.release();
    int n = 0;
    // The count runs until the envelope reports idle; the cap of one second keeps a release that
    // never ends from hanging the test.
    while (!envelope.idle() && n < 48000) {
        envelope.next();
        ++n;
    }
    EXPECT_EQ(envelope.level(), 0.0f);
    // 30 ms reaches −80 dB of the overshoot target: the level ends a little before that.
    EXPECT_GT(n, 48 * 20);
    // At 48 samples per millisecond the release must take more than 960 samples (20 ms) and at
    // most 1441 (30 ms and one sample).
    EXPECT_LE(n, 48 * 30 + 1);

    // A note-on during release climbs again from where the level stood.
    envelope.start();
    envelope.release();
    for (int i = 0; i < 10; ++i) envelope.next();
    const float partway = envelope.level();
    envelope.start();
    EXPECT_GE(envelope.next(), partway);
}

TEST(VoiceFade, FallsBelowAThousandthAfterThreeMilliseconds) {
    for (float rate : {8000.0f, 44100.0f, 192000.0f}) {
        VoiceFade fade;
        fade.coefficient = VoiceFade::coefficient_for(rate);
        fade.begin();
        int frames = 0;
        float left = 1.0f, right = 1.0f;
        // The call that returns false ends the fade and is not counted. Both samples are set back
        // to 1 before the next call, because the fade works on them in place.
        while (fade.apply(left, right)) {
            left = right = 1.0f;
            ++frames;
        }
        // The end of a fade puts the gain back to 1, so a voice that is used again does not start
        // attenuated.
        EXPECT_FALSE(fade.fading);
        EXPECT_EQ(fade.gain, 1.0f);
        // The length follows the rate: 24 frames at 8000 Hz and 576 at 192000 Hz.
        EXPECT_NEAR(frames, rate * 0.003, 2.0) << rate;
    }
    // Below 8000 the fade is as long as at 8000.
    EXPECT_EQ(VoiceFade::coefficient_for(100.0f), VoiceFade::coefficient_for(8000.0f));
}

TEST(ModelRules, RateAndPolyphonyClamps) {
    // A rate that is not a number takes the default of 48000, while a finite rate that is too low
    // is raised to 8000.
    EXPECT_EQ(model_sample_rate(std::numeric_limits<float>::quiet_NaN()), 48000.0f);
    EXPECT_EQ(model_sample_rate(4000.0f), 8000.0f);
    EXPECT_EQ(model_sample_rate(96000.0f), 96000.0f);
    EXPECT_EQ(model_polyphony(0), 1u);
    EXPECT_EQ(model_polyphony(100), 64u);

    // Through the factory: 0 takes the piano's 32, 100 becomes 64.
    const struct {
        std::uint32_t requested;
        std::size_t voices;
    } cases[] = {{0, 32}, {100, 64}, {48, 48}, {1, 1}};
    for (const auto& c : cases) {
        InstrumentSpec spec;
        spec.model = InstrumentModel::Piano;
        InstrumentBuild built = instrument_factory::build(44100.0f, spec, c.requested, nullptr, false);
        // The build can fail, so the test stops here before it dereferences the result.
        ASSERT_TRUE(built.has_value());
        // The factory hands back the general instrument type. The cast reaches the pool, whose
        // size shows the polyphony that was really allocated.
        const auto* piano = dynamic_cast<const PianoModel*>(built->get());
        ASSERT_NE(piano, nullptr) << "the piano is never wrapped";
        EXPECT_EQ(piano->pool().size(), c.voices) << c.requested;
    }
    // The constructor applies the same rate rule by itself, so a model built without the factory
    // is covered too.
    EXPECT_EQ(PianoModel(4000.0f, 4, {}).sample_rate(), 8000.0f);
    EXPECT_EQ(PianoModel(std::numeric_limits<float>::infinity(), 4, {}).sample_rate(), 48000.0f);
}

TEST(ModelRules, GainSmootherTakesFifteenMilliseconds) {
    const fx::OnePole smoother = model_gain_smoother(48000.0f, 0.5f);
    // Value and target start equal, so a new model does not ramp its gain on the first render.
    EXPECT_EQ(smoother.value, 0.5f);
    EXPECT_EQ(smoother.target, 0.5f);
    // The time constant is 0.015 × 48000 = 720 samples, so each step covers 1 − e^(−1/720), about
    // 0.0014, of the remaining distance.
    EXPECT_NEAR(smoother.coefficient, 1.0 - std::exp(-1.0 / 720.0), 1e-9);
}

// The render loop over a piano: the common part every pooled model uses.
TEST(ModelRenderLoop, SilentRenderOnlyAdvancesTheSmoother) {
    PianoModel piano(48000.0f, 4, acoustic_piano_settings);
    InstrumentSpec spec;
    spec.model = InstrumentModel::Piano;
    PianoSettings quieter = acoustic_piano_settings;
    quieter.gain = 0.25f;
    spec.settings = quieter;
    piano.update_settings(spec);
    // The copy is taken after the new target is set and before the render, so it can be advanced
    // separately as the reference. The gain is then on its way from 1 to 0.25.
    fx::OnePole expected = piano.gain_smoother();
    std::vector<float> left(300, 0.5f), right(300, -0.5f);
    piano.render(left, right);
    expected.advance(300);
    // No note was played. The buffers hold 0.5 and −0.5 rather than 0, so a render that cleared or
    // scaled them would show.
    for (std::size_t i = 0; i < left.size(); ++i) {
        ASSERT_EQ(left[i], 0.5f);
        ASSERT_EQ(right[i], -0.5f);
    }
    EXPECT_EQ(piano.gain_smoother().value, expected.value);
    // Without this check the comparison above would also pass if neither smoother had moved from
    // 1.
    EXPECT_LT(piano.gain_smoother().value, 1.0f);
}

TEST(ModelRenderLoop, RendersTheShorterLengthInSubBlocksAndAdds) {
    PianoModel a(48000.0f, 4, acoustic_piano_settings);
    PianoModel b(48000.0f, 4, acoustic_piano_settings);
    a.note_on(60, 0.0f, 0.8f);
    b.note_on(60, 0.0f, 0.8f);
    // 600 frames in one call against 256 + 256 + 88 frames: the same samples.
    std::vector<float> left(600, 1.0f), right(700, 1.0f);
    a.render(left, right);
    std::vector<float> parts_left(600, 0.0f), parts_right(600, 0.0f);
    for (std::size_t at : {0u, 256u, 512u}) {
        // The last piece starts at 512 and holds the remaining 88 frames, since 512 + 88 = 600.
        const std::size_t n = at == 512 ? 88 : 256;
        b.render(std::span(parts_left).subspan(at, n), std::span(parts_right).subspan(at, n));
    }
    bool any_sound = false;
    for (std::size_t i = 0; i < 600; ++i) {
        ASSERT_EQ(left[i], 1.0f + parts_left[i]) << i;
        ASSERT_EQ(right[i], 1.0f + parts_right[i]) << i;
        any_sound = any_sound || parts_left[i] != 0.0f;
    }
    // Two silent pianos would also agree sample by sample, so at least one sample must differ from
    // 0.
    EXPECT_TRUE(any_sound);
    for (std::size_t i = 600; i < 700; ++i) ASSERT_EQ(right[i], 1.0f);
}

TEST(ModelOperations, SettingsOfAnotherModelChangeNothing) {
    PianoModel piano(48000.0f, 4, acoustic_piano_settings);
    InstrumentSpec other;
    other.model = InstrumentModel::Fm;
    PianoSettings loud = acoustic_piano_settings;
    loud.gain = 3.0f;
    // The record is of the piano's own type and only the model tag says Fm, so the tag alone must
    // be enough to refuse the update.
    other.settings = loud;
    piano.update_settings(other);
    EXPECT_EQ(piano.settings(), acoustic_piano_settings);
    EXPECT_EQ(piano.gain_smoother().target, 1.0f);

    // Sanitised field by field: non-finite takes the default, then the range.
    InstrumentSpec own;
    own.model = InstrumentModel::Piano;
    PianoSettings odd{std::numeric_limits<float>::quiet_NaN(), 2.0f, -1.0f, 0.5f, 1.0f, 500.0f, 9.0f};
    own.settings = odd;
    piano.update_settings(own);
    // In field order: NaN becomes the default 0.62, 2 falls to 1, −1 rises to 0, 0.5 stays, 1
    // rises to 20, 500 falls to 100 and the gain of 9 falls to 4.
    const PianoSettings expected{0.62f, 1.0f, 0.0f, 0.5f, 20.0f, 100.0f, 4.0f};
    EXPECT_EQ(piano.settings(), expected);
    EXPECT_EQ(piano.gain_smoother().target, 4.0f);
}

TEST(ModelOperations, SilenceResetAndReleaseAll) {
    PianoModel piano(48000.0f, 8, acoustic_piano_settings);
    std::vector<float> left(256), right(256);
    for (int key : {48, 52, 55}) piano.note_on(static_cast<std::uint8_t>(key), 0.0f, 0.9f);
    piano.render(left, right);
    EXPECT_EQ(piano.active_voice_count(), 3u);

    piano.silence_all();
    // Silencing only begins the fades. The voices still count as active until a render has carried
    // the fades to their end.
    EXPECT_EQ(piano.active_voice_count(), 3u);
    // 48 × 4 = 192 frames are 4 ms, enough for the whole fade.
    std::vector<float> more_left(48 * 4), more_right(48 * 4);
    piano.render(more_left, more_right);
    EXPECT_TRUE(piano.is_silent()) << "3 ms of fade end every voice";

    piano.note_on(60, 0.0f, 0.9f);
    piano.release_all();
    for (std::size_t v = 0; v < piano.pool().size(); ++v) {
        const PianoVoice& voice = piano.pool().voice(v);
        // Compared for every slot of the pool: a sounding voice must be releasing, and an idle one
        // must not be marked as such.
        EXPECT_EQ(voice.releasing(), voice.sounding()) << v;
    }
    EXPECT_TRUE(piano.is_note_active(60)) << "released notes ring on";

    // Unlike silencing, a reset needs no render: the voices end at once, the gain jumps to its
    // target and the ledger's stamps start again from 0.
    piano.reset();
    EXPECT_TRUE(piano.is_silent());
    EXPECT_EQ(piano.active_voice_count(), 0u);
    EXPECT_EQ(piano.gain_smoother().value, piano.gain_smoother().target);
    EXPECT_EQ(piano.pool().ledger().stamp_counter(), 0u);
}

// Every pooled model as the factory builds it: three held notes, then `silence_all` fades each
// voice by 60 dB in 3 ms (144 frames at 48 kHz) and ends it; afterwards the model adds nothing.
TEST(ModelOperations, SilenceAllEndsEveryVoiceOfEveryPooledModelInThreeMilliseconds) {
    auto bank = std::make_shared<SampleBank>();
    bank->sample_rate = 48000;
    // The bank holds 96000 constant, nonzero frames, two seconds at its own rate, while the test
    // renders 913. The sampler's voices should therefore end by the fade and not by running out of
    // sample.
    bank->left.assign(96000, 0.5f);
    bank->right.assign(96000, -0.25f);
    for (const InstrumentModel model : {InstrumentModel::Fm, InstrumentModel::Subtractive, InstrumentModel::Additive,
                                        InstrumentModel::Pluck, InstrumentModel::Guitar, InstrumentModel::Sampler}) {
        SCOPED_TRACE(static_cast<int>(model));
        InstrumentSpec spec;
        spec.model = model;
        if (model == InstrumentModel::Sampler) spec.assets.sample_bank = bank;
        InstrumentBuild built = instrument_factory::build(48000.0f, spec, 8, nullptr, false);
        ASSERT_TRUE(built.has_value());
        Instrument& instrument = **built;
        const auto render = [&instrument](std::size_t frames) {
            // Fresh zeroed buffers on each call mean that whatever comes back was added by this
            // render.
            std::vector<float> left(frames, 0.0f), right(frames, 0.0f);
            instrument.render(left, right);
            return left;
        };
        for (int key : {48, 55, 64}) instrument.note_on(static_cast<std::uint8_t>(key), 0.0f, 1.0f);
        render(512);
        EXPECT_EQ(instrument.active_voice_count(), 3u);

        instrument.silence_all();
        // 143 frames stop one short of the fade's 144, so the voices must still be active; the
        // next 2 frames step past the end.
        render(143);
        EXPECT_EQ(instrument.active_voice_count(), 3u) << "the fade is not over before 3 ms";
        render(2);
        EXPECT_TRUE(instrument.is_silent());
        EXPECT_EQ(instrument.active_voice_count(), 0u);
        const std::vector<float> after = render(256);
        EXPECT_TRUE(std::all_of(after.begin(), after.end(), [](float v) { return v == 0.0f; }));
    }
}

}  // namespace
}  // namespace velmora::synth
