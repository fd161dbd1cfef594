/*
 * Compares the panel moments that mixture_integrator::render_source encloses with an independent
 * MPFR calculation. Each scenario supplies waveforms and a random window generator; its waveforms
 * are bound to a plan, and every window is rendered against that plan. For a successful render the
 * test walks the 32 panels, interpolates the window rows at the quadrature nodes, evaluates the
 * waveform there and accumulates eight weighted moments. The counts of misses and overly wide
 * radii are gathered over a scenario and asserted at its end.
 */
#include <mpfr.h>

#include <array>
#include <cmath>
#include <cstdio>
#include <numbers>
#include <random>
#include <vector>

#include <gtest/gtest.h>

#include "velmora/synth/phase_reconstruction/mixture_integrator.hpp"
#include "velmora/synth/testing/wavetable_fixture.hpp"
#include "velmora/synth/wavetable/mixture_plan.hpp"

// Readings of the completion against 128-bit quadrature of amplitude × mixture along the exact
// interpolants of the window rows: every reading must hold the true moments with radii within
// the target, or the call must fail naming its panel.
namespace velmora::synth::phase_reconstruction {
namespace {

// Every Real has this precision, so copying one to another never rounds.
constexpr mpfr_prec_t bits = 128;

// Owns one mpfr_t. The default constructor must set zero, because mpfr_init2 leaves NaN and the
// sums in this code start from default-constructed values. No move operations are declared, so
// vectors and arrays copy, and each object clears its own number.
struct Real {
    mpfr_t v;
    Real() { mpfr_init2(v, bits); mpfr_set_zero(v, 1); }
    explicit Real(double d) { mpfr_init2(v, bits); mpfr_set_d(v, d, MPFR_RNDN); }
    Real(const Real& o) { mpfr_init2(v, bits); mpfr_set(v, o.v, MPFR_RNDN); }
    Real& operator=(const Real& o) { mpfr_set(v, o.v, MPFR_RNDN); return *this; }
    ~Real() { mpfr_clear(v); }
};

// Gauss–Legendre nodes and weights on [0, 1], by Newton's method on P_n.
struct Quadrature {
    int nodes;
    std::vector<Real> x, w;
    // Needs n of at least 1. With n = 1 the recurrence loop is skipped, p1 stays z and the rule is
    // the midpoint with weight 1.
    explicit Quadrature(int n) : nodes(n), x(static_cast<std::size_t>(n)), w(static_cast<std::size_t>(n)) {
        Real p0, p1, p2, dp, t, z, one(1.0);
        for (int i = 0; i < nodes; ++i) {
            // The usual cosine estimate of the i-th root: for 8 nodes and i = 0 it gives about
            // 0.9618 where the root is about 0.9603. That is close enough for Newton to converge
            // to this root and not to a neighbour.
            mpfr_set_d(z.v, std::cos(std::numbers::pi * (i + 0.75) / (nodes + 0.5)), MPFR_RNDN);
            // The number of correct digits roughly doubles per step, so twelve steps are ample for
            // 128 bits. The last pass also leaves the derivative in dp, which the weight below
            // needs.
            for (int it = 0; it < 12; ++it) {
                mpfr_set_d(p0.v, 1.0, MPFR_RNDN);
                mpfr_set(p1.v, z.v, MPFR_RNDN);
                for (int k = 2; k <= nodes; ++k) {
                    // p2 = ((2k − 1) z p1 − (k − 1) p0) / k
                    mpfr_mul(t.v, z.v, p1.v, MPFR_RNDN);
                    mpfr_mul_si(t.v, t.v, 2 * k - 1, MPFR_RNDN);
                    mpfr_mul_si(p2.v, p0.v, k - 1, MPFR_RNDN);
                    mpfr_sub(p2.v, t.v, p2.v, MPFR_RNDN);
                    mpfr_div_si(p2.v, p2.v, k, MPFR_RNDN);
                    // The shift comes after p2 is complete, since p2 uses both earlier
                    // polynomials; on leaving the loop p1 is P_n and p0 is P_(n-1).
                    p0 = p1;
                    p1 = p2;
                }
                // dp = n (z p1 − p0) / (z² − 1)
                mpfr_mul(t.v, z.v, p1.v, MPFR_RNDN);
                mpfr_sub(t.v, t.v, p0.v, MPFR_RNDN);
                mpfr_mul_si(t.v, t.v, nodes, MPFR_RNDN);
                mpfr_sqr(dp.v, z.v, MPFR_RNDN);
                mpfr_sub(dp.v, dp.v, one.v, MPFR_RNDN);
                mpfr_div(dp.v, t.v, dp.v, MPFR_RNDN);
                mpfr_div(t.v, p1.v, dp.v, MPFR_RNDN);
                mpfr_sub(z.v, z.v, t.v, MPFR_RNDN);
            }
            // x = (1 − z)/2, w = 1 / ((1 − z²) dp²)
            mpfr_sub(x[i].v, one.v, z.v, MPFR_RNDN);
            // The roots fall from near 1 towards -1, so x rises from near 0 towards 1.
            mpfr_div_ui(x[i].v, x[i].v, 2, MPFR_RNDN);
            mpfr_sqr(t.v, z.v, MPFR_RNDN);
            mpfr_sub(t.v, one.v, t.v, MPFR_RNDN);
            mpfr_sqr(p2.v, dp.v, MPFR_RNDN);
            mpfr_mul(t.v, t.v, p2.v, MPFR_RNDN);
            // The rule on [-1, 1] has 2 in the numerator; mapping to an interval of length 1
            // halves it.
            mpfr_ui_div(w[i].v, 1, t.v, MPFR_RNDN);
        }
    }
};

// The degree-19 interpolants of the rows, evaluated exactly (barycentric, second form).
struct Interpolant {
    // Each weight is 1 over the product of (i - k) for k ≠ i, so the first is -1/19!. They depend
    // only on the node spacing and serve every window.
    std::array<Real, 20> weights;
    Interpolant() {
        for (int i = 0; i < 20; ++i) {
            mpfr_set_d(weights[i].v, 1.0, MPFR_RNDN);
            for (int k = 0; k < 20; ++k) {
                if (k != i) mpfr_div_si(weights[i].v, weights[i].v, i - k, MPFR_RNDN);
            }
        }
    }
    // Values of the five channels at u.
    void eval(const PhaseWindow& w, const Real& u, std::array<Real, 5>& out) const {
        Real d, q, den;
        for (auto& o : out) mpfr_set_zero(o.v, 1);
        for (int i = 0; i < 20; ++i) {
            // The division below needs u to differ from every node. The caller's u lies strictly
            // between -0.5 and 0.5, because Gauss nodes never touch the ends of a panel.
            mpfr_sub_d(d.v, u.v, i - 9.5, MPFR_RNDN);
            mpfr_div(q.v, weights[i].v, d.v, MPFR_RNDN);
            mpfr_add(den.v, den.v, q.v, MPFR_RNDN);
            for (int c = 0; c < 5; ++c) {
                Real t;
                mpfr_mul_d(t.v, q.v, w.rows[i][c], MPFR_RNDN);
                mpfr_add(out[c].v, out[c].v, t.v, MPFR_RNDN);
            }
        }
        // Dividing by the sum of the same quotients cancels any common factor of the weights and
        // makes constant rows reproduce their constant.
        for (auto& o : out) mpfr_div(o.v, o.v, den.v, MPFR_RNDN);
    }
};

// The waveform Σ a_n sin(2πnφ + p_n) by the harmonic recurrence of e^(2πiφ).
void waveform(const testing::Waveform& wave, const Real& phase, Real& out) {
    Real s, c, sn, cn, t, u, pi2;
    mpfr_const_pi(pi2.v, MPFR_RNDN);
    mpfr_mul_ui(pi2.v, pi2.v, 2, MPFR_RNDN);
    // Whole cycles are dropped before the product with 2π to keep precision. A negative phase
    // keeps its sign here, which is harmless because every harmonic number is an integer.
    mpfr_frac(t.v, phase.v, MPFR_RNDN);
    mpfr_mul(t.v, t.v, pi2.v, MPFR_RNDN);
    mpfr_sin_cos(s.v, c.v, t.v, MPFR_RNDN);
    mpfr_set_zero(out.v, 1);
    mpfr_set_d(sn.v, 0.0, MPFR_RNDN);
    mpfr_set_d(cn.v, 1.0, MPFR_RNDN);
    std::uint32_t n = 0;
    for (const testing::Partial& p : wave) {
        // The harmonic only moves forward, so the partials must be listed in ascending n. For
        // partials 1 and 3 the rotation is applied once, then twice more.
        while (n < p.n) {  // (cn + i sn) *= (c + i s)
            mpfr_mul(t.v, cn.v, c.v, MPFR_RNDN);
            mpfr_mul(u.v, sn.v, s.v, MPFR_RNDN);
            mpfr_sub(t.v, t.v, u.v, MPFR_RNDN);
            mpfr_mul(u.v, sn.v, c.v, MPFR_RNDN);
            mpfr_fma(sn.v, cn.v, s.v, u.v, MPFR_RNDN);
            // The new cosine waits in t until here because the sine update above still needs the
            // old one.
            cn = t;
            ++n;
        }
        // a (sin x cos p + cos x sin p)
        mpfr_mul_d(t.v, sn.v, std::cos(p.phase), MPFR_RNDN);
        mpfr_mul_d(u.v, cn.v, std::sin(p.phase), MPFR_RNDN);
        mpfr_add(t.v, t.v, u.v, MPFR_RNDN);
        mpfr_mul_d(t.v, t.v, p.amplitude, MPFR_RNDN);
        mpfr_add(out.v, out.v, t.v, MPFR_RNDN);
    }
}

// A scenario is an aggregate filled in member order; a list that stops early takes the defaults,
// one level of 16 partials, 8 nodes, 60 windows and a target of 1e-8.
struct Scenario {
    const char* name;
    std::vector<testing::Waveform> frames;
    // The window for a plan whose band limit is given (levels cross over by frequency there).
    std::function<PhaseWindow(std::mt19937_64&, double)> window;
    std::vector<std::uint32_t> levels{16};
    // Eight Gauss nodes integrate polynomials up to degree 15 exactly, and the moment weight
    // already uses 7 of those degrees.
    int nodes = 8;     // per panel (1/32 of a sample)
    int windows = 60;  // not 1000: the MPFR quadrature is the cost
    double target = 1e-8;
};

double uniform(std::mt19937_64& rng, double a, double b) { return std::uniform_real_distribution<double>(a, b)(rng); }

// Samples f at the 20 row positions from -9.5 to 9.5. The reference interpolates these rows and
// never calls f, so how well the rows approximate f does not affect the result.
PhaseWindow sampled(const std::function<std::array<double, 4>(double)>& f) {
    PhaseWindow w;
    for (std::size_t i = 0; i < 20; ++i) {
        const double u = static_cast<double>(i) - 9.5;
        const auto v = f(u);  // phase, amplitude, position, frequency
        // The second channel is held at zero, so the phase channel alone is the whole phase.
        w.rows[i] = {v[0], 0.0, v[1], v[2], v[3]};
    }
    return w;
}

constexpr double fs = 48000.0;
constexpr double tau = 2.0 * std::numbers::pi;

std::vector<Scenario> scenarios() {
    return {
        {"vibrato", {testing::saw_wave(16)},
         [](std::mt19937_64& rng, double) {
             // The phase returned below is the integral of the frequency beside it: its slope per
             // sample is f0/fs·(1 + depth·cos), which is that frequency over fs.
             const double f0 = uniform(rng, 100.0, 1500.0), depth = uniform(rng, 0.005, 0.03);
             const double w = tau * uniform(rng, 3.0, 7.0) / fs, theta = uniform(rng, 0.0, tau), p0 = uniform(rng, 0.0, 1.0);
             return sampled([=](double u) {
                 return std::array<double, 4>{p0 + f0 / fs * u + depth * f0 / fs / w * std::sin(w * u + theta), 0.5, 0.0,
                                              f0 * (1.0 + depth * std::cos(w * u + theta))};
             });
         }},
        {"phase modulation", {testing::saw_wave(16)},
         [](std::mt19937_64& rng, double) {
             const double fc = uniform(rng, 100.0, 1000.0), fm = uniform(rng, 50.0, 800.0), beta = uniform(rng, 0.5, 3.0);
             const double theta = uniform(rng, 0.0, tau), p0 = uniform(rng, 0.0, 1.0);
             return sampled([=](double u) {
                 const double a = tau * fm / fs * u + theta;
                 return std::array<double, 4>{p0 + fc / fs * u + beta / tau * std::sin(a), 0.7, 0.0,
                                              fc + beta * fm * std::cos(a)};
             });
         }},
        {"amplitude envelope", {testing::saw_wave(16)},
         [](std::mt19937_64& rng, double) {
             const double f0 = uniform(rng, 100.0, 1500.0), decay = uniform(rng, 20.0, 400.0), p0 = uniform(rng, 0.0, 1.0);
             return sampled([=](double u) {
                 return std::array<double, 4>{p0 + f0 / fs * u, 0.9 * std::exp(-(u + 9.5) / decay), 0.0, f0};
             });
         }},
        {"table sweep", {testing::sine_wave(), testing::saw_wave(8)},
         [](std::mt19937_64& rng, double) {
             // A centre of 0.3 to 0.7 with a swing of 0.25 keeps the sampled positions within 0.05
             // to 0.95, between the two frames.
             const double f0 = uniform(rng, 100.0, 1500.0), centre = uniform(rng, 0.3, 0.7), p0 = uniform(rng, 0.0, 1.0);
             const double w = tau * uniform(rng, 0.5, 8.0) / fs, theta = uniform(rng, 0.0, tau);
             return sampled([=](double u) {
                 return std::array<double, 4>{p0 + f0 / fs * u, 0.6, centre + 0.25 * std::sin(w * u + theta), f0};
             });
         }},
        // A bright saw under deep, fast modulation; its phase moves up to a cycle per panel.
        {"fast modulation", {testing::saw_wave(64)},
         [](std::mt19937_64& rng, double) {
             const double fc = uniform(rng, 2000.0, 6000.0), fm = uniform(rng, 1000.0, 4000.0), beta = uniform(rng, 2.0, 6.0);
             const double theta = uniform(rng, 0.0, tau), p0 = uniform(rng, 0.0, 1.0);
             return sampled([=](double u) {
                 const double a = tau * fm / fs * u + theta;
                 // When beta·fm exceeds fc the phase runs backwards for part of the modulation: fc
                 // = 2000, fm = 1000 and beta = 4 swing the frequency between -2000 and 6000 Hz.
                 return std::array<double, 4>{p0 + fc / fs * u + beta / tau * std::sin(a), 0.7, 0.0,
                                              fc + beta * fm * std::cos(a)};
             });
         },
         {64},
         40,
         10,
         1e-9},  // a tighter target on the brightest case
        // Level 0 (16 partials) fades into level 1 (8) over [limit/32, limit/16].
        {"level crossfade", {testing::saw_wave(16)},
         [](std::mt19937_64& rng, double limit) {
             // Here the frequency channel is not the slope of the phase; it only steers the level
             // mix. It spans 1.3 to 1.7 times limit/32, so the share of level 1 stays near 0.3 to
             // 0.7.
             const double f0 = uniform(rng, 100.0, 1500.0), p0 = uniform(rng, 0.0, 1.0);
             const double w = tau * uniform(rng, 0.5, 8.0) / fs, theta = uniform(rng, 0.0, tau);
             return sampled([=](double u) {
                 return std::array<double, 4>{p0 + f0 / fs * u, 0.6, 0.0,
                                              limit / 32.0 * (1.5 + 0.2 * std::sin(w * u + theta))};
             });
         },
         {16, 8}},
    };
}

TEST(MixtureCompletionOracle, ReadingsHoldTheTrueMoments) {
    const Interpolant lagrange;
    // One generator runs through all scenarios, so changing the window count or the draws of one
    // changes the windows of those after it.
    std::mt19937_64 rng(20261216);
    for (const Scenario& s : scenarios()) {
        const IntegrationSettings settings = testing::moving_settings(s.target);
        const Quadrature q(s.nodes);
        const int windows = s.windows;
        const auto source = testing::make_template(s.frames, s.levels);
        const auto plan = WavetableMixturePlan::bind({source, fs * 32, s.levels.size(), 32 * s.levels.size()}, std::nullopt);
        ASSERT_TRUE(plan.has_value());
        int read = 0, failed = 0, outside = 0, wide = 0;
        double pieces_total = 0.0, hulls = 0.0;
        double widest = 0.0;
        for (int n = 0; n < windows; ++n) {
            const PhaseWindow w = s.window(rng, plan->band_limit);
            PhaseMixtureWork work;
            const IntegrationResult r = mixture_integrator::render_source(settings, w, *plan, work);
            // A refused window is acceptable as long as the error names one of the 32 panels; it
            // is left out of the comparison.
            if (!r) {
                ++failed;
                EXPECT_LT(r.error().interval_index, 32u);
                continue;
            }
            ++read;
            pieces_total += work.candidate_panels;
            hulls += work.boundary_admitted_panels;
            // Scales the position to frame units: 1 with two frames, 0 with one.
            const double d = static_cast<double>(s.frames.size()) - 1.0;
            for (int j = 0; j < 32; ++j) {
                std::array<Real, 8> m;
                for (int i = 0; i < q.nodes; ++i) {
                    Real u, x = q.x[i], value, t, b, omx;
                    // Maps x in panel j to u = (x + j)/32 - 0.5, so the 32 panels tile -0.5 to
                    // 0.5; j = 0 and x = 0.5 give -0.484375.
                    mpfr_add_si(u.v, x.v, j, MPFR_RNDN);
                    mpfr_div_ui(u.v, u.v, 32, MPFR_RNDN);
                    mpfr_sub_d(u.v, u.v, 0.5, MPFR_RNDN);
                    std::array<Real, 5> ch;
                    lagrange.eval(w, u, ch);
                    waveform(s.frames[0], ch[window_channel::phase], value);
                    if (s.levels.size() > 1) {  // (1 − J)·level 0 + J·level 1, J affine in the frequency
                        testing::Waveform fewer;
                        for (const testing::Partial& p : s.frames[0]) {
                            if (p.n <= s.levels[1]) fewer.push_back(p);
                        }
                        Real second, share;
                        waveform(fewer, ch[window_channel::phase], second);
                        // The share is 0 at limit/32 and 1 at limit/16; a frequency of
                        // 1.5·limit/32 gives an even mix.
                        mpfr_div_d(share.v, ch[window_channel::frequency].v, plan->band_limit / 32.0, MPFR_RNDN);
                        mpfr_sub_ui(share.v, share.v, 1, MPFR_RNDN);
                        mpfr_sub(second.v, second.v, value.v, MPFR_RNDN);
                        mpfr_fma(value.v, second.v, share.v, value.v, MPFR_RNDN);
                    }
                    // No scenario has both several levels and several frames, so the two blends
                    // never combine.
                    if (s.frames.size() > 1) {  // linear crossfade of the two frames by position
                        Real second, y;
                        waveform(s.frames[1], ch[window_channel::phase], second);
                        mpfr_mul_d(y.v, ch[window_channel::position].v, d, MPFR_RNDN);
                        mpfr_sub(second.v, second.v, value.v, MPFR_RNDN);
                        mpfr_fma(value.v, second.v, y.v, value.v, MPFR_RNDN);
                    }
                    mpfr_mul(value.v, value.v, ch[window_channel::amplitude].v, MPFR_RNDN);
                    // The weights belong to x on [0, 1], so the moments are relative to the panel
                    // and carry no factor 1/32.
                    mpfr_mul(value.v, value.v, q.w[i].v, MPFR_RNDN);
                    mpfr_ui_sub(omx.v, 1, x.v, MPFR_RNDN);
                    for (int k = 0; k < 8; ++k) {
                        // C(7, k) x^k (1 − x)^(7 − k)
                        constexpr int binomial[8] = {1, 7, 21, 35, 35, 21, 7, 1};
                        mpfr_pow_ui(b.v, x.v, k, MPFR_RNDN);
                        mpfr_pow_ui(t.v, omx.v, 7 - k, MPFR_RNDN);
                        mpfr_mul(b.v, b.v, t.v, MPFR_RNDN);
                        mpfr_mul_ui(b.v, b.v, binomial[k], MPFR_RNDN);
                        mpfr_fma(m[k].v, b.v, value.v, m[k].v, MPFR_RNDN);
                    }
                }
                for (int k = 0; k < 8; ++k) {
                    const Enclosure e = r->panels[j].moments[k];
                    if (mpfr_cmp_d(m[k].v, e.lower) < 0 || mpfr_cmp_d(m[k].v, e.upper) > 0) ++outside;
                    // Written as a negated comparison so that a NaN radius counts as too wide.
                    if (!(r->panels[j].radii[k] <= settings.accuracy_target)) ++wide;
                    widest = std::max(widest, r->panels[j].radii[k]);
                }
            }
        }
        // The max keeps the average defined when no window of the scenario was read.
        std::printf("%-20s read %d failed %d widest radius %.3g, %.4f pieces per panel, %.0f hull pieces\n", s.name, read,
                    failed, widest, pieces_total / (32.0 * std::max(read, 1)), hulls);
        EXPECT_EQ(outside, 0) << s.name;
        EXPECT_EQ(wide, 0) << s.name;
        // Without this a scenario whose every render failed would pass with nothing compared.
        EXPECT_GT(read, 0) << s.name;
    }
}

}  // namespace
}  // namespace velmora::synth::phase_reconstruction
