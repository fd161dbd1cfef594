/*
 * Tests a comb filter node from its memory layout up to its measured sound. The layout fixes the
 * size of the delay ring, the design turns frequency, feedback, damping and decay time into a
 * delay and a loop gain, and the node then renders one frame at a time, reading its ring and
 * writing back to it. The tests follow that path: planned sizes and errors, design values,
 * impulses through the loop, clearing, copying of the ring, and finally pitch and decay measured
 * from the output. A node must be made with the layout that its ring was planned for, and copied
 * only to one with a ring of equal length.
 */
#include <array>
#include <cmath>
#include <complex>
#include <cstdio>
#include <limits>
#include <sstream>
#include <vector>

#include <gtest/gtest.h>

#include "line_fit.hpp"
#include "velmora/synth/modular/nodes/comb_node.hpp"

namespace velmora::synth::modular {
namespace {

using Controls = std::array<float, 9>;
using Inputs = std::array<float, 9>;

// The result is dereferenced unchecked, so callers may pass only a rate and a lowest frequency
// that the plan accepts.
CombLayout layout(double rate = 48000.0, std::uint16_t lowest = 20) { return *plan_comb_layout(rate, lowest); }

TEST(CombLayoutPlan, CapacityAndErrors) {
    const CombLayout l = layout();
    // One period of the lowest frequency is 48000 / 20 = 2400 samples, and the ring has 4 more. At
    // 8 bytes a sample, 2404 samples take 19232 bytes.
    EXPECT_EQ(l.capacity, 2404u);
    EXPECT_EQ(l.bytes, 19232u);
    std::ostringstream text;
    text << l;
    EXPECT_EQ(text.str(), "CombLayout { sample_rate: 48000, minimum_frequency_hz: 20, capacity: 2404, bytes: 19232 }");
    struct Case {
        double rate;
        std::uint16_t lowest;
        CombLayoutError error;
    };
    const Case cases[] = {{48000, 10, CombLayoutError::InvalidMinimumFrequency},
                          {48000, 1001, CombLayoutError::InvalidMinimumFrequency},
                          {4000, 20, CombLayoutError::InvalidSampleRate},
                          {std::numeric_limits<double>::quiet_NaN(), 20, CombLayoutError::InvalidSampleRate},
                          {1536001, 20, CombLayoutError::InvalidSampleRate}};
    for (const Case& c : cases) {
        const auto planned = plan_comb_layout(c.rate, c.lowest);
        ASSERT_FALSE(planned.has_value()) << c.rate << " " << c.lowest;
        EXPECT_EQ(planned.error(), c.error);
    }
    EXPECT_EQ(comb_layout_error_name(CombLayoutError::InvalidSampleRate), "InvalidSampleRate");
    // Both upper bounds are inclusive: a rate of 1536000 and a lowest frequency of 1000 are
    // accepted together, while 1536001 and 1001 each fail above.
    EXPECT_TRUE(plan_comb_layout(1536000, 1000).has_value());
}

CombLaw law_at(double hz, double feedback, double damping, double decay_ms) {
    return CombLaw::prepare({hz, feedback, damping, decay_ms, 1, 1, 1}, layout());
}

TEST(CombDesignLaw, DelaysAndGains) {
    // The distance from 48 to the next double, used as the tolerance: delay and weight are the
    // whole and fractional parts of the loop delay, and their sum may miss 48000 / 1000 = 48 by no
    // more than this.
    const double ulp48 = std::nextafter(48.0, 100.0) - 48.0;
    const CombDesign positive = CombLaw::design(law_at(1000, 0.5, 0, 1000), 48000, CombMode::Feedback);
    EXPECT_NEAR(static_cast<double>(positive.delay) + positive.weight, 48.0, ulp48);
    EXPECT_EQ(positive.gain, 0.5);
    const CombDesign negative = CombLaw::design(law_at(1000, -0.5, 0, 1000), 48000, CombMode::Feedback);
    // With negative feedback the signal changes sign on each pass and needs two passes to repeat,
    // so the loop is half a period long: 24 samples for 1000 Hz.
    EXPECT_NEAR(static_cast<double>(negative.delay) + negative.weight, 24.0, 1e-12);
    EXPECT_EQ(negative.gain, -0.5);
    // Damping 0, a whole delay: c = 10^(-3 B / R), 60 dB a second.
    const CombDesign decay = CombLaw::design(law_at(1000, 0.8, 0, 1000), 48000, CombMode::DecayPositive);
    // The closed formula holds only for a whole delay, hence the assertion first. With 48 samples
    // it gives 10^(-0.003), about 0.9931 a pass; the feedback of 0.8 plays no part in this mode.
    ASSERT_EQ(decay.weight, 0.0);
    EXPECT_NEAR(decay.gain, std::pow(10.0, -3.0 * static_cast<double>(decay.delay) / 48000.0), 1e-15);
    EXPECT_FALSE(decay.saturated);
    const CombDesign inverted = CombLaw::design(law_at(1000, 0.8, 0, 1000), 48000, CombMode::DecayNegative);
    EXPECT_LT(inverted.gain, 0.0);
    // Damping 0.95 at 6 kHz cannot ring for a minute.
    const CombDesign out_of_reach = CombLaw::design(law_at(6000, 0.8, 0.95, 60000), 48000, CombMode::DecayPositive);
    // Meeting the target would take a loop gain above 1, which would make the loop grow. The
    // design clamps the gain to 0.999999, sets the flag, and keeps the value it wanted in
    // unclamped_gain.
    EXPECT_TRUE(out_of_reach.saturated);
    EXPECT_EQ(out_of_reach.gain, 0.999999);
    EXPECT_GT(out_of_reach.unclamped_gain, 1.0);
}

TEST(CombNode, FrequencyLimitsFromTheLayout) {
    struct Case {
        float base_hz;
        float reported;
    };
    // At 48 kHz, 10000 Hz is held to 6000 and 5 Hz is raised to the layout's lowest frequency of
    // 20, below which the ring would be too short. NaN cannot be clamped, so it falls back to 440.
    for (const Case c : {Case{10000, 6000}, Case{5, 20}, Case{std::numeric_limits<float>::quiet_NaN(), 440}}) {
        const CombLayout l = layout();
        CombNode node = CombNode::make(&l, l, CombMode::Feedback);
        std::array<float, 10> out{};
        node.render(Inputs{0, c.base_hz, 0, 0, 0, 0, 0, 0, 0}, Controls{1, 0, 0, 0.8f, 0.25f, 1, 1, 1, 1}, out);
        EXPECT_EQ(out[9], c.reported) << c.base_hz;
    }
}

TEST(CombNode, ImpulseReturnsAfterTheLoopDelay) {
    const CombLayout l = layout();
    CombNode node = CombNode::make(&l, l, CombMode::Feedback);
    // Slot 3 is the feedback in this mode but the decay time in milliseconds in the two decay
    // modes; slot 4 is the damping.
    const Controls c{1, 0, 0, 0.5f, 0, 1, 1, 1, 1};
    std::vector<std::array<float, 10>> frames;
    for (int f = 0; f < 100; ++f) {
        std::array<float, 10> out{};
        node.render(Inputs{f == 0 ? 1.0f : 0.0f, 1000, 0, 0, 0, 0, 0, 0, 0}, c, out);
        frames.push_back(out);
    }
    EXPECT_NEAR(frames[0][7], 48.0f, 1e-5f);
    EXPECT_EQ(frames[0][3], 1.0f);  // written to the ring
    // The loop output comes from samples stored in earlier frames, so the impulse written in this
    // frame is not heard yet.
    EXPECT_EQ(frames[0][1], 0.0f);
    // Delay 48 with weight 0 (or all of it on 47 + 1): the impulse returns at frame 48.
    double first = 0.0;
    for (int f = 1; f < 48; ++f) first += std::fabs(frames[f][1]);
    EXPECT_EQ(first, 0.0);
    // The first return is the impulse at full size, because the gain acts on what is written back.
    // The second, 48 frames later, carries the feedback of 0.5. Two neighbouring frames are added
    // since interpolation may split the impulse between them.
    EXPECT_NEAR(frames[48][1] + frames[49][1], 1.0f, 1e-6f);
    EXPECT_NEAR(frames[96][1] + frames[97][1], 0.5f, 1e-6f);
}

TEST(CombNode, NanInputLeavesTheRingCleanAndClearTriggerFiresOnceAboveZero) {
    const CombLayout l = layout();
    CombNode node = CombNode::make(&l, l, CombMode::DecayPositive);
    const Controls c{1, 0, 0, 1000, 0.25f, 1, 1, 1, 1};
    std::array<float, 10> out{};
    const float nan = std::numeric_limits<float>::quiet_NaN();
    // 3000 frames are more than the capacity of 2404, so every slot has been written at least once
    // and filled has stopped at its maximum.
    for (int f = 0; f < 3000; ++f) node.render(Inputs{nan, 440, 0, 0, 0, 0, 0, 0, 0}, c, out);
    for (std::uint64_t i = 0; i < l.capacity; ++i) ASSERT_EQ(node.comb.history[i], 0.0) << i;
    EXPECT_EQ(node.comb.filled, l.capacity);

    node.render(Inputs{0.5f, 440, 0, 0, 0, 0, 0, 0, 0.001f}, c, out);
    EXPECT_EQ(node.comb.filled, 1u);  // cleared, then this frame written
    node.render(Inputs{0.5f, 440, 0, 0, 0, 0, 0, 0, 0.001f}, c, out);
    EXPECT_EQ(node.comb.filled, 2u);  // held high: no second clear
    // The frame at 0 arms the trigger again, so the next positive value clears the ring a second
    // time; without it the level would count as held.
    node.render(Inputs{0.5f, 440, 0, 0, 0, 0, 0, 0, 0}, c, out);
    node.render(Inputs{0.5f, 440, 0, 0, 0, 0, 0, 0, 1}, c, out);
    EXPECT_EQ(node.comb.filled, 1u);

    // Control slot 8 decides whether a note start clears the ring. At 0 the sample from the last
    // frame stays; at 1 filled drops to 0, not 1, because no frame is rendered here.
    node.note_start(Controls{1, 0, 0, 1000, 0.25f, 1, 1, 1, 0});
    EXPECT_EQ(node.comb.filled, 1u);
    node.note_start(c);
    EXPECT_EQ(node.comb.filled, 0u);
}

// The render narrows its binary64 values through the node's one narrowing rule: an excitation
// of four times the largest binary32 value leaves as that largest value, never as infinity.
TEST(CombNode, OutputsBeyondTheBinary32RangeNarrowToItsLargestValue) {
    const CombLayout l = layout();
    CombNode node = CombNode::make(&l, l, CombMode::DecayPositive);
    const Controls c{1, 0, 0, 1000, 0.25f, 4.0f, 1, 1, 1};  // excitation gain 4
    constexpr float top = std::numeric_limits<float>::max();
    for (const float excitation : {top, -top}) {
        std::array<float, 10> out{};
        node.render(Inputs{excitation, 440, 0, 0, 0, 0, 0, 0, 0}, c, out);
        EXPECT_EQ(out[2], excitation);  // the scaled excitation
        EXPECT_EQ(out[3], excitation);  // what the ring takes
        // Empties the ring, so the run with the opposite sign starts from the same state as the
        // first.
        node.reset();
    }
}

TEST(CombNode, CheckpointCopiesTheRing) {
    const CombLayout l = layout();
    CombNode live = CombNode::make(&l, l, CombMode::Feedback);
    CombNode twin = CombNode::make(&l, l, CombMode::Feedback);
    const Controls c{1, 0, 0, 0.9f, 0.1f, 1, 1, 1, 1};
    std::array<float, 10> a{}, b{};
    for (int f = 0; f < 500; ++f) live.render(Inputs{f % 50 == 0 ? 1.0f : 0.0f, 300, 0, 0, 0, 0, 0, 0, 0}, c, a);
    CombNode::copy_checkpoint(twin, live);
    for (int f = 0; f < 500; ++f) {
        // The input is silent after the copy, so whatever sounds comes from the copied ring and
        // state. At 300 Hz the loop is about 160 samples long, and 500 frames read the copied
        // samples back about three times over.
        live.render(Inputs{0, 300, 0, 0, 0, 0, 0, 0, 0}, c, a);
        twin.render(Inputs{0, 300, 0, 0, 0, 0, 0, 0, 0}, c, b);
        ASSERT_EQ(a, b) << f;
    }
}

// A twin whose ring is full of other samples follows a live ring copied while it was still
// filling, at its start, and once it has wrapped, past the point where the ring wraps again.
TEST(CombNode, CheckpointIntoAStaleTwinFollowsTheLiveRing) {
    const CombLayout l = layout();
    const Controls c{1, 0, 0, 0.9f, 0.1f, 1, 1, 1, 1};
    // The copy is taken from an empty ring, before the first return at about 160 samples, after a
    // few returns, one sample short of full, and after the write position has wrapped.
    const std::uint64_t before_copy[] = {0, 100, 500, l.capacity - 1, l.capacity + 300};
    for (const std::uint64_t frames : before_copy) {
        CombNode live = CombNode::make(&l, l, CombMode::Feedback);
        CombNode twin = CombNode::make(&l, l, CombMode::Feedback);
        std::array<float, 10> a{}, b{};
        // 77 frames past the capacity leave the twin full and with its write position somewhere
        // else than the live node's, so a copy that missed samples or the position would show up
        // as a difference.
        for (std::uint64_t f = 0; f < l.capacity + 77; ++f) twin.render(Inputs{f % 7 == 0 ? -1.0f : 0.5f, 300, 0, 0, 0, 0, 0, 0, 0}, c, b);
        for (std::uint64_t f = 0; f < frames; ++f) live.render(Inputs{f % 50 == 0 ? 1.0f : 0.0f, 300, 0, 0, 0, 0, 0, 0, 0}, c, a);
        CombNode::copy_checkpoint(twin, live);
        for (std::uint64_t f = 0; f < l.capacity + 500; ++f) {
            const Inputs in{f % 90 == 0 ? 1.0f : 0.0f, 300, 0, 0, 0, 0, 0, 0, 0};
            live.render(in, c, a);
            twin.render(in, c, b);
            ASSERT_EQ(a, b) << frames << " " << f;
        }
    }
}

// The resonance measured from the node's own output: an impulse rings the loop, Hann-windowed
// projections onto e^(iωn) over four periods follow the fundamental, and straight lines through
// their phases and log magnitudes give its pitch and its 60 dB decay time.
struct Ringing {
    double cents;        // measured pitch against the request
    double decay_ratio;  // measured 60 dB time over the target
    bool saturated;
};

Ringing ring(double hz, double decay_ms, double damping, CombMode mode) {
    const CombLayout l = layout();
    CombNode node = CombNode::make(&l, l, mode);
    const Controls c{1, 0, 0, static_cast<float>(decay_ms), static_cast<float>(damping), 1, 1, 1, 1};
    // At 48 samples a millisecond, the run covers 90 percent of the decay time but at most two
    // seconds: 250 ms gives 10800 frames. The level therefore falls by at most about 54 dB in the
    // measured stretch.
    const std::size_t frames = static_cast<std::size_t>(48.0 * std::min(decay_ms * 0.9, 2000.0));
    std::vector<double> y(frames);
    std::array<float, 10> out{};
    bool saturated = false;
    for (std::size_t n = 0; n < frames; ++n) {
        node.render(Inputs{n == 0 ? 1.0f : 0.0f, static_cast<float>(hz), 0, 0, 0, 0, 0, 0, 0}, c, out);
        y[n] = out[1];
        saturated = saturated || out[8] != 0.0f;
    }
    // The node takes the frequency as a float, so the projection uses that rounded value. The
    // rounding is added back in the returned cents, which are relative to the frequency asked for.
    const double hz_used = static_cast<double>(static_cast<float>(hz));
    const double omega = 6.283185307179586 * hz_used / 48000.0;
    const auto window = static_cast<std::size_t>(std::round(4.0 * 48000.0 / hz_used));
    std::vector<double> t, phase, level;
    // The first window is skipped because it holds the impulse itself. For 100 Hz and 250 ms a
    // window is 1920 samples, and the starts 1920, 3840, 5760 and 7680 leave four points for the
    // line.
    for (std::size_t start = window; start + window <= frames; start += window) {
        std::complex<double> x{};
        for (std::size_t i = 0; i < window; ++i) {
            const double w = 0.5 - 0.5 * std::cos(6.283185307179586 * static_cast<double>(i) / static_cast<double>(window));
            // Counting n from the start of the run, not of the window, keeps the phase of an exact
            // tone constant from window to window, so any slope is the pitch error in radians per
            // sample.
            const double n = static_cast<double>(start + i);
            x += w * y[start + i] * std::polar(1.0, -omega * n);
        }
        // The angle is known only up to whole turns. Adding or taking turns until it is within
        // half a turn of the previous one gives a continuous phase, provided the true change per
        // window is smaller than that.
        double p = std::arg(x);
        while (!phase.empty() && p - phase.back() > 3.141592653589793) p -= 6.283185307179586;
        while (!phase.empty() && p - phase.back() < -3.141592653589793) p += 6.283185307179586;
        t.push_back(static_cast<double>(start));
        phase.push_back(p);
        level.push_back(std::log(std::abs(x)));
    }
    const auto slope = [&](const std::vector<double>& v) { return velmora::synth::testing::fit_line(t, v).slope; };
    const double measured_omega = omega + slope(phase);
    // 60 dB is a factor of 1000 in amplitude, and 6.9078 is its natural logarithm. Divided by the
    // fall of the log level per sample it gives samples, and by 48 milliseconds.
    const double t60_ms = 6.907755278982137 / -slope(level) / 48.0;
    return {1200.0 * std::log2(measured_omega / omega) + 1200.0 * std::log2(hz_used / hz), t60_ms / decay_ms,
            saturated};
}

TEST(CombNode, MeasuredPitchAndDecayFollowTheDesign) {
    struct Case {
        double hz, decay_ms, damping;
        CombMode mode;
    };
    const Case cases[] = {
        {100, 250, 0.25, CombMode::DecayPositive},  {100, 1000, 0.25, CombMode::DecayPositive},
        {100, 5000, 0.25, CombMode::DecayPositive}, {440, 250, 0.1, CombMode::DecayPositive},
        {440, 1000, 0.1, CombMode::DecayPositive},  {440, 5000, 0.1, CombMode::DecayPositive},
        {2000, 250, 0, CombMode::DecayPositive},    {2000, 1000, 0, CombMode::DecayPositive},
        {2000, 5000, 0, CombMode::DecayPositive},   {440, 1000, 0.1, CombMode::DecayNegative},
    };
    for (const Case& k : cases) {
        const Ringing r = ring(k.hz, k.decay_ms, k.damping, k.mode);
        std::printf("comb %6.0f Hz damping %.2f target %5.0f ms: pitch %+.5f cent, 60 dB in %.5f of the target\n",
                    k.hz, k.damping, k.decay_ms, r.cents, r.decay_ratio);
        // A saturated design has a clamped gain and cannot meet its decay target, so the
        // comparison below would mean nothing.
        ASSERT_FALSE(r.saturated) << k.hz << " " << k.decay_ms;
        EXPECT_LT(std::fabs(r.cents), 0.5) << k.hz << " " << k.decay_ms;
        EXPECT_NEAR(r.decay_ratio, 1.0, 0.01) << k.hz << " " << k.decay_ms;
    }
}

TEST(CombNodeDeathTest, LayoutAndCheckpointStops) {
    // A lowest frequency of 40 Hz needs a shorter ring than 20 Hz, so the two layouts differ in
    // length and neither can stand in for the other.
    const CombLayout l = layout(), other = layout(48000, 40);
    EXPECT_DEATH(CombNode::make(nullptr, l, CombMode::Feedback), "prepared comb layout");
    EXPECT_DEATH(CombNode::make(&other, l, CombMode::Feedback), "prepared comb layout");
    CombNode a = CombNode::make(&l, l, CombMode::Feedback), b = CombNode::make(&other, other, CombMode::Feedback);
    EXPECT_DEATH(CombNode::copy_checkpoint(a, b), "length mismatch");
}

}  // namespace
}  // namespace velmora::synth::modular
