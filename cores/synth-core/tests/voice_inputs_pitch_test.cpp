/*
 * Checks how input ports turn modulation lanes into one value each, how a note's frequency follows
 * from reference, transpose and glide, and how slews and per-note signals are bounded. A capture
 * call reads the ports and lanes and fills the output; its history form can also read earlier
 * frames from a ring. A pitch object takes set_reference at a note start, and repeated frequency
 * calls then carry a glide forward. Bounds and landings are compared with exact equality, so a
 * nearly right value fails.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "velmora/dsp/enclosure.hpp"
#include "velmora/synth/modular/controls/pitch_delivery.hpp"
#include "velmora/synth/modular/controls/voice_inputs.hpp"

namespace velmora::synth::modular {
namespace {

constexpr double nan64 = std::numeric_limits<double>::quiet_NaN();

// Amount i reads lane i, because source numbers count up from 0. With lanes {3e6, NaN},
// summed({1.0}) sees only 3e6, while summed({1.0, 1.0}) also takes in the NaN.
InputPort summed(std::initializer_list<double> amounts) {
    InputPort port;
    std::uint64_t source = 0;
    for (double a : amounts) port.terms.push_back({ParameterValue::binary64(a), ParameterValue::binary64(0.0), source++});
    return port;
}

InputPort source(std::uint8_t kind, std::uint8_t copy = 0) {
    InputPort port;
    port.source_kind = kind;
    port.copy_index = copy;
    return port;
}

TEST(VoiceInputs, PortSumsAreClampedInEveryLaw) {
    const std::vector<InputPort> ports{summed({1.0, 1.0}), summed({1.0}), source(1), source(2), source(3), source(4, 0), source(9)};
    const std::vector<double> lanes{3e6, nan64};
    const std::vector<float> lanes32{3e6f, std::numeric_limits<float>::quiet_NaN()};
    // Port 1 is 1.0 × 3e6 held at the bound 1e6, while a NaN sum becomes 0 rather than either
    // bound. Kind 1 gives back the 440.0 passed to the capture.
    const std::vector<double> want{0.0, 1e6, 440.0, 1.0, 1.0, 0.0, 0.0};  // the NaN lane poisons port 0

    WideTransport ring = WideTransport::create(2, 4, 2, 4);
    WideHistory history;
    // Every delay in this history is zero, so the capture with a history must agree with the
    // direct one below.
    history.ports.resize(ports.size());
    history.ports[0].terms = {{0, 0}, {0, 0}};
    history.ports[1].terms = {{0, 0}};
    for (bool exact : {false, true}) {
        // No port is expected to give -1, so one that the capture leaves unwritten shows up in the
        // comparison.
        std::vector<double> wide(ports.size(), -1.0);
        WideInput::capture(ports, lanes, 440.0, 1.0, &history, &ring, exact, wide);
        EXPECT_EQ(wide, want) << (exact ? "exact" : "plain") << " law";
        std::fill(wide.begin(), wide.end(), -1.0);
        WideInput::capture_direct(ports, lanes, 440.0, 1.0, exact, wide);
        EXPECT_EQ(wide, want) << (exact ? "exact" : "plain") << " law, direct";
    }
    std::vector<float> narrow(ports.size(), -1.0f);
    StateInput::capture(ports, lanes32, 440.0f, 1.0f, narrow);
    EXPECT_EQ(std::vector<double>(narrow.begin(), narrow.end()), want);
}

TEST(VoiceInputs, HistoryReadsEarlierFrames) {
    WideTransport ring = WideTransport::create(2, 4, 2, 4);
    // Each cell holds its own index, so a result tells which cell was read. Offset 4 with delay 2
    // reads cell 7, and 2 × 7 = 14; the present lane would have given 200.
    for (std::size_t i = 0; i < ring.values.size(); ++i) ring.values[i] = static_cast<double>(i);
    ring.head = 5;  // (5 − 2) & 3 = 3
    WideHistory history;
    history.ports.resize(2);
    history.ports[0].terms = {{4, 2}};
    history.ports[1].gate_delay = 1;
    history.gate = {true, 0};
    const std::vector<InputPort> ports{summed({2.0}), source(2)};
    std::vector<double> out(2);
    WideInput::capture(ports, std::vector<double>{100.0}, 440.0, 1.0, &history, &ring, false, out);
    EXPECT_EQ(out[0], 14.0);  // 2 × ring[3 + 4]
    EXPECT_EQ(out[1], 0.0);   // ring[(5 − 1) & 3 + 0]
}

class InputStopsDeathTest : public ::testing::Test {
protected:
    // The threadsafe style runs the test again in a new process instead of only forking, so code
    // before each death check runs there too.
    void SetUp() override { GTEST_FLAG_SET(death_test_style, "threadsafe"); }
};

TEST_F(InputStopsDeathTest, CaptureWithoutRingStops) {
    std::vector<double> out(1);
    const std::vector<InputPort> with_terms{summed({1.0})};
    EXPECT_DEATH(WideInput::capture(with_terms, std::vector<double>{1.0}, 0, 0, nullptr, nullptr, false, out), "compiled wide transport");
    EXPECT_DEATH(WideInput::capture(std::vector<InputPort>{source(2)}, {}, 0, 0, nullptr, nullptr, false, out), "compiled wide transport");
    // Kind 7 needs the ring in the exact law only; the same port in the plain law on the next line
    // returns normally.
    EXPECT_DEATH(WideInput::capture(std::vector<InputPort>{source(7)}, {}, 0, 0, nullptr, nullptr, true, out), "compiled wide transport");
    WideInput::capture(std::vector<InputPort>{source(7)}, {}, 0, 0, nullptr, nullptr, false, out);
    EXPECT_EQ(out[0], 0.0);
    WideTransport ring = WideTransport::create(1, 2, 1, 2);
    WideHistory history;
    history.ports.resize(1);
    history.ports[0].gate_delay = 1;
    EXPECT_DEATH(WideInput::capture(std::vector<InputPort>{source(2)}, {}, 0, 0, &history, &ring, false, out), "gate history");
    EXPECT_DEATH((void)WideTransport::create(2, 4, 2, 8), "ring length must match");
}

TEST(PitchDelivery, NoteStartSanitisesReferenceTransposeAndKey) {
    PitchDelivery pitch = PitchDelivery::create(48000.0f, std::nullopt);
    for (double bad : {0.0, 2e6, nan64}) {
        // A reference that is zero, above 1e6 or NaN is replaced by 440, not moved to the nearest
        // bound. Transpose and key below are clamped instead: 120 to 96 and 200 to 127.
        pitch.set_reference(69, bad, 0.0, false);
        EXPECT_EQ(pitch.reference_hz, 440.0);
    }
    pitch.set_reference(60, 440.0, 120.0, false);
    EXPECT_EQ(pitch.transpose, 96.0);
    EXPECT_EQ(pitch.set_reference(200, 440.0, 0.0, false), 127);
    EXPECT_EQ(pitch.note_pitch, 127.0);
    // Twelve semitones up double 440 to 880. A NaN modulation then counts as 0, and -12 cancels
    // the transpose, which is why the ratio is 1.
    pitch.set_reference(69, 440.0, 12.0, false);
    EXPECT_EQ(pitch.frequency(0.0, 0.0), 880.0);
    EXPECT_EQ(pitch.frequency(nan64, -12.0), 440.0);
    EXPECT_EQ(pitch.frequency_ratio(-12.0, 0.0), 1.0);
}

TEST(PitchDelivery, GlideCoversTheIntervalInSemitones) {
    const GlideSettings time_glide{2, 50.0f, 50.0f, {0, 0, 0, 0}};
    struct Case {
        double to_hz;
        double semitones;
    };
    // The reference is the frequency of the started key itself, so the glide length comes from the
    // two frequencies and not from the keys. From 220 to 880 is 12 × log2(4) = 24 semitones,
    // though the keys are 12 apart.
    for (const Case c : {Case{440.0, 12.0}, Case{880.0, 24.0}, Case{110.0, -12.0}}) {
        PitchDelivery pitch = PitchDelivery::create(48000.0f, time_glide);
        pitch.set_reference(57, 220.0, 0.0, false);
        EXPECT_EQ(pitch.glide->settled, 1) << "the first note never glides";
        EXPECT_EQ(pitch.frequency(0.0, 0.0), 220.0);
        pitch.set_reference(69, c.to_hz, 0.0, false);
        EXPECT_EQ(pitch.glide->distance, c.semitones);
        const double first = pitch.frequency(0.0, 0.0);
        EXPECT_GT(std::fabs(first - 220.0), 0.0);
        EXPECT_LT(std::fabs(first - 220.0), std::fabs(c.to_hz - 220.0));
        // A time-constant glide may stop one rounding step short of its distance.
        for (int i = 0; i < 200000 && pitch.glide->settled == 0; ++i) pitch.frequency(0.0, 0.0);
        EXPECT_NEAR(pitch.frequency(0.0, 0.0), c.to_hz, c.to_hz * 1e-12);
    }

    // Glide only when legato: a detached note jumps.
    PitchDelivery legato_only = PitchDelivery::create(48000.0f, GlideSettings{2, 50.0f, 50.0f, {0, 0, 1, 0}});
    // Both starts pass false for legato, so with the third flag set the second note must begin at
    // its own pitch.
    legato_only.set_reference(57, 220.0, 0.0, false);
    legato_only.set_reference(69, 440.0, 0.0, false);
    EXPECT_EQ(legato_only.frequency(0.0, 0.0), 440.0);

    // A rise of 0 is out of range for mode 2, and the whole set is then replaced: mode 0 and fixed
    // flags, with no attempt to clamp the one bad value.
    PitchDelivery invalid = PitchDelivery::create(48000.0f, GlideSettings{2, 0.0f, 50.0f, {0, 0, 0, 0}});
    EXPECT_EQ(invalid.glide->mode, 0u);
    EXPECT_EQ(invalid.glide->flags, (std::array<std::uint8_t, 4>{1, 0, 1, 0}));
}

TEST(PitchDelivery, SteadyPitchHitsTheCache) {
    PitchDelivery pitch = PitchDelivery::create(48000.0f, std::nullopt);
    pitch.set_reference(69, 440.0, 0.0, false);
    const double f = pitch.frequency(0.5, 0.0);
    pitch.cached_result = 1.0;  // a hit returns the cached value untouched
    EXPECT_EQ(pitch.frequency(0.5, 0.0), 1.0);
    EXPECT_NE(pitch.frequency(0.25, 0.0), f);
}

TEST(PitchDelivery, CheckpointCopiesTheGlide) {
    PitchDelivery live = PitchDelivery::create(48000.0f, GlideSettings{1, 12.0f, 12.0f, {}});
    live.set_reference(60, 261.0, 0.0, false);
    // The second start is legato, so the copy is taken while a glide is under way and has a real
    // position to carry over.
    live.set_reference(72, 522.0, 0.0, true);
    live.frequency(0.0, 0.0);
    PitchDelivery twin = PitchDelivery::create(48000.0f, GlideSettings{1, 12.0f, 12.0f, {}});
    PitchDelivery::copy_checkpoint(twin, live);
    EXPECT_EQ(twin.glide->position, live.glide->position);
    EXPECT_EQ(twin.frequency(0.0, 0.0), live.frequency(0.0, 0.0));
    PitchDelivery plain = PitchDelivery::create(48000.0f, std::nullopt);
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_DEATH(PitchDelivery::copy_checkpoint(plain, live), "one pitch topology owns the cold checkpoint shape");
}

TEST(SlewLaw, SettingsAndMoves) {
    // Non-finite settings take a default, finite ones are clamped: the infinite sample rate
    // becomes 48000 and the NaN rise 24, but 2e9 becomes 1e9.
    const SlewLaw rates = SlewLaw::create(std::numeric_limits<float>::infinity(), 0, {NAN, 2e9f, NAN});
    EXPECT_EQ(rates.sample_rate, 48000.0);
    EXPECT_EQ(rates.rise, 24.0f);
    EXPECT_EQ(rates.fall, 1e9f);
    EXPECT_EQ(rates.output, 0.0);
    const SlewLaw times = SlewLaw::create(1000.0f, 1, {0.0f, NAN, 5e6f});
    EXPECT_EQ(times.rise, 0.01f);
    EXPECT_EQ(times.fall, 250.0f);
    EXPECT_EQ(times.reset_value, 1e6f);

    // Rate mode lands exactly on the target; time mode stays within the bounds.
    SlewLaw up = SlewLaw::create(10.0f, 0, {3.0f, 3.0f, 0.0f});
    double v = 0.0;
    // At 10 samples a second a rate of 3 moves 0.3 a step: 0.3, 0.6, 0.9, and the fourth step is
    // cut short at 1.0.
    for (int i = 0; i < 4; ++i) v = up.step(1.0);
    EXPECT_EQ(v, 1.0);
    EXPECT_EQ(up.compensation, 0.0);
    double comp = 0.0;
    // A fraction above 1 stops at the target, a fraction of 0 stays put, and a NaN start is
    // replaced by the target.
    EXPECT_EQ(dsp::interval::split_at_fraction(0.5, 1, 0.0, 1.0, comp), 0.5);
    EXPECT_EQ(dsp::interval::split_at_fraction(2.0, 1, 0.0, 1.0, comp), 1.0);
    EXPECT_EQ(dsp::interval::split_at_fraction(0.0, 0, 0.25, 1.0, comp), 0.25);
    EXPECT_EQ(dsp::interval::split_at_fraction(0.1, 0, nan64, 1.0, comp), 1.0);
}

TEST(PerformanceSignals, NoteValuesAddToTheChannel) {
    PerformanceSignals s = PerformanceSignals::create(48000.0f);
    s.receive(1, 0.75f);
    s.reset_for_note(false, std::array<float, 4>{2.0f, 0.5f, 0.0f, 0.0f});
    const std::array<double, 4> out = s.step();
    EXPECT_EQ(out[0], 2.0);
    EXPECT_EQ(out[1], 1.0);  // 0.75 + 0.5 clamped
    // Starting a note without values drops the previous note's 0.5 but keeps the channel's 0.75.
    s.reset_for_note(false, std::nullopt);
    EXPECT_FALSE(s.note_values_present);
    EXPECT_EQ(s.step()[1], 0.75);
}

}  // namespace
}  // namespace velmora::synth::modular
