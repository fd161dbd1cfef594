/*
 * Checks the plucked and guitar string models by measurement: resonances and pitch are read from
 * spectra, decay from level ratios, and seeds, clamped settings and untouched buffers by exact
 * equality. Some tests drive a bare voice through strike; others drive a whole model through
 * note_on, render_left and note_off, then look into its voice pool. Rendering adds into the
 * buffers, so they must hold known values first. A model carries its state from call to call, so
 * the order of notes, renders and updates matters.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "spectrum_probe.hpp"
#include "velmora/synth/instrument/contract/instrument_factory.hpp"
#include "velmora/synth/instruments/sampler/sampler_model.hpp"
#include "velmora/synth/instruments/strings/string_models.hpp"

namespace velmora::synth {
namespace {

using namespace testing_support;

// The body's impulse response peaks, read from its spectrum: 110, 205 and 435 Hz over the size.
TEST(GuitarBody, ResonancesFollowTheBodySize) {
    constexpr float rate = 48000.0f;
    constexpr std::size_t n = 1u << 16;
    for (float size : {0.7f, 1.0f, 1.4f}) {
        GuitarBody body;
        body.prepare(rate, size);
        std::vector<float> response(n);
        // A unit impulse followed by zeros. The Hann window in magnitudes is 0 at sample 0, so the
        // spectrum shows the ringing after the impulse rather than the impulse itself.
        for (std::size_t i = 0; i < n; ++i) response[i] = body.process(i == 0 ? 1.0f : 0.0f, 1.0f);
        const auto m = magnitudes(response);
        for (float hz : {110.0f, 205.0f, 435.0f}) {
            // A larger body rings lower: the 110 Hz peak is expected at 78.6 Hz for size 1.4.
            const double expected = hz / size;
            EXPECT_NEAR(peak_near(m, rate / n, expected, 0.05) / expected, 1.0, 0.02) << hz << " Hz at size " << size;
        }
    }
    GuitarBody body;
    body.prepare(8000.0f, 1.0f);
    // The rate caps this cutoff: 0.32 × 8000 = 2560 Hz lies below 8500, while 0.32 × 96000 = 30720
    // Hz lies above it, so 8500 stands there.
    EXPECT_EQ(body.filter(4).cutoff, 0.32f * 8000.0f);
    body.prepare(96000.0f, 1.0f);
    EXPECT_EQ(body.filter(4).cutoff, 8500.0f);
    EXPECT_EQ(body.filter(3).cutoff, 48.0f);
}

TEST(StringSettings, SanitisingAndTheGuitarSeed) {
    GuitarSettings g;
    g.seed = 0;
    g.pick_position = 0.9f;
    g.mute_ms = NAN;
    const GuitarSettings clean = g.sanitized();
    EXPECT_EQ(clean.seed, 1730458497u);
    EXPECT_EQ(clean.pick_position, 0.48f);
    EXPECT_EQ(clean.mute_ms, 110.0f);
    EXPECT_EQ(guitar_string_seed(0, 1730458497u), 0x9E3779B9u ^ 1730458497u);
    // The seed equals the constant it is XORed with, giving 0, and a zero result is replaced by
    // the string's default seed.
    EXPECT_EQ(guitar_string_seed(0, 0x9E3779B9u), ExcitedString::default_seed);
    PluckSettings p{INFINITY, -1.0f, 2.0f, NAN, 9.0f};
    EXPECT_EQ(p.sanitized(), (PluckSettings{2.5f, 0.0f, 1.0f, 0.2f, 4.0f}));
}

template <class Voice>
std::vector<float> strike(Voice& voice, std::size_t frames) {
    voice.start(64, 0.0f, 0.9f);
    std::vector<float> left(frames, 0.0f), right(frames, 0.0f);
    voice.render(left.data(), right.data(), frames);
    return left;
}

// Every plucked voice shares one seed, so a note sounds the same on any voice; guitar voices
// are seeded by their index.
TEST(StringModels, PluckVoicesAreAlikeAndGuitarVoicesDiffer) {
    PluckVoice pluck[2];
    for (PluckVoice& v : pluck) v.prepare(48000.0f, PluckSettings{});
    const auto a = strike(pluck[0], 4096);
    EXPECT_EQ(a, strike(pluck[1], 4096));
    // Two silent voices would also compare equal, so the note must be audible too.
    EXPECT_GT(*std::max_element(a.begin(), a.end()), 0.01f);

    GuitarVoice guitar[2];
    guitar[0].prepare(48000.0f, 0, GuitarSettings{});
    guitar[1].prepare(48000.0f, 2, GuitarSettings{});
    EXPECT_NE(guitar[0].string().seed(), guitar[1].string().seed());
    const auto g0 = strike(guitar[0], 4096);
    const auto g1 = strike(guitar[1], 4096);
    double difference = 0.0, level = 0.0;
    for (std::size_t i = 0; i < g0.size(); ++i) {
        difference = std::max(difference, std::fabs(double(g0[i]) - g1[i]));
        level = std::max(level, std::fabs(double(g0[i])));
    }
    // The difference is taken relative to the first voice's peak. Two silent voices fail as well,
    // because 0 is not greater than 0.
    EXPECT_GT(difference, 0.1 * level);
}

// Pitch from the spectrum and T60 from the slope of late windows, over frequency × rate.
TEST(StringModels, PluckedPitchAndDecayHoldAcrossRates) {
    for (float rate : {44100.0f, 48000.0f, 96000.0f}) {
        for (const std::uint8_t key : std::initializer_list<std::uint8_t>{45, 57, 69, 81}) {
            const double hz = 440.0 * std::exp2((key - 69) / 12.0);
            PluckSettings s;
            s.decay_s = 1.0f;
            s.brightness = 0.3f;
            PluckModel model(rate, 1, s);
            model.note_on(key, 0.0f, 1.0f);
            // One second covers both readings: the pitch uses the first 32768 frames, which fit
            // even at 44100, and the last decay window ends at 0.95 s.
            const auto out = render_left(model, static_cast<std::size_t>(rate));
            const std::vector<float> head(out.begin(), out.begin() + (1u << 15));
            // At 96 kHz a bin is 2.93 Hz wide, while 2 cents at 110 Hz are about 0.13 Hz, so the
            // tolerance relies on the parabola in peak_near.
            const double measured = peak_near(magnitudes(head), rate / static_cast<double>(head.size()), hz);
            EXPECT_NEAR(1200.0 * std::log2(measured / hz), 0.0, 2.0) << int(key) << " at " << rate;

            const auto window = static_cast<std::size_t>(rate * 0.1f);
            const auto early = static_cast<std::size_t>(rate * 0.4f);
            const auto late = static_cast<std::size_t>(rate * 0.85f);
            // The windows start 0.45 s apart. A T60 of 1 s loses 27 dB in that time, and 60 × 0.45
            // / 27 gives 1 again.
            const double drop_db = 20.0 * std::log10(rms(out, early, window) / rms(out, late, window));
            const double t60 = 60.0 * (static_cast<double>(late - early) / rate) / drop_db;
            EXPECT_NEAR(t60, 1.0, 0.1) << int(key) << " at " << rate;
        }
    }
}

// The search spans 10 % around each note. For key 52 that is 148 to 181 Hz, which leaves out the
// 110 and 205 Hz peaks of a body of size 1.
TEST(StringModels, GuitarPitchHoldsThroughTheBody) {
    for (float rate : {44100.0f, 96000.0f}) {
        for (const std::uint8_t key : std::initializer_list<std::uint8_t>{40, 52, 64, 76}) {
            const double hz = 440.0 * std::exp2((key - 69) / 12.0);
            GuitarModel model(rate, 1, GuitarSettings{});
            model.note_on(key, 0.0f, 1.0f);
            const auto out = render_left(model, 1u << 16);
            const double measured = peak_near(magnitudes(out), rate / static_cast<double>(out.size()), hz);
            EXPECT_NEAR(1200.0 * std::log2(measured / hz), 0.0, 2.0) << int(key) << " at " << rate;
        }
    }
}

TEST(StringModels, GuitarOnsetPanAndRelease) {
    GuitarSettings s;
    s.pan = -1.0f;
    s.mute_ms = 20.0f;
    GuitarModel model(48000.0f, 2, s);
    // The expected gains fit sqrt(1 - pan) on the left and sqrt(1 + pan) on the right, so their
    // squares sum to 2.
    EXPECT_FLOAT_EQ(model.left_pan().value, std::sqrt(2.0f));
    EXPECT_EQ(model.right_pan().value, 0.0f);
    model.note_on(52, 0.0f, 1.0f);
    std::vector<float> right;
    const auto left = render_left(model, 4800, &right);
    EXPECT_EQ(left[0], 0.0f);  // the onset starts at 0
    double peak = 0.0;
    for (std::size_t i = 0; i < left.size(); ++i) {
        peak = std::max(peak, std::fabs(double(left[i])));
        EXPECT_EQ(right[i], 0.0f);
    }
    EXPECT_GT(peak, 0.01);
    model.note_off(52);
    EXPECT_EQ(model.pool().voice(0).string().decay_time(), 0.05f);  // 20 ms, clamped to the floor
    // One second is twenty times the 0.05 s decay time, after which the model must report silence.
    render_left(model, 48000);
    EXPECT_TRUE(model.is_silent());
}

// Each model adds into min(left, right) frames and leaves the rest, and a silent model leaves
// both lists as they are.
TEST(StringModels, EveryModelAddsIntoTheShorterListOnly) {
    auto bank = std::make_shared<SampleBank>();
    // Constant non-zero samples, so that the sampler has something audible to add.
    bank->left.assign(48000, 0.5f);
    bank->right.assign(48000, 0.5f);
    for (InstrumentModel tag : {InstrumentModel::Additive, InstrumentModel::Pluck, InstrumentModel::Guitar,
                                InstrumentModel::Sampler, InstrumentModel::GuitarString}) {
        SCOPED_TRACE(static_cast<int>(tag));
        InstrumentSpec spec;
        spec.model = tag;
        spec.assets.sample_bank = bank;
        InstrumentBuild built = instrument_factory::build(48000.0f, spec, 4, nullptr, false);
        ASSERT_TRUE(built.has_value());
        Instrument& instrument = **built;
        // Filled with 2 rather than 0, so a model that clears or overwrites its output is caught.
        std::vector<float> left(700, 2.0f), right(500, 2.0f);
        instrument.render(left, right);
        EXPECT_EQ(left, std::vector<float>(700, 2.0f));
        EXPECT_EQ(right, std::vector<float>(500, 2.0f));
        instrument.note_on(52, 0.0f, 1.0f);
        instrument.render(left, right);
        bool changed = false;
        // One changed frame is enough, since an onset may begin at 0.
        for (std::size_t i = 0; i < 500; ++i) changed = changed || left[i] != 2.0f;
        EXPECT_TRUE(changed);
        for (std::size_t i = 500; i < 700; ++i) EXPECT_EQ(left[i], 2.0f);
    }
}

TEST(StringModels, AGuitarSeedUpdateReseedsEveryString) {
    GuitarModel model(48000.0f, 3, GuitarSettings{});
    for (std::uint32_t v = 0; v < 3; ++v) {
        EXPECT_EQ(model.pool().voice(v).string().seed(), guitar_string_seed(v, GuitarSettings::default_seed));
    }
    InstrumentSpec spec;
    spec.model = InstrumentModel::Guitar;
    GuitarSettings s;
    s.seed = 12345;
    s.pan = 0.5f;
    spec.settings = s;
    model.update_settings(spec);
    for (std::uint32_t v = 0; v < 3; ++v) EXPECT_EQ(model.pool().voice(v).string().seed(), guitar_string_seed(v, 12345));
    // After an update the new pan is checked as a target; the value itself is checked only after
    // reset, which must bring it there.
    EXPECT_FLOAT_EQ(model.left_pan().target, std::sqrt(0.5f));
    EXPECT_FLOAT_EQ(model.right_pan().target, std::sqrt(1.5f));
    model.reset();
    EXPECT_FLOAT_EQ(model.left_pan().value, std::sqrt(0.5f));
}

// Voice 0 is already released and must keep its 0.08 s decay, while idle voice 1 takes the new 4
// s. At a T60 of 4 s a string loses only 15 dB in the final second.
TEST(StringModels, PluckReleaseKeepsItsShortDecayThroughASettingsUpdate) {
    PluckModel model(48000.0f, 2, PluckSettings{});
    model.note_on(60, 0.0f, 1.0f);
    render_left(model, 256);
    model.note_off(60);
    EXPECT_EQ(model.pool().voice(0).string().decay_time(), 0.08f);
    InstrumentSpec spec;
    spec.model = InstrumentModel::Pluck;
    spec.settings = PluckSettings{4.0f, 0.5f, 0.8f, 0.2f, 1.0f};
    model.update_settings(spec);
    EXPECT_EQ(model.pool().voice(0).string().decay_time(), 0.08f);
    EXPECT_EQ(model.pool().voice(1).string().decay_time(), 4.0f);
    render_left(model, 48000);
    EXPECT_TRUE(model.is_silent());
}

}  // namespace
}  // namespace velmora::synth
