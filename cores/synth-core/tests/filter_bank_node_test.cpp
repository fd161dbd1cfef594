/*
 * Checks the filter bank node by driving it one frame at a time and comparing its outputs,
 * designed bands and cached values with expected figures. Each test starts from a full set of 34
 * controls, alters a few, and in most cases renders through one helper that supplies the audio,
 * the control inputs and the note. Frequency tests isolate one band and measure its settled gain
 * on output 0. Others run two nodes side by side on related input, so that exact equality shows
 * what a change left alone. The design tests call the design update directly and watch which bands
 * have coefficients rewritten.
 */
#include <array>
#include <cmath>
#include <complex>
#include <cstdio>
#include <cstring>
#include <limits>
#include <numbers>
#include <vector>

#include <gtest/gtest.h>

#include "velmora/synth/modular/nodes/filter_bank_node.hpp"

namespace velmora::synth::modular {
namespace {

constexpr float rate = 48000.0f;
constexpr double pi = std::numbers::pi;
constexpr float nanf = std::numeric_limits<float>::quiet_NaN();

// The 34 controls at their defaults.
std::array<float, 34> defaults() {
    // Slots 0 to 7 are tuning, Q, spacing, lowpass corner, highpass corner, output dB, dry/wet and
    // tracking. Slots 8 to 21 are the levels of bands 0 to 13, and slots 22 to 33 the centres of
    // bands 1 to 12, so band j has its level at 8 + j and its centre at 21 + j. Bands 0 and 13
    // take their corners from slots 3 and 4.
    std::array<float, 34> p{0, 7, 1, 100, 7500, 0, 1, 0};
    for (std::size_t j = 8; j < 22; ++j) p[j] = 1;
    const std::array<float, 12> centres{125, 175, 250, 350, 500, 700, 1000, 1400, 2000, 2800, 4000, 5600};
    std::copy(centres.begin(), centres.end(), p.begin() + 22);
    return p;
}

// Only band `band` at level 1.
std::array<float, 34> solo(std::size_t band) {
    // Dry/wet stays at 1, so output 0 carries the chosen band and nothing of the dry input.
    auto p = defaults();
    for (std::size_t j = 0; j < 14; ++j) p[8 + j] = j == band ? 1.0f : 0.0f;
    return p;
}

// Input 0 is the audio and is overwritten with x, so a value the caller puts in in[0] has no
// effect. Output 0 is the mix and output 1 + j is band j.
std::array<float, 15> frame(FilterBankNode& n, const std::array<float, 34>& p, float x,
                            std::array<float, 18> in = {}, float note = 60) {
    in[0] = x;
    std::array<float, 15> out{};
    n.render(in, p, note, out);
    return out;
}

// Steady-state gain of output 0 at `hz`, from a cosine and a sine run.
double gain_db(const std::array<float, 34>& p, double hz) {
    // The cosine and sine runs together form the response to e^(jωn). Turning each sample back by
    // the phase leaves the constant complex gain, so dividing the sum by the window length gives
    // its magnitude. The first 24000 frames, half a second, let the transient die away before
    // anything is summed.
    constexpr int settle = 24000, window = 8192;
    FilterBankNode a = FilterBankNode::make(rate), b = a;
    const double omega = 2.0 * pi * hz / rate;
    std::complex<double> sum{};
    for (int n = 0; n < settle + window; ++n) {
        const double phase = omega * n;
        const float yc = frame(a, p, static_cast<float>(std::cos(phase)))[0];
        const float ys = frame(b, p, static_cast<float>(std::sin(phase)))[0];
        if (n >= settle) sum += std::complex<double>(yc, ys) * std::polar(1.0, -phase);
    }
    return 20.0 * std::log10(std::abs(sum) / window);
}

// The frequency whose bilinear image sits at x times the warped corner.
double warped(double corner, double x) {
    // The bilinear transform maps f to tan(π·f/rate), so the ratio x has to be applied to the
    // tangent. A plain corner·x would miss the half-power point more and more towards high
    // frequencies.
    return rate / pi * std::atan(x * std::tan(pi * corner / rate));
}

// The slopes are read one and two octaves beyond each corner, 1000 and 2000 Hz for the lowpass at
// 500 and 2000 and 1000 Hz for the highpass at 4000, where a fourth-order response is already
// close to its straight-line fall.
TEST(FilterBankNode, ButterworthBandsAreHalfPowerAtTheCornerAndFall24DbPerOctave) {
    auto low = solo(0), high = solo(13);
    low[3] = 500;
    high[4] = 4000;
    const double lc = gain_db(low, 500), hc = gain_db(high, 4000);
    const double ls = gain_db(low, 1000) - gain_db(low, 2000), hs = gain_db(high, 2000) - gain_db(high, 1000);
    std::printf("lowpass: %.3f dB at the corner, %.2f dB/oct; highpass: %.3f dB, %.2f dB/oct\n", lc, ls, hc, hs);
    EXPECT_NEAR(lc, -3.0103, 0.01);
    EXPECT_NEAR(hc, -3.0103, 0.01);
    EXPECT_NEAR(ls, 24.0, 0.5);
    EXPECT_NEAR(hs, 24.0, 0.5);
}

TEST(FilterBankNode, BandpassPairHasUnityPeakAndTheBankQ) {
    const auto p = solo(7);  // 1000 Hz
    for (const float q : {1.0f, 7.0f, 20.0f}) {
        auto pq = p;
        pq[1] = q;
        // x − 1/x = 1/Q is the half-power edge of a bandpass of quality Q.
        const double inv = 1.0 / static_cast<double>(q);
        // This is the positive root of x² − x/Q − 1 = 0. For Q = 1 it is 1.618, which the warping
        // places at about 1614 Hz for a 1000 Hz centre.
        const double edge = (inv + std::sqrt(inv * inv + 4.0)) / 2.0;
        const double peak = gain_db(pq, 1000), upper = gain_db(pq, warped(1000, edge));
        std::printf("Q %.0f: %.4f dB at the centre, %.3f dB at the edge\n", static_cast<double>(q), peak, upper);
        EXPECT_NEAR(peak, 0.0, 0.01);
        EXPECT_NEAR(upper, -3.0103, 0.02);
    }
}

// Equality is exact here: fully dry output must be the input times the factor, with no residue
// from the bands, which still receive the audio.
TEST(FilterBankNode, DryWetZeroPassesTheInputTimesTheFactor) {
    auto p = defaults();
    p[6] = 0;
    p[5] = -6;
    FilterBankNode n = FilterBankNode::make(rate);
    const float factor = std::pow(10.0f, -6.0f / 20.0f);
    for (int i = 0; i < 500; ++i) {
        const float x = static_cast<float>(std::sin(0.2 * i) + 0.5 * std::sin(0.013 * i));
        ASSERT_EQ(frame(n, p, x)[0], x * factor);
    }
    // Dry/wet plus its input above 1 is all wet.
    auto q = defaults();
    q[6] = 0.5f;
    std::array<float, 18> in{};
    // Input 3 adds to the dry/wet control: 0.5 + 2 = 2.5 is limited to 1, which must match the
    // default all-wet node bit for bit.
    in[3] = 2.0f;
    FilterBankNode a = FilterBankNode::make(rate), b = a;
    for (int i = 0; i < 50; ++i) {
        const float x = static_cast<float>(std::sin(0.2 * i));
        ASSERT_EQ(frame(a, q, x, in)[0], frame(b, defaults(), x)[0]);
    }
}

TEST(FilterBankNode, SpacingAndTuningMoveTheBands) {
    struct Case {
        const char* name;
        float spacing, tuning, tracking, note;
        std::size_t band;
        float hz;
    };
    // Spacing stretches the centres about 1000 Hz as a power: 2000 Hz with spacing 2 is 1000·2² =
    // 4000, and 500 Hz is 1000·0.5² = 250. Tuning is in semitones, and tracking adds the note's
    // distance from 60. The limits apply last: 5600 Hz raised two octaves is 22400, held at 21600,
    // and 100 Hz lowered four octaves is 6.25, held at 20.
    for (const Case c : {Case{"2000 Hz spaced by 2", 2, 0, 0, 60, 9, 4000}, Case{"500 Hz spaced by 2", 2, 0, 0, 60, 5, 250},
                         Case{"1000 Hz stays", 2, 0, 0, 60, 7, 1000}, Case{"spacing 1 keeps 125", 1, 0, 0, 60, 1, 125},
                         Case{"an octave up", 1, 12, 0, 60, 3, 500}, Case{"tracking an octave", 1, 0, 1, 72, 13, 15000},
                         Case{"limited to 0.45 rate", 1, 24, 0, 60, 12, 0.45f * rate},
                         Case{"lowpass at its floor", 1, -48, 0, 60, 0, 20}}) {
        auto p = defaults();
        p[2] = c.spacing;
        p[0] = c.tuning;
        p[7] = c.tracking;
        FilterBankNode n = FilterBankNode::make(rate);
        // One silent frame is enough, because render brings the design up to date before the
        // fields are read.
        frame(n, p, 0.0f, {}, c.note);
        EXPECT_FLOAT_EQ(n.frequencies[c.band], c.hz) << c.name;
        EXPECT_FLOAT_EQ(n.bands[c.band].sections[1].cutoff, c.hz) << c.name;
    }
}

// Comparing the section bytes covers both coefficients and filter state, so two bands match only
// if they were designed alike and also processed the same signal history.
bool same_bits(const FilterBankBand& a, const FilterBankBand& b) {
    return std::memcmp(&a.sections, &b.sections, sizeof a.sections) == 0 && a.gain == b.gain;
}

TEST(FilterBankNode, OneCentreRedesignsOneBand) {
    FilterBankNode moved = FilterBankNode::make(rate), still = moved;
    auto p = defaults();
    auto q = p;
    q[24] = 300;  // "Band 3 center"
    // The centre moves at frame 500, while the filters are ringing. If the redesign touched
    // another band's coefficients or cleared its state, that band would no longer match the node
    // whose centre never moved.
    for (int i = 0; i < 2000; ++i) {
        const float x = static_cast<float>(std::sin(0.05 * i) + 0.25 * std::sin(0.9 * i));
        frame(moved, i < 500 ? p : q, x);
        frame(still, p, x);
    }
    for (std::size_t j = 0; j < 14; ++j) {
        if (j == 3) {
            EXPECT_FALSE(same_bits(moved.bands[j], still.bands[j]));
        } else {
            EXPECT_TRUE(same_bits(moved.bands[j], still.bands[j])) << "band " << j;
        }
    }
}

TEST(FilterBankNode, DesignWorkFollowsWhatChanged) {
    FilterBankNode n = FilterBankNode::make(rate);
    const FilterBankDesign base = FilterBankDesign::defaults();
    // Marks each band with a1 = −1. A band that still holds the mark afterwards was not
    // redesigned.
    const auto poison = [&] {
        for (auto& b : n.bands) b.sections[0].a1 = -1.0f;
    };
    const auto touched = [&] {
        std::vector<std::size_t> t;
        for (std::size_t j = 0; j < 14; ++j)
            if (n.bands[j].sections[0].a1 != -1.0f) t.push_back(j);
        return t;
    };
    // A new node already holds the default design, so applying the same design must do no work.
    // The marks survive this step and the next, which is why they are not set again before Q
    // changes.
    poison();
    n.update_design(base);
    EXPECT_TRUE(touched().empty());
    FilterBankDesign d = base;
    d.centres[4] = nanf;  // sanitises back to its default
    n.update_design(d);
    EXPECT_TRUE(touched().empty());
    d = base;
    d.q = 9;
    n.update_design(d);
    // Q shapes just the twelve bandpass bands; the lowpass and highpass at the ends do not depend
    // on it.
    EXPECT_EQ(touched(), (std::vector<std::size_t>{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12}));
    poison();
    // d still holds Q 9, which the node has already applied, so the highpass corner is the single
    // difference.
    d.highpass = 9000;
    n.update_design(d);
    EXPECT_EQ(touched(), (std::vector<std::size_t>{13}));
    poison();
    // Tuning shifts both corners as well as the centres, so all 14 bands are redesigned.
    d.tuning = 1;
    n.update_design(d);
    EXPECT_EQ(touched().size(), 14u);
}

// A NaN level counts as 0 rather than as the default 1, and the level inputs, at 4 + j, add to the
// controls before the limit. The reference node gets the values 0 and 4 directly, and all 15
// outputs must be identical.
TEST(FilterBankNode, LevelsAreSanitisedPerBand) {
    auto p = defaults();
    p[8 + 3] = nanf;
    FilterBankNode n = FilterBankNode::make(rate);
    FilterBankNode m = n;
    std::array<float, 18> in{};
    in[4 + 5] = 10.0f;  // band 5: parameter 1 + input 10, clamped to 4
    auto r = defaults();
    r[8 + 5] = 4.0f;
    for (int i = 0; i < 800; ++i) {
        const float x = static_cast<float>(std::sin(0.03 * i) + std::sin(0.5 * i));
        const auto out = frame(n, p, x, in);
        auto reference = r;
        reference[8 + 3] = 0.0f;
        const auto ref = frame(m, reference, x);
        ASSERT_EQ(out[4], 0.0f);
        ASSERT_EQ(out, ref);
        // The input starts at sin 0 = 0, so the neighbouring band is checked only once sound has
        // passed through it.
        if (i > 200) {
            EXPECT_NE(out[3], 0.0f);
        }
        // With dry/wet at 1 and 0 dB of output gain, the mix is the plain sum of the 14 band
        // outputs.
        float wet = 0.0f;
        for (std::size_t j = 1; j < 15; ++j) wet += out[j];
        ASSERT_NEAR(out[0], wet, 1e-5f);
    }
}

TEST(FilterBankNode, NonFiniteAudioBecomesZeroInsideTheBank) {
    FilterBankNode n = FilterBankNode::make(rate), m = n;
    // Infinity and NaN enter the bands as 0, and the finite 5e6 is limited to 1e6. Both nodes keep
    // their state between the three inputs, so a bad value left in a filter would show in a later
    // comparison.
    for (const float x : {std::numeric_limits<float>::infinity(), nanf, 5e6f}) {
        const auto a = frame(n, defaults(), x);
        const auto b = frame(m, defaults(), std::isfinite(x) ? 1e6f : 0.0f);
        for (std::size_t j = 1; j < 15; ++j) EXPECT_EQ(a[j], b[j]) << x;
    }
}

TEST(FilterBankNode, ResetAndCheckpoint) {
    FilterBankNode n = FilterBankNode::make(std::numeric_limits<float>::quiet_NaN());
    EXPECT_EQ(n.sample_rate, 48000.0f);
    EXPECT_EQ(FilterBankNode::make(100.0f).sample_rate, 8000.0f);
    auto p = defaults();
    p[5] = 6;
    for (int i = 0; i < 100; ++i) frame(n, p, 0.5f);
    FilterBankNode twin = FilterBankNode::make(48000.0f);
    // The checkpoint carries the bands and frequencies but not the cached output gain: n ran at 6
    // dB, yet the twin keeps its own 0 dB and factor 1.
    FilterBankNode::copy_checkpoint(twin, n);
    EXPECT_EQ(twin.output_db, 0.0f);
    EXPECT_EQ(twin.output_factor, 1.0f);
    EXPECT_TRUE(same_bits(twin.bands[5], n.bands[5]));
    EXPECT_EQ(twin.frequencies, n.frequencies);
    n.reset();
    for (const auto& b : n.bands) {
        for (const auto& s : b.sections) {
            EXPECT_EQ(s.state1, 0.0f);
            EXPECT_EQ(s.state2, 0.0f);
        }
    }
    // The twin was copied before the reset, so it shows that reset clears the filter states while
    // the coefficients and cached output dB stay.
    EXPECT_TRUE(n.bands[5].sections[0].g == twin.bands[5].sections[0].g);
    EXPECT_EQ(n.output_db, 6.0f);
}

TEST(FilterBankNodeDeathTest, ControlCountMatchesTheCatalog) {
    FilterBankNode n = FilterBankNode::make(rate);
    std::array<float, 15> out{};
    // 33 controls are one short of the 34 expected, and render must stop instead of reading past
    // the span.
    EXPECT_DEATH(n.render(std::array<float, 18>{}, std::array<float, 33>{}, 60.0f, out),
                 "compiled node control storage matches its catalog");
}

}  // namespace
}  // namespace velmora::synth::modular
