/*
 * Checks additive synthesis in two ways: by reading a voice's per-partial tables of amplitudes,
 * increments and phases, and by rendering audio and measuring or comparing it. Where those tables
 * are read the model has a pool of one, so the note under test must sit in voice 0. One test
 * drives two bare voices instead, which are prepared with a rate and settings before they start.
 * The last test goes through the instrument factory and sees the result as a plain instrument.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <numeric>

#include "spectrum_probe.hpp"
#include "velmora/synth/instrument/contract/instrument_factory.hpp"
#include "velmora/synth/instruments/additive/additive_model.hpp"

namespace velmora::synth {
namespace {

using namespace testing_support;

float sum(const std::array<float, 32>& a) { return std::accumulate(a.begin(), a.end(), 0.0f); }

// Compares with exact zero, because a partial removed by the cut has amplitude 0 while one that is
// merely quiet must still count.
std::size_t sounding_partials(const AdditiveVoice& v) {
    std::size_t n = 0;
    for (float a : v.amplitudes()) n += a != 0.0f ? 1 : 0;
    return n;
}

TEST(AdditiveModel, PartialAmplitudesSumToOneAfterTheCut) {
    struct Case {
        std::uint8_t partials;
        std::uint8_t key;
        float rate;
        std::size_t sounding;  // partials below 0.45 × rate
    };
    // The counts come from dividing the limit by the fundamental. Key 96: 21600 / 2093 = 10.3, so
    // ten partials stay. Key 108 at 44.1 kHz: 19845 / 4186 = 4.7, so four stay. For key 36 even
    // partial 32 lies near 2093 Hz, so the cap of 32 decides there and not the cut.
    const Case cases[] = {
        {0, 60, 48000.0f, 1},    // 0 plays the fundamental alone
        {40, 36, 48000.0f, 32},  // more than 32 plays 32
        {16, 60, 48000.0f, 16},
        {32, 96, 48000.0f, 10},  // 2093 Hz: partials at or above 21600 Hz are cut
        {32, 108, 44100.0f, 4},  // 4186 Hz at 44.1 kHz
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.key));
        AdditiveSettings s;
        s.partials = c.partials;
        // At inharmonicity 0 partial k lies at exactly k times the fundamental; stretched partials
        // would meet the limit sooner and change the counts.
        s.inharmonicity = 0.0f;
        AdditiveModel model(c.rate, 1, s);
        model.note_on(c.key, 0.0f, 1.0f);
        const AdditiveVoice& v = model.pool().voice(0);
        EXPECT_EQ(sounding_partials(v), c.sounding);
        // Holds for the cut cases too, so the amplitudes must be scaled by the sum of the partials
        // that remain, not of all those requested.
        EXPECT_NEAR(sum(v.amplitudes()), 1.0f, 1e-6f);
        for (std::size_t k = 0; k < 32; ++k) {
            // An increment is in cycles per frame, so multiplying by the sample rate gives hertz.
            const double hz = v.increments()[k] * c.rate;
            if (v.amplitudes()[k] != 0.0f) {
                EXPECT_LT(hz, 0.45 * c.rate);
            }
        }
    }
}

TEST(AdditiveModel, SlopeBalanceAndInharmonicityShapeTheTable) {
    AdditiveSettings s;
    s.partials = 4;
    s.slope_db_per_octave = -6.0f;
    s.even_odd = 1.0f;  // even partials doubled, odd ones halved
    s.inharmonicity = 0.01f;
    AdditiveModel model(48000.0f, 1, s);
    model.note_on(69, 0.0f, 1.0f);
    const AdditiveVoice& v = model.pool().voice(0);
    // Slope works on octaves above the fundamental, log2(k), and the balance then scales by 0.5 or
    // 2. Partial 2 is one octave up: -6 dB is 0.501, doubled to 1.002. Partial 3 is 1.585 octaves
    // up: -9.5 dB is 0.335, halved to 0.167. The four add up to about 2.17, so the fundamental
    // ends at about 0.23.
    const double raw[4] = {0.5, 2.0 * std::pow(10.0, -6.0 / 20.0), 0.5 * std::pow(10.0, std::log2(3.0) * -6.0 / 20.0),
                           2.0 * std::pow(10.0, -12.0 / 20.0)};
    const double total = raw[0] + raw[1] + raw[2] + raw[3];
    for (int k = 0; k < 4; ++k) {
        EXPECT_NEAR(v.amplitudes()[k], raw[k] / total, 1e-6);
        // The stretch is sqrt(1 + B k²) with B = 0.01, and it moves the fundamental as well:
        // partial 1 sits at 442.2 Hz instead of 440, partial 4 at 1895.6 Hz instead of 1760.
        const double f = std::sqrt(0.01 * (k + 1) * (k + 1) + 1.0) * 440.0 * (k + 1);
        EXPECT_NEAR(v.increments()[k] * 48000.0, f, 0.01);
    }
}

// With damping 1 the k-th partial falls by 3 × (k − 1) nepers per second, read off two spectra
// half a second apart; with damping 0 every partial holds.
TEST(AdditiveModel, EachPartialDecaysAtItsOwnRate) {
    constexpr float rate = 48000.0f;
    constexpr std::size_t window = 8192;
    for (float damping : {0.0f, 1.0f}) {
        AdditiveSettings s;
        s.partials = 6;
        s.inharmonicity = 0.0f;
        s.damping = damping;
        s.envelope = {0.5f, 1.0f, 1.0f, 250.0f};
        AdditiveModel model(rate, 1, s);
        model.note_on(57, 0.0f, 1.0f);  // 220 Hz
        const std::vector<float> out = render_left(model, 48000 + window);
        const std::vector<float> early(out.begin() + 4000, out.begin() + 4000 + window);
        // Starts 24000 frames after the early window, which is the 0.5 s that the logarithm below
        // is divided by. Both windows have the same length, so they share one bin width.
        const std::vector<float> late(out.begin() + 28000, out.begin() + 28000 + window);
        const auto m0 = magnitudes(early);
        const auto m1 = magnitudes(late);
        const double bin_hz = rate / window;
        for (int k = 1; k <= 6; ++k) {
            // The natural log of a level ratio is the decay in nepers. Partial 6 at damping 1
            // loses 15 nepers per second, so 7.5 between the windows, a drop of about 1800 times.
            const double nepers = std::log(level_at(m0, bin_hz, 220.0 * k) / level_at(m1, bin_hz, 220.0 * k)) / 0.5;
            EXPECT_NEAR(nepers, 3.0 * damping * (k - 1), 0.15) << "partial " << k << ", damping " << damping;
        }
    }
}

// A block renders the same bits as its frames one at a time, through a release and a fade.
TEST(AdditiveModel, BlocksRenderTheSameBitsAsSingleFrames) {
    AdditiveSettings s;
    s.partials = 24;
    s.envelope.release_ms = 3.0f;
    AdditiveVoice block, single;
    block.prepare(48000.0f, s);
    single.prepare(48000.0f, s);
    std::vector<float> a(4096, 0.0f), b(4096, 0.0f), unused(4096, 0.0f);
    for (AdditiveVoice* v : {&block, &single}) v->start(48, 0.0f, 0.9f);
    // Events fall on multiples of 256, so both voices receive each one before the same frame even
    // though their render calls differ in length.
    for (std::size_t at = 0; at < 4096; at += 256) {
        if (at == 1024) {
            block.release();
            single.release();
        }
        if (at == 1024 + 512) {
            block.start(55, 0.0f, 0.5f);
            single.start(55, 0.0f, 0.5f);
        }
        if (at == 3072) {
            block.silence();
            single.silence();
        }
        block.render(a.data() + at, unused.data() + at, 256);
        for (std::size_t j = at; j < at + 256; ++j) single.render(b.data() + j, unused.data() + j, 1);
    }
    // Exact equality is intended: state carried from call to call must not depend on how the
    // frames are split.
    EXPECT_EQ(a, b);
    EXPECT_FALSE(block.sounding());
    // Frame 3071 is the last one before the fade; a non-zero value shows that the restarted note
    // was sounding and the comparison was not between silent buffers.
    EXPECT_NE(a[3071], 0.0f);
}

TEST(AdditiveModel, ARestrikeKeepsThePhasesAndResetZeroesThem) {
    AdditiveModel model(48000.0f, 1, AdditiveSettings{});
    model.note_on(60, 0.0f, 0.8f);
    render_left(model, 1000);
    // Plain auto makes a copy, so the values stay fixed while the second strike acts on the voice.
    const auto phases = model.pool().voice(0).phases();
    model.note_on(60, 0.0f, 0.8f);
    EXPECT_EQ(model.pool().voice(0).phases(), phases);
    EXPECT_EQ(model.active_voice_count(), 1u);
    model.reset();
    EXPECT_TRUE(model.is_silent());
    for (float p : model.pool().voice(0).phases()) EXPECT_EQ(p, 0.0f);
}

TEST(AdditiveModel, SilenceEndsEveryVoiceWithinThreeMilliseconds) {
    AdditiveModel model(48000.0f, 4, AdditiveSettings{});
    for (int key : {60, 64, 67}) model.note_on(static_cast<std::uint8_t>(key), 0.0f, 1.0f);
    render_left(model, 512);
    model.silence_all();
    render_left(model, 145);  // 60 dB at 48 kHz takes 144 frames
    EXPECT_TRUE(model.is_silent());
}

TEST(AdditiveModel, TheFactoryBuildsItWithEightVoicesAndItsSettings) {
    InstrumentSpec spec;
    spec.model = InstrumentModel::Additive;
    AdditiveSettings s;
    s.gain = 2.0f;
    spec.settings = s;
    InstrumentBuild built = instrument_factory::build(48000.0f, spec, 0, nullptr, false);
    ASSERT_TRUE(built.has_value());
    Instrument& additive = **built;
    // Twelve different keys go in, four more than the pool holds, so the count below has to stop
    // at eight.
    for (int key = 40; key < 52; ++key) additive.note_on(static_cast<std::uint8_t>(key), 0.0f, 1.0f);
    EXPECT_EQ(additive.active_voice_count(), 8u);
    // Another model's record changes nothing.
    InstrumentSpec other;
    other.model = InstrumentModel::Pluck;
    other.settings = PluckSettings{};
    additive.update_settings(other);
    EXPECT_EQ(additive.active_voice_count(), 8u);
}

}  // namespace
}  // namespace velmora::synth
