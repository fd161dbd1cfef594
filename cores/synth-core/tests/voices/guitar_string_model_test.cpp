/*
 * Follows one plucked string from key to sound: which keys it accepts, how fret and mode shape
 * decay and damping, and what happens when a note is replaced, released, silenced or its string is
 * moved. The model plays a single note at a time, so a change of pitch passes the old sound to a
 * short hand-over queue while the new pluck begins. Tests read the model's own state, such as
 * mode, fret, gate and pending frames, next to rendered audio. One test also drives it through the
 * factory, where the sustain pedal arrives by way of an adapter.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "spectrum_probe.hpp"
#include "velmora/synth/instrument/contract/instrument_factory.hpp"
#include "velmora/synth/instruments/strings/guitar_string_model.hpp"

namespace velmora::synth {
namespace {

using namespace testing_support;

GuitarStringSettings string_at(std::uint8_t open_key, std::uint8_t capo) {
    GuitarStringSettings s;
    s.open_key = open_key;
    s.capo = capo;
    return s;
}

// The capo raises the lowest key but not the highest: open key 40 with capo 2 plays from 42 up to
// 64, which is 24 semitones above the open key. Frets are counted from the capo, so key 42 reports
// fret 0 and key 64 fret 22.
TEST(GuitarStringModel, OnlyKeysTheStringReachesPlay) {
    GuitarStringModel model(48000.0f, string_at(40, 2));
    for (int key = 30; key <= 80; ++key) {
        // Clears the previous note, so that silence after the next note_on means the key was
        // refused.
        model.reset();
        model.note_on(static_cast<std::uint8_t>(key), 0.0f, 1.0f);
        const bool plays = key >= 42 && key <= 64;
        EXPECT_EQ(!model.is_silent(), plays) << key;
        if (!plays) continue;
        EXPECT_TRUE(model.is_note_active(static_cast<std::uint8_t>(key)));
        // Mode 1 is the unfretted string behind a capo and 2 a fretted note; the unfretted string
        // without a capo gives 0, checked at the end of this test.
        EXPECT_EQ(model.mode(), key == 42 ? 1 : 2);
        EXPECT_EQ(model.fret(), key - 42);
    }
    // With an open key of 23 or 97, or a capo at 13, the string refuses all 128 keys instead of
    // clamping the setting to a playable one.
    for (const GuitarStringSettings& s : {string_at(23, 0), string_at(97, 0), string_at(40, 13)}) {
        GuitarStringModel off(48000.0f, s);
        for (int key = 0; key < 128; ++key) off.note_on(static_cast<std::uint8_t>(key), 0.0f, 1.0f);
        EXPECT_TRUE(off.is_silent());
    }
    GuitarStringModel open(48000.0f, string_at(40, 0));
    open.note_on(40, 0.0f, 1.0f);
    EXPECT_EQ(open.mode(), 0);
}

// Frequencies from 20 Hz to rate/8 play: at 8 kHz key 83 (987.8 Hz) plays and key 84 does not;
// key 24 less 9 semitones (19.4 Hz) does not.
TEST(GuitarStringModel, FrequenciesOutsideTwentyHertzToAnEighthOfTheRateAreIgnored) {
    struct Case {
        float rate;
        std::uint8_t open_key, key;
        float cents;
        bool plays;
    };
    // Each key is within reach of its string, so frequency alone decides. At 8 kHz the limit is
    // 1000 Hz and key 84 is 1046.5 Hz. Key 24 is 32.7 Hz: lowered by 800 cents it is 20.6 Hz and
    // plays. NaN cents give a NaN frequency, which must be refused as well.
    const Case cases[] = {{8000.0f, 72, 83, 0.0f, true},   {8000.0f, 72, 84, 0.0f, false},
                          {48000.0f, 24, 24, -900.0f, false}, {48000.0f, 24, 24, -800.0f, true},
                          {48000.0f, 40, 50, NAN, false}};
    for (const Case& c : cases) {
        GuitarStringModel model(c.rate, string_at(c.open_key, 0));
        model.note_on(c.key, c.cents, 1.0f);
        EXPECT_EQ(!model.is_silent(), c.plays) << int(c.key) << " at " << c.rate;
    }
}

TEST(GuitarStringModel, TheArticulationTableInterpolatesBetweenItsRows) {
    const struct {
        std::uint8_t mode, fret;
        FretArticulation expected;
    } cases[] = {
        {0, 0, {1.0f, 0.0f, 1.0f}},          {1, 0, {1.04f, 0.025f, 1.08f}},     {2, 1, {0.88f, 0.065f, 1.22f}},
        {2, 4, {0.98f, 0.02f, 1.07f}},       {2, 7, {1.08f, -0.025f, 0.92f}},    {2, 12, {1.02f, 0.01f, 1.04f}},
        {2, 18, {0.97f, 0.0275f, 1.09f}},    {2, 24, {0.92f, 0.045f, 1.14f}},
    };
    for (const auto& c : cases) {
        const FretArticulation a = fret_articulation(c.mode, c.fret);
        EXPECT_NEAR(a.decay_factor, c.expected.decay_factor, 1e-6f) << int(c.fret);
        EXPECT_NEAR(a.damping_offset, c.expected.damping_offset, 1e-6f) << int(c.fret);
        EXPECT_NEAR(a.attack_factor, c.expected.attack_factor, 1e-6f) << int(c.fret);
    }
    GuitarStringModel model(48000.0f, string_at(40, 0));
    model.note_on(47, 0.0f, 1.0f);  // fret 7
    // The table scales the decay time but shifts the damping: 1.08 × 4.2 = 4.536 s, and 0.6 × (0.3
    // - 0.025) = 0.165.
    EXPECT_NEAR(model.string().decay_time(), 1.08f * 4.2f, 1e-5f);
    EXPECT_NEAR(model.string().damping(), 0.6f * (0.3f - 0.025f), 1e-6f);
}

TEST(GuitarStringModel, TheHandOverQueueHoldsFourMilliseconds) {
    // 4 ms at 44.1 kHz is 176.4 frames, so the length rounds up to 177; the other two rates come
    // out whole.
    EXPECT_EQ(GuitarStringModel(44100.0f, {}).hand_over_length(), 177u);
    EXPECT_EQ(GuitarStringModel(48000.0f, {}).hand_over_length(), 192u);
    EXPECT_EQ(GuitarStringModel(8000.0f, {}).hand_over_length(), 32u);
}

double largest_jump(const std::vector<float>& s, std::size_t begin, std::size_t end) {
    double jump = 0.0;
    // Starts at index 1 at the earliest, since each step reads the sample before it.
    for (std::size_t i = std::max<std::size_t>(begin, 1); i < end; ++i) jump = std::max(jump, std::fabs(double(s[i]) - s[i - 1]));
    return jump;
}

// A new key hands the old note over: the sample-to-sample steps around the switch stay within
// what the two notes produce on their own, while cutting the old note off steps by its level.
TEST(GuitarStringModel, AHandOverStaysWithinTheStepsOfItsTwoNotes) {
    constexpr std::size_t switch_at = 9600;
    GuitarStringModel first(48000.0f, string_at(40, 0));
    first.note_on(45, 0.0f, 1.0f);
    const auto alone = render_left(first, switch_at + 4800);
    GuitarStringModel second(48000.0f, string_at(40, 0));
    second.note_on(52, 0.0f, 1.0f);
    const auto fresh = render_left(second, 4800);

    GuitarStringModel model(48000.0f, string_at(40, 0));
    model.note_on(45, 0.0f, 1.0f);
    auto out = render_left(model, switch_at);
    model.note_on(52, 0.0f, 1.0f);
    // Read before any rendering, so the queue still holds its full 4 ms.
    EXPECT_EQ(model.hand_over_pending(), 192u);
    const auto after = render_left(model, 4800);
    out.insert(out.end(), after.begin(), after.end());

    // While the notes overlap, their steps can add up within one sample, so the bound is the sum
    // of both maxima. The old note is measured over the same frames as the combined output, and
    // the new one from its pluck onwards.
    const double bound = largest_jump(alone, switch_at - 480, switch_at + 4800) + largest_jump(fresh, 0, 4800);
    EXPECT_LE(largest_jump(out, switch_at - 480, switch_at + 4800), bound);
    EXPECT_EQ(model.hand_over_pending(), 0u);
    // Re-striking the same key and cents plucks the ringing string without a hand-over.
    model.note_on(52, 0.0f, 1.0f);
    EXPECT_EQ(model.hand_over_pending(), 0u);
    // The key is unchanged but 10 cents make it a different pitch, so this goes through a
    // hand-over again.
    model.note_on(52, 10.0f, 1.0f);
    EXPECT_EQ(model.hand_over_pending(), 192u);
}

TEST(GuitarStringModel, ItsOwnPedalHoldsTheNoteUntilLifted) {
    InstrumentSpec spec;
    spec.model = InstrumentModel::GuitarString;
    spec.settings = string_at(40, 0);
    InstrumentBuild built = instrument_factory::build(48000.0f, spec, 0, nullptr, false);
    ASSERT_TRUE(built.has_value());
    Instrument& guitar = **built;
    EXPECT_TRUE(guitar.handles_sustain());
    // Through the sustain adapter the pedal reaches the string itself.
    guitar.set_sustain(true);
    // The pedal is already down when the key is struck and lifted, so the note must outlast its
    // note_off for the 0.2 s rendered next.
    guitar.note_on(52, 0.0f, 1.0f);
    guitar.note_off(52);
    render_left(guitar, 9600);
    EXPECT_TRUE(guitar.is_note_active(52));
    guitar.set_sustain(false);
    render_left(guitar, 48000);
    EXPECT_TRUE(guitar.is_silent());

    GuitarStringModel model(48000.0f, string_at(40, 0));
    model.set_sustain(true);
    model.note_on(52, 0.0f, 1.0f);
    model.note_off(52);
    // With the pedal down the key-up is held back: the string keeps its ringing decay of several
    // seconds. Lifting the pedal then applies the release and shortens the decay time to 0.11 s.
    EXPECT_FALSE(model.released());
    EXPECT_NEAR(model.string().decay_time(), 1.08f * 4.2f - 0.0f, 0.3f);
    model.set_sustain(false);
    EXPECT_TRUE(model.released());
    EXPECT_NEAR(model.string().decay_time(), 0.11f, 1e-6f);
    render_left(model, 48000);
    EXPECT_TRUE(model.is_silent());

    // Velocity 0 acts as the key's release; a release time of 20 ms decays in the floor of 0.05 s.
    GuitarStringSettings short_release = string_at(40, 0);
    short_release.guitar.mute_ms = 20.0f;
    GuitarStringModel quick(48000.0f, short_release);
    quick.note_on(50, 0.0f, 1.0f);
    quick.note_on(50, 0.0f, 0.0f);
    EXPECT_TRUE(quick.released());
    EXPECT_EQ(quick.string().decay_time(), 0.05f);
}

TEST(GuitarStringModel, SilenceGatesToZeroInThreeMilliseconds) {
    GuitarStringModel model(48000.0f, string_at(40, 0));
    model.note_on(52, 0.0f, 1.0f);
    render_left(model, 1000);
    model.silence_all();
    // The gate falls in equal steps over 144 frames, 3 ms at 48 kHz. After 143 of them one step of
    // 1/144 is left, and the next frame ends the note.
    render_left(model, 143);
    EXPECT_FALSE(model.is_silent());
    EXPECT_NEAR(model.gate(), 1.0f / 144.0f, 1e-4f);
    render_left(model, 1);
    EXPECT_TRUE(model.is_silent());
    // The gate returns to 1 once the string is silent; left at 0 it would mute the next note.
    EXPECT_EQ(model.gate(), 1.0f);
    const auto after = render_left(model, 256);
    for (float s : after) EXPECT_EQ(s, 0.0f);
}

TEST(GuitarStringModel, MovingTheStringHandsTheNoteOverAndClearsThePlayState) {
    GuitarStringModel model(48000.0f, string_at(40, 0));
    model.note_on(52, 0.0f, 1.0f);
    render_left(model, 500);
    const std::uint32_t seed = model.string().seed();
    InstrumentSpec spec;
    spec.model = InstrumentModel::GuitarString;
    GuitarStringSettings moved = string_at(45, 0);
    moved.string_index = 1;
    spec.settings = moved;
    model.update_settings(spec);
    EXPECT_EQ(model.hand_over_pending(), 192u);
    EXPECT_FALSE(model.is_note_active(52));
    // Mode 3 stands for no note in play, apart from the modes 0 to 2 that a struck key gives.
    EXPECT_EQ(model.mode(), 3);
    EXPECT_NE(model.string().seed(), seed);
    // The old note lives on only as the queued hand-over, so the model must fall silent without a
    // note_off.
    render_left(model, 48000 * 3);
    EXPECT_TRUE(model.is_silent());
}

}  // namespace
}  // namespace velmora::synth
