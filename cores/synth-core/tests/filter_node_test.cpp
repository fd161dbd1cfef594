/*
 * Measures the two filter nodes against the closed-form response of a trapezoidal state-variable
 * filter, then checks how they limit, cache and reset their values. The response tests run one
 * node on a cosine and a copy on a sine, combine both outputs into a complex gain, and compare its
 * level and phase with theory. Templated helpers run the larger node in single and double
 * precision through the same path. The other tests render a few frames and read the node's fields
 * directly, or compare two nodes that differ in a single respect.
 */
#include <array>
#include <cmath>
#include <complex>
#include <cstdio>
#include <limits>
#include <numbers>
#include <vector>

#include <gtest/gtest.h>

#include "node_contract.hpp"
#include "velmora/synth/modular/nodes/filter_nodes.hpp"

namespace velmora::synth::modular {
namespace {

// The analytic formulas use this rate too, so it has to be the one the nodes are made with.
constexpr float rate = 48000.0f;
constexpr double pi = std::numbers::pi;
constexpr double nan = std::numeric_limits<double>::quiet_NaN();

// Controls: cutoff, Q, tracking, lowpass/bandpass/highpass mix, input and output gain dB.
template <class T>
std::array<T, 8> svf_controls(double cutoff, double q, double lp = 1, double bp = 0, double hp = 0, double in_db = 0,
                              double out_db = 0, double tracking = 0) {
    // Tracking is the third slot but the last parameter, so that callers who don't need it can
    // leave it out.
    return {static_cast<T>(cutoff), static_cast<T>(q),  static_cast<T>(tracking), static_cast<T>(lp),
            static_cast<T>(bp),     static_cast<T>(hp), static_cast<T>(in_db),    static_cast<T>(out_db)};
}

// The offsets go to inputs 1 to 3 and add to the cutoff in semitones, to Q and to the input gain
// in dB. Output 0 is the weighted mix; outputs 1 to 6 are the separate responses.
template <class T>
std::array<T, 7> svf_frame(StateVariableFilterState<T>& n, const std::array<T, 8>& c, double x,
                           std::array<double, 3> offsets = {}, double note = 60) {
    const std::array<T, 4> in{static_cast<T>(x), static_cast<T>(offsets[0]), static_cast<T>(offsets[1]),
                              static_cast<T>(offsets[2])};
    std::array<T, 7> out{};
    n.render(in, c, static_cast<T>(note), out);
    return out;
}

// The trapezoidal state-variable filter in closed form at ω: s = j·tan(ω/2)/g, D = s² + k·s + 1;
// outputs lowpass, bandpass, highpass, notch, allpass, unity-peak bandpass.
std::array<std::complex<double>, 6> svf_analytic(double cutoff, double k, double omega) {
    // Dividing by g puts s = j exactly at the cutoff, where D = j·k. With Q = 4, k is 0.25, so
    // lowpass and bandpass both have magnitude 4 there, and the last output, k·s/D, is 1.
    const double g = std::tan(pi * cutoff / rate);
    const std::complex<double> s(0.0, std::tan(omega / 2.0) / g);
    const std::complex<double> d = s * s + k * s + 1.0;
    return {1.0 / d, s / d, s * s / d, (s * s + 1.0) / d, (s * s - k * s + 1.0) / d, k * s / d};
}

// Steady-state response of outputs 1..6: y_cos + j·y_sin = H·e^(jωn) after the transient, and
// the mean over a window averages the binary32 input's rounding away.
template <class T>
std::array<std::complex<double>, 6> svf_measured(double cutoff, double q, double omega) {
    // At Q 32 and 1000 Hz the ringing decays with a time constant of about 10 ms, so 24000 frames,
    // half a second, leave nothing measurable of it. Higher Q or a much lower cutoff would need a
    // longer settling time.
    constexpr int settle = 24000, window = 8192;
    const auto c = svf_controls<T>(cutoff, q);
    auto a = StateVariableFilterState<T>::make(rate), b = a;
    std::array<std::complex<double>, 6> sum{};
    for (int n = 0; n < settle + window; ++n) {
        const double phase = omega * n;
        // Both runs need their own node, since each carries the state of its own signal.
        const auto yc = svf_frame(a, c, std::cos(phase)), ys = svf_frame(b, c, std::sin(phase));
        if (n < settle) continue;
        const std::complex<double> turn = std::polar(1.0, -phase);
        for (std::size_t i = 0; i < 6; ++i)
            sum[i] += std::complex<double>(static_cast<double>(yc[i + 1]), static_cast<double>(ys[i + 1])) * turn;
    }
    for (auto& v : sum) v /= static_cast<double>(window);
    return sum;
}

std::vector<double> probe_frequencies() {
    std::vector<double> hz;
    // Twenty points in equal ratios from 20 Hz to 21600 Hz, the highest cutoff the filters accept
    // at this rate. None falls on the 1000 Hz test cutoff, the nearest being about 790 and 1141
    // Hz; there the notch is zero and a dB ratio would have no meaning.
    for (int i = 0; i < 20; ++i) hz.push_back(20.0 * std::pow(0.45 * rate / 20.0, i / 19.0));
    return hz;
}

struct Errors {
    double db = 0.0, degrees = 0.0;
};

// The phase error is the angle of the quotient, not a difference of two angles, so 179° against
// −179° counts as 2° and not 358°.
Errors compare(const std::complex<double>& got, const std::complex<double>& want) {
    return {std::abs(20.0 * std::log10(std::abs(got) / std::abs(want))), std::abs(std::arg(got / want)) * 180.0 / pi};
}

// Records the worst error over all Q values, frequencies and outputs for the printed summary,
// while each single point is still held to its own bounds.
template <class T>
void svf_matches_analytic(const char* form) {
    Errors worst;
    for (const double q : {0.25, 0.707, 4.0, 32.0}) {
        // Q is rounded to T before the division because the node receives it in that precision:
        // 0.707 has no exact binary32 value, and the theory has to describe the filter that
        // actually runs.
        const double k = 1.0 / static_cast<double>(static_cast<T>(q));
        for (const double hz : probe_frequencies()) {
            const double omega = 2.0 * pi * hz / rate;
            const auto got = svf_measured<T>(1000.0, q, omega);
            const auto want = svf_analytic(1000.0, k, omega);
            for (std::size_t i = 0; i < 6; ++i) {
                const Errors e = compare(got[i], want[i]);
                worst.db = std::max(worst.db, e.db);
                worst.degrees = std::max(worst.degrees, e.degrees);
                EXPECT_LT(e.db, 0.01) << form << " output " << i + 1 << " Q " << q << " at " << hz << " Hz";
                EXPECT_LT(e.degrees, 0.1) << form << " output " << i + 1 << " Q " << q << " at " << hz << " Hz";
            }
        }
    }
    std::printf("%s state-variable filter: largest error %.2e dB, %.2e degrees\n", form, worst.db, worst.degrees);
}

TEST(StateVariableFilterNode, MatchesItsAnalyticResponseInBothForms) {
    svf_matches_analytic<float>("binary32");
    svf_matches_analytic<double>("binary64");
}

// The compact filter runs single-precision arithmetic; it is held to the same bounds wherever
// its response stands above −60 dB.
TEST(FilterNode, MatchesItsAnalyticResponse) {
    Errors worst;
    for (const float resonance : {0.0f, 0.5f, 1.0f}) {
        // The damping is computed in binary32 and then widened, as for Q above. Resonance 0, 0.5
        // and 1 give k = 2, 1.05 and about 0.1.
        const double k = static_cast<double>(2.0f - 1.9f * resonance);
        // The mode doubles as the index into the analytic outputs: 0 is lowpass, 1 bandpass and 2
        // highpass. The bandpass is the plain s/D, whose peak is 1/k and not 1.
        for (const std::uint8_t mode : {std::uint8_t{0}, std::uint8_t{1}, std::uint8_t{2}}) {
            const std::array<float, 3> c{1000.0f, resonance, 0.0f};
            for (const double hz : probe_frequencies()) {
                const double omega = 2.0 * pi * hz / rate;
                FilterNode a = FilterNode::make(rate, mode), b = a;
                std::complex<double> sum{};
                // The least damping here is k = 0.1, a Q of 10, which decays in about 3 ms, so
                // 8000 frames are enough.
                constexpr int settle = 8000, window = 8192;
                for (int n = 0; n < settle + window; ++n) {
                    const double phase = omega * n;
                    const std::array<float, 3> ic{static_cast<float>(std::cos(phase)), 0, 0};
                    const std::array<float, 3> is{static_cast<float>(std::sin(phase)), 0, 0};
                    const float yc = a.render(ic, c, 60.0f), ys = b.render(is, c, 60.0f);
                    if (n >= settle) sum += std::complex<double>(yc, ys) * std::polar(1.0, -phase);
                }
                const auto want = svf_analytic(1000.0, k, omega)[mode];
                // Far below the passband single-precision rounding is large next to the signal.
                // The highpass at 20 Hz, for example, lies near −68 dB and is skipped.
                if (20.0 * std::log10(std::abs(want)) < -60.0) continue;
                const Errors e = compare(sum / static_cast<double>(window), want);
                worst.db = std::max(worst.db, e.db);
                worst.degrees = std::max(worst.degrees, e.degrees);
                EXPECT_LT(e.db, 0.01) << "mode " << int{mode} << " resonance " << resonance << " at " << hz;
                EXPECT_LT(e.degrees, 0.1) << "mode " << int{mode} << " resonance " << resonance << " at " << hz;
            }
        }
    }
    std::printf("compact filter: largest error %.2e dB, %.2e degrees\n", worst.db, worst.degrees);
}

TEST(FilterNode, ResonanceCutoffAndTrackingAreLimited) {
    struct Case {
        const char* name;
        std::array<float, 3> inputs;
        std::array<float, 3> controls;
        float note;
        float k, cutoff, offset;
    };
    const float inf = std::numeric_limits<float>::infinity();
    // Each row gives the audio, semitone and resonance inputs, then the cutoff, resonance and
    // tracking controls, the note, and the expected k, cutoff and offset. The offset is the
    // semitone input plus tracking·(note − 60), limited to ±192: 100 + 2·67 = 234 becomes 192.
    // Resonance is limited after its input is added, so 1 + 0.5 counts as 1, and a NaN sum counts
    // as 0.
    const std::vector<Case> cases = {
        {"resonance 1", {0, 0, 0}, {1000, 1, 0}, 60, 2.0f - 1.9f, 1000, 0},
        {"resonance above 1", {0, 0, 0.5f}, {1000, 1, 0}, 60, 2.0f - 1.9f, 1000, 0},
        {"NaN resonance", {0, 0, std::nanf("")}, {1000, 1, 0}, 60, 2.0f, 1000, 0},
        {"resonance 0", {0, 0, 0}, {1000, 0, 0}, 60, 2.0f, 1000, 0},
        {"cutoff above 0.45 rate", {0, 0, 0}, {30000, 0, 0}, 60, 2.0f, 0.45f * rate, 0},
        {"octave of tracking", {0, 0, 0}, {1000, 0, 1}, 72, 2.0f, 2000, 12},
        {"semitone input", {0, -12, 0}, {1000, 0, 0}, 60, 2.0f, 500, -12},
        {"offset clamped above", {0, 100, 0}, {20, 0, 2}, 127, 2.0f, 0.45f * rate, 192},
        {"offset clamped below", {0, -inf, 0}, {20000, 0, 0}, 60, 2.0f, 20, -192},
    };
    for (const Case& c : cases) {
        FilterNode n = FilterNode::make(rate, 0);
        n.render(c.inputs, c.controls, c.note);
        // k is compared exactly, as the table uses the same binary32 expression; the cutoff passes
        // through a power of two and gets a few units of tolerance.
        EXPECT_EQ(n.core.k, c.k) << c.name;
        EXPECT_FLOAT_EQ(n.core.cutoff, c.cutoff) << c.name;
        EXPECT_EQ(n.key.offset, c.offset) << c.name;
        // The tangent grows without bound towards half the rate. Stopping the cutoff at 0.45 of it
        // keeps g near 6.3.
        EXPECT_TRUE(std::isfinite(n.core.g)) << c.name;
    }
    FilterNode n = FilterNode::make(rate, 0);
    n.render(std::array<float, 3>{0, 192, 0}, std::array<float, 3>{20, 0, 0}, 60.0f);
    // 192 semitones are 16 octaves, and 2^16 is 65536, the largest ratio the offset limit allows.
    EXPECT_EQ(n.key.ratio, 65536.0f);
}

TEST(StateVariableFilterNode, DampingFollowsQ) {
    struct Case {
        double q, q_input, k;
    };
    // k is 1/Q, with Q limited to 0.25 to 32 after its input is added: 32 + 100 gives 1/32, and 1
    // − 5 gives 1/0.25 = 4. A NaN sum falls back to Q 1, not to the control's own 2. The expected
    // values are powers of two, so both precisions can be compared exactly.
    for (const Case c : {Case{0.25, 0, 4.0}, Case{32, 0, 0.03125}, Case{32, 100, 0.03125}, Case{1, -5, 4.0},
                         Case{2, nan, 1.0}, Case{0.5, 0.5, 1.0}}) {
        auto a = StateVariableFilterNode::make(rate);
        auto b = StateVariableFilterNode64::make(rate);
        svf_frame(a, svf_controls<float>(1000, c.q), 0.0, {0, c.q_input, 0});
        svf_frame(b, svf_controls<double>(1000, c.q), 0.0, {0, c.q_input, 0});
        EXPECT_EQ(a.core.k, c.k) << c.q << " + " << c.q_input;
        EXPECT_EQ(b.core.k, c.k) << c.q << " + " << c.q_input;
    }
    auto a = StateVariableFilterNode64::make(rate);
    svf_frame(a, svf_controls<double>(1e9, 1), 0.0);
    EXPECT_EQ(a.core.cutoff, 0.45 * rate);
    EXPECT_TRUE(std::isfinite(a.core.g));
    // Tracking 2 at note 127 adds 134 semitones to the 1000 from the input, and the sum is held at
    // 192.
    svf_frame(a, svf_controls<double>(1000, 1, 1, 0, 0, 0, 0, 2), 0.0, {1000, 0, 0}, 127);
    EXPECT_EQ(a.key.offset, 192.0);
}

// Runs two nodes on the same signal, one with mix weights and one with all weights 0. The weights
// may affect output 0 alone, so outputs 1 to 6 must agree exactly.
template <class T>
void outputs_hold_together(double tolerance) {
    auto mixed = StateVariableFilterState<T>::make(rate), silent = mixed;
    const auto c = svf_controls<T>(700, 3, 0.7, -1.5, 2);
    const auto z = svf_controls<T>(700, 3, 0, 0, 0);
    for (int n = 0; n < 2000; ++n) {
        const double x = std::sin(0.031 * n) + 0.3 * std::sin(0.4 * n);
        const auto m = svf_frame(mixed, c, x), s = svf_frame(silent, z, x);
        ASSERT_EQ(s[0], T{0});
        for (std::size_t i = 1; i < 7; ++i) ASSERT_EQ(m[i], s[i]);
        // Notch minus unity-peak bandpass is (s² + 1 − k·s)/D, which is the allpass. Output 6 is
        // needed here, because output 2 lacks the factor k.
        EXPECT_NEAR(static_cast<double>(s[4] - s[6]), static_cast<double>(s[5]), tolerance);
        // The bandpass weight applies to output 2, the one without unity peak. The wider tolerance
        // leaves room for the rounding of three weighted terms.
        EXPECT_NEAR(static_cast<double>(m[0]),
                    0.7 * static_cast<double>(m[1]) - 1.5 * static_cast<double>(m[2]) + 2 * static_cast<double>(m[3]),
                    tolerance * 8);
        // Zeros throughout would satisfy the equalities above, so the filter must also be seen to
        // produce sound.
        if (n > 100) {
            EXPECT_NE(s[1], T{0});
            EXPECT_NE(s[3], T{0});
        }
    }
}

TEST(StateVariableFilterNode, MixIsTheWeightedOutputsAndNotchMinusBandIsAllpass) {
    outputs_hold_together<float>(1e-6);
    outputs_hold_together<double>(1e-12);
}

TEST(StateVariableFilterNode, GainsAreSanitisedAndCached) {
    struct Case {
        double in_db, in_offset, out_db, scale;
    };
    // The input gain adds its offset before the limits of −96 and 24 dB: 20 + 10 = 30 becomes 24,
    // a factor of 10^1.2, and −200 becomes −96, a factor of 10^−4.8. NaN in the control or in its
    // offset gives a factor of 1.
    for (const Case c : {Case{6, 0, 0, std::pow(10.0, 0.3)}, Case{0, 0, 20, 10}, Case{20, 10, 0, std::pow(10.0, 1.2)},
                         Case{-200, 0, 0, std::pow(10.0, -4.8)}, Case{nan, 0, 0, 1}, Case{0, nan, 0, 1},
                         Case{0, 0, nan, 1}, Case{0, 0, 99, std::pow(10.0, 1.2)}}) {
        auto plain = StateVariableFilterNode64::make(rate), scaled = plain;
        for (int n = 0; n < 50; ++n) {
            const double x = std::sin(0.1 * n);
            const auto a = svf_frame(plain, svf_controls<double>(800, 1), x);
            const auto b = svf_frame(scaled, svf_controls<double>(800, 1, 1, 0, 0, c.in_db, c.out_db), x, {0, 0, c.in_offset});
            // The filter is linear, so a gain before or after it scales all seven outputs alike,
            // and one scale per case is enough for both gains.
            for (std::size_t i = 0; i < 7; ++i) ASSERT_NEAR(b[i], a[i] * c.scale, 1e-9 * (1 + std::abs(a[i]))) << i;
        }
    }
    auto n = StateVariableFilterNode::make(rate);
    // This frame fills the cache for 6 dB. The −1 written next cannot come from a dB value, whose
    // factor is always positive, so finding it again proves that nothing was recomputed.
    svf_frame(n, svf_controls<float>(800, 1, 1, 0, 0, 6), 0.0);
    n.input_factor = -1.0f;  // an unchanged dB value reuses the factor
    svf_frame(n, svf_controls<float>(800, 1, 1, 0, 0, 6), 0.0);
    EXPECT_EQ(n.input_factor, -1.0f);
}

TEST(StateVariableFilterNode, AdvancesWithoutOutputsAndResetKeepsCoefficients) {
    auto a = StateVariableFilterNode64::make(rate), b = a;
    const auto c = svf_controls<double>(900, 2);
    const std::array<double, 4> in{0.5, 0, 0, 0};
    std::array<double, 7> out{};
    for (int n = 0; n < 10; ++n) {
        // An empty output span drops the results but must still advance the integrators, or the
        // filter would jump when its outputs are read again.
        a.render(in, c, 60.0, {});
        b.render(in, c, 60.0, out);
    }
    EXPECT_EQ(a.core.ic1, b.core.ic1);
    EXPECT_EQ(a.core.ic2, b.core.ic2);
    EXPECT_NE(a.core.ic1, 0.0);
    // Reset clears the signal memory alone. Keeping g avoids a new tangent when the cutoff has not
    // changed.
    const double g = a.core.g;
    a.reset();
    EXPECT_EQ(a.core.ic1, 0.0);
    EXPECT_EQ(a.core.ic2, 0.0);
    EXPECT_EQ(a.core.g, g);
    FilterNode f = FilterNode::make(rate, 2);
    f.render(std::array<float, 3>{1, 0, 0}, std::array<float, 3>{300, 0.5f, 0}, 60.0f);
    f.reset();
    EXPECT_EQ(f.core.state1, 0.0f);
    EXPECT_EQ(f.core.state2, 0.0f);
    // The mode is stored in the core's flag, and losing it on reset would turn this highpass into
    // another response.
    EXPECT_EQ(f.core.flag, 2);
}

// Through the dispatchers' frame: a non-finite input flows to the output clamp.
TEST(FilterNode, NonFiniteAudioReachesTheOutputClampAsZero) {
    FilterNode n = FilterNode::make(rate, 1);
    const std::array<float, 3> c{1000, 0.2f, 0};
    // Frame 1 alone receives NaN as audio; the other frames get 0.25. The non-zero output of frame
    // 0 shows that the later zero comes from the clamp and not from a silent filter.
    const auto frames = testing::render_node(
        testing::RenderForm::NarrowedBinary64, 4, 1,
        [](std::size_t f) { return std::vector<double>{f == 1 ? nan : 0.25, 0, 0}; },
        [&](std::span<const float> in, std::span<float> out) { out[0] = n.render(in, c, 60.0f); });
    EXPECT_NE(frames[0][0], 0.0);
    EXPECT_EQ(frames[1][0], 0.0);
}

TEST(FilterNodeDeathTest, ShortSpansStop) {
    FilterNode f = FilterNode::make(rate, 0);
    // Two inputs instead of three, and below seven controls instead of eight: each node checks its
    // span sizes before reading.
    EXPECT_DEATH(f.render(std::array<float, 2>{}, std::array<float, 3>{}, 60.0f), "filter node slots");
    auto s = StateVariableFilterNode::make(rate);
    std::array<float, 7> out{};
    EXPECT_DEATH(s.render(std::array<float, 4>{}, std::array<float, 7>{}, 60.0f, out),
                 "compiled node control storage matches its catalog");
}

}  // namespace
}  // namespace velmora::synth::modular
