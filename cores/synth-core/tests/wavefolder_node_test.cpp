#include <array>
#include <cmath>
#include <limits>
#include <vector>

#include <gtest/gtest.h>
#include <mpfr.h>

#include "node_contract.hpp"
#include "velmora/synth/modular/nodes/wavefolder_node.hpp"

namespace velmora::synth::modular {
namespace {

constexpr float nanf = std::numeric_limits<float>::quiet_NaN();

using Controls = std::array<float, 7>;  // drive, bias, threshold, mix, gain, offset, reset on note

// Frames of (audio input) through one node in the narrowed binary64 form; outputs per frame.
std::vector<std::vector<double>> fold_frames(const Controls& c, const std::vector<double>& x) {
    WavefolderNode node = WavefolderNode::make(c);
    return testing::render_node(
        testing::RenderForm::NarrowedBinary64, x.size(), WavefolderNode::outputs,
        [&](std::size_t f) { return std::vector<double>{x[f], 0, 0, 0, 0, 0}; },
        [&](std::span<const float> in, std::span<float> out) { node.render(in, c, out); });
}

TEST(Wavefolder, FoldLawCorners) {
    const std::array<std::array<double, 3>, 9> table{{{0, 0, 0},     {1, 1, 0.5},   {2, 0, 1},
                                                       {3, -1, 0.5}, {4, 0, 0},     {-1, -1, 0.5},
                                                       {-2.5, 0.5, 0.875}, {0.5, 0.5, 0.125}, {5.5, 0.5, 0.875}}};
    for (const auto& [x, t, f] : table) {
        EXPECT_EQ(wavefold::fold(x), t) << x;
        EXPECT_EQ(wavefold::antiderivative(x), f) << x;
    }
}

struct FoldCase {
    const char* name;
    Controls controls;
    std::vector<double> x;
    std::vector<double> folded;  // output 1 per frame
};

TEST(Wavefolder, WorkedExamples) {
    const std::vector<FoldCase> cases = {
        // The second frame after a reset averages T over 0.5..0.5.
        {"constant 0.5 settles", {1, 0, 1, 1, 1, 0, 1}, {0.5, 0.5, 0.5}, {0.25, 0.5, 0.5}},
        // Normalised 0 to 2 spans half a period: the antiderivative form.
        {"step 0 to 2", {2, 0, 1, 1, 1, 0, 1}, {0, 1}, {0, 0.5}},
        // One corner at 1 between 0.5 and 1.5.
        {"step 0.5 to 1.5", {1, 0, 1, 1, 1, 0, 1}, {0.5, 1.5}, {0.25, 0.75}},
        // Bias 1 over threshold 2: t = 0.5 whatever the input.
        {"drive 0", {0, 1, 2, 1, 1, 0, 1}, {0.9, -3, 0.1}, {0.5, 1.0, 1.0}},
        {"NaN drive acts as 2", {nanf, 0, 1, 1, 1, 0, 1}, {0.25, 0.25}, {0.25, 0.5}},
    };
    for (const FoldCase& c : cases) {
        const auto out = fold_frames(c.controls, c.x);
        for (std::size_t f = 0; f < c.x.size(); ++f) EXPECT_DOUBLE_EQ(out[f][1], c.folded[f]) << c.name << " " << f;
    }
}

TEST(Wavefolder, MixZeroIsTheInputDelayedByHalfASample) {
    const std::vector<double> x{0.5, -0.25, 1, 0.75};
    const auto out = fold_frames({3, 0, 1, 0, 2, 0.5f, 1}, x);
    double previous = 0.0;
    for (std::size_t f = 0; f < x.size(); ++f) {
        EXPECT_EQ(out[f][2], (previous + x[f]) * 0.5) << f;
        EXPECT_EQ(out[f][0], 0.5 + 2.0 * out[f][2]) << f;
        previous = x[f];
    }
}

TEST(Wavefolder, ThresholdZeroActsAsOneHundredth) {
    // Drive 1, threshold 0.01: t = 100 x; x = 0.0025 gives t = 0.25 (first frame averages from 0).
    const auto out = fold_frames({1, 0, 0, 1, 1, 0, 1}, {0.0025, 0.0025});
    EXPECT_NEAR(out[1][1], 0.25 * 0.01, 1e-9);
    EXPECT_NEAR(out[0][1], 0.125 * 0.01, 1e-9);
}

TEST(Wavefolder, SlopeSignResetTriggerAndNoteStart) {
    const Controls c{1, 0, 1, 1, 1, 0, 1};
    WavefolderNode node = WavefolderNode::make(c);
    std::array<float, 4> out{};
    const struct {
        float x, trigger, slope;
    } frames[] = {{0.5f, 0, 1}, {1.5f, 0, -1}, {3.5f, 0, 1}, {-2.0f, 0, -1}, {1.5f, 1, -1}, {1.5f, 1, -1}};
    for (const auto& f : frames) {
        node.render(std::array<float, 6>{f.x, 0, 0, 0, 0, f.trigger}, c, out);
        EXPECT_EQ(out[3], f.slope) << f.x;
    }
    // The trigger rose at the fifth frame: it averaged from 0 to 1.5 (0.75 with a corner), and
    // held high the sixth frame did not clear again (T(1.5) = 0.5).
    EXPECT_EQ(node.previous_normalised, 1.5);
    node.note_start(Controls{1, 0, 1, 1, 1, 0, 0});
    EXPECT_EQ(node.previous_normalised, 1.5);
    node.note_start(c);
    EXPECT_EQ(node.previous_normalised, 0.0);
    EXPECT_EQ(node.trigger_level, 0);
}

// The fold at 256 bits, from the same definition.
void fold_exact(mpfr_t out, const mpfr_t x) {
    mpfr_t q, period;
    mpfr_inits2(256, q, period, static_cast<mpfr_ptr>(nullptr));
    mpfr_set_ui(period, 4, MPFR_RNDN);
    mpfr_fmod(q, x, period, MPFR_RNDN);
    if (mpfr_cmp_si(q, 3) >= 0) mpfr_sub_ui(out, q, 4, MPFR_RNDN);
    else if (mpfr_cmp_si(q, 1) >= 0) mpfr_ui_sub(out, 2, q, MPFR_RNDN);
    else if (mpfr_cmp_si(q, -1) >= 0) mpfr_set(out, q, MPFR_RNDN);
    else if (mpfr_cmp_si(q, -3) >= 0) mpfr_si_sub(out, -2, q, MPFR_RNDN);
    else mpfr_add_ui(out, q, 4, MPFR_RNDN);
    mpfr_clears(q, period, static_cast<mpfr_ptr>(nullptr));
}

// ∫ from 0 to x of T by the trapezoid rule at 256 bits on steps of 1/8, whose grid holds every
// corner, so each piece is exact; the antiderivative must match it at 10^4 points in ±10.
TEST(Wavefolder, AntiderivativeMatchesTheNumericalIntegral) {
    mpfr_t a, b, fa, fb, sum, piece, h;
    for (mpfr_t* v : {&a, &b, &fa, &fb, &sum, &piece, &h}) mpfr_init2(*v, 256);
    double worst = 0.0;
    for (int i = 0; i < 10000; ++i) {
        const double x = -10.0 + 20.0 * (static_cast<double>(i) + 0.5) / 10000.0 + 1e-7 * std::sin(i);
        mpfr_set_zero(sum, 1);
        mpfr_set_zero(a, 1);
        const double dir = x < 0.0 ? -1.0 : 1.0;
        const double whole = std::floor(std::fabs(x) * 8.0) / 8.0;
        const int steps = static_cast<int>(whole * 8.0);
        for (int k = 0; k <= steps; ++k) {
            // Steps of 1/8 up to the last grid point, then the rest up to x.
            if (k < steps) mpfr_set_d(b, dir * static_cast<double>(k + 1) / 8.0, MPFR_RNDN);
            else mpfr_set_d(b, x, MPFR_RNDN);
            fold_exact(fa, a);
            fold_exact(fb, b);
            mpfr_sub(h, b, a, MPFR_RNDN);
            mpfr_add(piece, fa, fb, MPFR_RNDN);
            mpfr_mul(piece, piece, h, MPFR_RNDN);
            mpfr_div_ui(piece, piece, 2, MPFR_RNDN);
            mpfr_add(sum, sum, piece, MPFR_RNDN);
            mpfr_set(a, b, MPFR_RNDN);
        }
        const double exact = mpfr_get_d(sum, MPFR_RNDN);
        worst = std::max(worst, std::fabs(wavefold::antiderivative(x) - exact));
    }
    for (mpfr_t* v : {&a, &b, &fa, &fb, &sum, &piece, &h}) mpfr_clear(*v);
    std::printf("antiderivative against the 256-bit integral: worst %.3g\n", worst);
    EXPECT_LT(worst, 1e-14);
}

}  // namespace
}  // namespace velmora::synth::modular
