/*
 * Tests the two-tap pitch shifter from its settings through to the pitch it plays. The sample rate
 * fixes the window, the semitone target fixes the ratio, and the two together fix the phase step
 * that process advances by. A zero shift bypasses this and passes the input straight through. The
 * pitch test records the phase along with the output, because the estimator uses it to leave out
 * the crossfades.
 */
#include "velmora/fx/pitch_shifter.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "pitch_estimate.hpp"
#include "velmora/testing/alloc_counter.hpp"

namespace velmora::fx {
namespace {

TEST(PitchShifter, WindowFollowsTheClampedRate) {
    struct Case {
        float rate;
        std::uint64_t window;
        float kept_rate;
    };
    // The window is 60 ms of the kept rate, capped at 4096: 0.06 * 44100 = 2646. Finite rates are
    // clamped to 8000 and 384000 first, but NaN and infinity fall back to 48000.
    const Case cases[] = {
        {48000.0f, 2880, 48000.0f},
        {44100.0f, 2646, 44100.0f},
        {1000.0f, 480, 8000.0f},
        {384000.0f, 4096, 384000.0f},
        {1e9f, 4096, 384000.0f},
        {std::numeric_limits<float>::quiet_NaN(), 2880, 48000.0f},
        {std::numeric_limits<float>::infinity(), 2880, 48000.0f},
    };
    for (const Case& c : cases) {
        const PitchShifter s(c.rate);
        EXPECT_EQ(s.window(), c.window) << c.rate;
        EXPECT_EQ(s.sample_rate(), c.kept_rate) << c.rate;
        EXPECT_EQ(s.ratio(), 1.0f);
        EXPECT_EQ(s.step(), 0.0f);
    }
}

TEST(PitchShifter, SemitoneTargetsAreClampedAndSmallChangesIgnored) {
    PitchShifter s(48000.0f);
    s.set_semitones(12.0f);
    EXPECT_EQ(s.ratio(), 2.0f);
    // An octave up has ratio 2, and (2 - 1) / 2880 is the phase moved per sample.
    EXPECT_FLOAT_EQ(s.step(), 1.0f / 2880.0f);

    s.set_semitones(30.0f);
    EXPECT_EQ(s.semitones(), 24.0f);
    EXPECT_EQ(s.ratio(), 4.0f);

    // Moves the phase off zero, so that the reset checked below can be seen.
    for (int i = 0; i < 100; ++i) s.process(0.1f);
    EXPECT_GT(s.phase(), 0.0f);
    s.set_semitones(std::numeric_limits<float>::quiet_NaN());
    EXPECT_EQ(s.semitones(), 0.0f);
    EXPECT_EQ(s.step(), 0.0f);
    EXPECT_EQ(s.phase(), 0.0f) << "no shift resets the crossfade phase";

    // A change of 0.0004 from the current 0 is dropped while 0.002 is taken, so the threshold lies
    // between them.
    s.set_semitones(0.0004f);
    EXPECT_EQ(s.semitones(), 0.0f);
    s.set_semitones(0.002f);
    EXPECT_EQ(s.semitones(), 0.002f);
    s.set_semitones(-40.0f);
    EXPECT_EQ(s.semitones(), -24.0f);
}

TEST(PitchShifter, NoShiftPassesTheClampedInputThroughWithoutDelay) {
    PitchShifter s(44100.0f);
    s.set_semitones(0.0f);
    // Negative infinity becomes 0, not -1, so the finite check comes before the clamp. The closing
    // 0.125 shows that bad samples leave nothing behind.
    const float inputs[] = {0.0f, 0.25f, -0.5f, 1.5f, -3.0f, 1.0f, std::numeric_limits<float>::quiet_NaN(),
                            -std::numeric_limits<float>::infinity(), 0.125f};
    const float expected[] = {0.0f, 0.25f, -0.5f, 1.0f, -1.0f, 1.0f, 0.0f, 0.0f, 0.125f};
    for (std::size_t i = 0; i < std::size(inputs); ++i) EXPECT_EQ(s.process(inputs[i]), expected[i]) << i;
}

TEST(PitchShifter, ShiftedSinePlaysAtTheShiftedPitch) {
    const double rate = 48000.0;
    for (const float semitones : {12.0f, 3.86f, -3.86f, -7.02f, -12.0f}) {
        PitchShifter s(static_cast<float>(rate));
        s.set_semitones(semitones);
        const std::vector<float> in = test::sine(330.0, rate, 48000 + 24000);
        std::vector<float> out;
        std::vector<float> phases;
        for (std::size_t i = 0; i < in.size(); ++i) {
            // The phase must be read before process, which advances it; segment_pitch expects the
            // phase that produced each sample.
            const float phase = s.phase();
            const float y = s.process(in[i]);
            ASSERT_TRUE(std::isfinite(y));
            ASSERT_LE(std::fabs(y), 1.0f);
            if (i >= 24000) {  // past the ring's fill
                out.push_back(y);
                phases.push_back(phase);
            }
        }
        // Twelve semitones up gives 660 Hz and twelve down 165 Hz.
        const double want = 330.0 * std::exp2(semitones / 12.0);
        const double got = test::segment_pitch(out, phases, rate);
        EXPECT_NEAR(got / want, 1.0, 0.01) << semitones << " semitones: " << got << " Hz";
    }
}

TEST(PitchShifter, ProcessingAllocatesNothing) {
    PitchShifter s(48000.0f);
    // Counting starts once the shifter exists and is read while it is still alive, so neither its
    // construction nor its destruction counts.
    const testing::AllocationCounter counter;
    float sum = 0.0f;
    for (int block = 0; block < 50; ++block) {
        // The targets cycle from -3 to 3 and include 0, so switching into and out of the
        // pass-through is covered too.
        s.set_semitones(static_cast<float>(block % 7) - 3.0f);
        for (int i = 0; i < 512; ++i) sum += s.process(std::sin(static_cast<float>(i) * 0.05f));
    }
    EXPECT_EQ(counter.allocations(), 0u);
    EXPECT_EQ(counter.frees(), 0u);
    EXPECT_TRUE(std::isfinite(sum));
}

}  // namespace
}  // namespace velmora::fx
