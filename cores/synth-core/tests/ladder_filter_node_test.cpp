/*
 * Feeds the ladder filter node one frame at a time and checks it against the filter core it wraps.
 * Helpers build the eight controls and pack a sample with three modulation offsets into the node's
 * inputs. The outputs are first compared with a separate core given the same settled controls;
 * later tests read the node's own cached controls, output factor and stage state after a render.
 * Float and double are covered side by side because their limits, their handling of NaN and their
 * output slots differ.
 */
#include <array>
#include <cmath>
#include <limits>

#include <gtest/gtest.h>

#include "velmora/synth/modular/nodes/filter_nodes.hpp"

namespace velmora::synth::modular {
namespace {

constexpr float rate = 48000.0f;

// Controls: cutoff, resonance, tracking, drive dB, saturation, compensation, slope, output dB.
template <class T>
std::array<T, 8> ladder_controls(double slope = 24, double out_db = 0, double tracking = 0, double cutoff = 1500) {
    // Resonance 0.4, drive 6 dB, saturation 1 and compensation 0.5 are fixed here, and the core
    // comparison repeats them as literals, so both places must change together.
    return {static_cast<T>(cutoff), T(0.4),  static_cast<T>(tracking), T(6), T(1), T(0.5), static_cast<T>(slope),
            static_cast<T>(out_db)};
}

template <class T>
std::array<T, 8> frame(LadderFilterState<T>& n, const std::array<T, 8>& c, double x, double note = 60,
                       std::array<double, 3> offsets = {}) {
    const std::array<T, 4> in{static_cast<T>(x), static_cast<T>(offsets[0]), static_cast<T>(offsets[1]),
                              static_cast<T>(offsets[2])};
    std::array<T, 8> out{};
    n.render(in, c, static_cast<T>(note), out);
    return out;
}

// Each output against the core driven directly with the same controls.
template <class T>
void outputs_are_the_core_taps(std::uint8_t mode) {
    auto node = LadderFilterState<T>::make(rate, mode);
    filter::LadderFilter core = filter::LadderFilter::create(rate);
    const auto c = ladder_controls<T>(15, 6);
    const double factor = std::pow(10.0, 6.0 / 20.0);
    for (int n = 0; n < 300; ++n) {
        const double x = std::sin(0.07 * n);
        const auto out = frame(node, c, x);
        std::array<double, 10> taps{};
        if constexpr (std::is_same_v<T, float>) {
            // With tracking 0 and no offsets the node's cutoff stays at 1500, so the bare core can
            // take the plain control values.
            core.update_controls(1500.0f, 0.4f, 6.0f, 1.0f, 0.5f);
            const auto t = core.process(static_cast<float>(x));
            for (std::size_t i = 0; i < 10; ++i) taps[i] = t[i];
        } else {
            core.update_controls_f64(1500.0, 0.4, 6.0, 1.0, 0.5);
            taps = core.process_f64(x);
        }
        // Slope 15 lies midway between 12 and 18, so output 0 is the mean of two neighbouring
        // taps: 1 and 2 in mode 0, 5 and 6 in mode 1. The other seven outputs ignore the mode.
        const std::size_t base = mode == 1 ? 4 : 0;
        const std::array<double, 8> want{0.5 * (taps[base + 1] + taps[base + 2]), taps[0], taps[1], taps[2], taps[3],
                                         taps[7], taps[8], taps[9]};
        // The tolerance is absolute near zero and grows with the expected value, so large taps are
        // judged by relative error.
        for (std::size_t i = 0; i < 8; ++i)
            ASSERT_NEAR(static_cast<double>(out[i]), want[i] * factor, 1e-6 * (1 + std::abs(want[i]))) << "output " << i;
    }
}

TEST(LadderFilterNode, OutputsAreTheScaledCoreTaps) {
    for (const std::uint8_t mode : {std::uint8_t{0}, std::uint8_t{1}}) {
        outputs_are_the_core_taps<float>(mode);
        outputs_are_the_core_taps<double>(mode);
    }
}

TEST(LadderFilterNode, ControlsReachTheCore) {
    auto n = LadderFilterNode64::make(rate, 0);
    // Inputs 1 to 3 add to cutoff in semitones, to resonance and to drive, so a drive of 6 dB with
    // an offset of -3 reaches the core as 3.
    frame(n, ladder_controls<double>(24, 0, 1), 0.1, 72, {-12, 0.2, -3});
    EXPECT_EQ(n.core.cached[0], 1500.0);  // an octave of tracking less an octave of offset
    EXPECT_EQ(n.core.cached[1], 0.4 + 0.2);
    EXPECT_EQ(n.core.cached[2], 3.0);
    EXPECT_EQ(n.core.cache_tag, 1);
    auto m = LadderFilterNode::make(rate, 0);
    // A pitch offset far out of range is held at 192 semitones, and the cutoff it asks for stops
    // at 0.45 of the rate, 21600 Hz. The expected value passes through float because this form
    // computes in float.
    frame(m, ladder_controls<float>(24, 0, 2), 0.1, 127, {1000, 0, 0});
    EXPECT_EQ(m.key.offset, 192.0f);
    EXPECT_EQ(m.core.cached[0], static_cast<double>(static_cast<float>(0.45 * 48000.0)));
    EXPECT_EQ(m.core.cache_tag, 0);
}

TEST(LadderFilterNode, OutputGainIsSanitisedInTheBinary64FormOnly) {
    struct Case {
        double db, wide_factor, narrow_factor;
    };
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // The double form holds the gain between -36 and +12 dB and reads NaN as 0 dB: 20 dB becomes
    // 10^(12/20), about 3.98. The float form applies 20 dB as a factor of 10 and lets NaN through.
    for (const Case c : {Case{20, std::pow(10.0, 0.6), 10}, Case{-40, std::pow(10.0, -1.8), 0.01}, Case{nan, 1, nan}}) {
        auto wide = LadderFilterNode64::make(rate, 0);
        auto narrow = LadderFilterNode::make(rate, 0);
        frame(wide, ladder_controls<double>(24, c.db), 0.3);
        frame(narrow, ladder_controls<float>(24, c.db), 0.3);
        EXPECT_NEAR(wide.output_factor, c.wide_factor, 1e-12) << c.db;
        if (std::isnan(c.narrow_factor)) {
            EXPECT_TRUE(std::isnan(narrow.output_factor));
        } else {
            EXPECT_NEAR(narrow.output_factor, c.narrow_factor, 1e-6 * c.narrow_factor) << c.db;
        }
    }
}

TEST(LadderFilterNode, Binary64FillsTheSlotsItIsGivenAndResetClearsStages) {
    // Both nodes start from the same state, so the three-slot render must match the first three
    // outputs of the full one exactly.
    auto n = LadderFilterNode64::make(rate, 0), full = n;
    const auto c = ladder_controls<double>();
    const std::array<double, 4> in{0.7, 0, 0, 0};
    std::array<double, 3> out{};
    for (int i = 0; i < 20; ++i) {
        n.render(in, c, 60.0, out);
        const auto f = frame(full, c, 0.7);
        for (std::size_t k = 0; k < 3; ++k) ASSERT_EQ(out[k], f[k]);
    }
    // Reset clears the signal memory only; the coefficient worked out from the controls has to
    // survive it.
    const double g = n.core.g;
    n.reset();
    EXPECT_EQ(n.core.s, (std::array<double, 4>{}));
    EXPECT_EQ(n.core.y, (std::array<double, 4>{}));
    EXPECT_EQ(n.core.g, g);
}

TEST(LadderFilterNodeDeathTest, Binary32NeedsEightOutputs) {
    auto n = LadderFilterNode::make(rate, 0);
    // Seven slots are one too few for the float form, whereas the double form above accepts three.
    std::array<float, 7> out{};
    EXPECT_DEATH(n.render(std::array<float, 4>{}, ladder_controls<float>(), 60.0f, out), "ladder node slots");
}

}  // namespace
}  // namespace velmora::synth::modular
