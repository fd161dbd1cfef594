/*
 * Checks the AffineCarrier path, which reads panel moments when the controls are constant and the
 * phase moves linearly, against closed forms worked out separately in long double. Most tests bind
 * a Source, fill a constant_window and call render, whose last method only counts its calls, so
 * the count shows whether the carrier passed the window on. That counter is global, and the tests
 * that read it reset it first. Other tests use the default methods of render_source, or call
 * AffineCarrier::integrate and BernsteinExponential::moments directly.
 */
#include <cmath>
#include <complex>
#include <limits>
#include <numbers>

#include <gtest/gtest.h>

#include "velmora/synth/phase_reconstruction/moment_prefilter.hpp"
#include "velmora/synth/testing/wavetable_fixture.hpp"
#include "velmora/synth/wavetable/affine_carrier.hpp"
#include "velmora/synth/wavetable/mixture_plan.hpp"
#include "velmora/testing/alloc_counter.hpp"

namespace velmora::synth::phase_reconstruction {
namespace {

using testing::Waveform;
using Complex = std::complex<long double>;
constexpr long double two_pi = 2.0L * std::numbers::pi_v<long double>;

// Both ends count as inside, so a point interval contains its own value. A NaN anywhere makes the
// result false.
bool contains(Enclosure e, long double v) { return e.lower <= v && v <= e.upper; }

// ∫_0^1 B_k(x)·e^(iθx) dx by its power series in long double.
Complex bernstein_exponential(std::size_t k, long double theta) {
    // Every degree-7 Bernstein polynomial integrates to 1/8 over [0, 1], which is the term for n =
    // 0. Each later term multiplies by iθ(n + k)/(n(n + 8)): for k = 0 the second is iθ/72,
    // matching ∫x(1 − x)^7 dx = 1/72. With θ no larger than about 6 in these tests, the terms
    // beyond 80 are negligible.
    Complex term = 0.125L, sum = term;
    for (int n = 1; n < 80; ++n) sum += (term *= Complex(0.0L, theta) * static_cast<long double>(n + k) /
                                                  (static_cast<long double>(n) * (n + 8)));
    return sum;
}

// The exact panel moments of a waveform moving at a constant increment from phase φ0.
long double closed_form(const Waveform& w, long double amplitude, long double phi0, long double d, std::size_t panel,
                        std::size_t k) {
    long double sum = 0.0L;
    for (const testing::Partial& p : w) {
        // A sample interval is 32 panels, so each panel advances d/32 cycles. The start phase is a
        // factor outside the integral, and the imaginary part of the product is the sine.
        const long double start = two_pi * p.n * (phi0 + panel * d / 32.0L) + p.phase;
        const Complex m = bernstein_exponential(k, two_pi * p.n * d / 32.0L);
        sum += p.amplitude * (std::exp(Complex(0.0L, start)) * m).imag();
    }
    return amplitude * sum;
}

PhaseWindow constant_window(double phi0, double increment, double amplitude, double position, double frequency) {
    PhaseWindow w;
    w.linear = 1;
    w.increment = increment;
    for (std::size_t r = 0; r < 20; ++r) {
        // Row 9 holds phi0 and row 10 the phase one sample later; the closed forms start panel 0
        // at phi0, so the tested interval runs between those rows. Phases are not wrapped and may
        // be negative in early rows.
        w.rows[r] = {phi0 + increment * (static_cast<double>(r) - 9.0), 0.0, amplitude, position, frequency};
    }
    return w;
}

// Same values as testing::constant_settings(1e-9). The panel budget of 64 exceeds the 32 panels of
// one sample, so a budget fails only where a test lowers it.
IntegrationSettings settings() {
    IntegrationSettings s;
    s.accuracy_target = 1e-9;
    s.split_fraction = 0.25;
    s.panel_budget = 64;
    s.component_budget = 16;
    s.panel_divisor = 4;
    return s;
}

// Global because recording_completion is a plain function and has nowhere else to keep a count.
struct Recorder {
    int completions = 0;
} recorder;

IntegrationResult recording_completion(const IntegratorContext&, const ControlChannels&, ValidatedControls&,
                                       const FrameMagnitudes&, bool) {
    ++recorder.completions;
    // An empty reading still counts as success, so a caller must look at the counter, not at
    // has_value, to tell it from a carrier reading.
    return MixtureReading{};
}

// The completion stands last, so it runs only when the carrier entry hands the window on.
constexpr MixtureMethods carrier_then_recorder{plan_first_frame, affine_carrier_entry, recording_completion};

struct Source {
    std::shared_ptr<WavetableTemplate> table;
    WavetableMixturePlan plan;
    // Without a level list the template gets one level of 64 partials, enough for all the waves
    // here. The source keeps its own pointer to the table beside the plan bound to it.
    explicit Source(const std::vector<Waveform>& frames, std::vector<std::uint32_t> levels = {})
        : table(testing::make_template(frames, levels.empty() ? std::vector<std::uint32_t>{64} : levels)) {
        auto bound = WavetableMixturePlan::bind({table, 48000.0, table->levels.size(), 32 * table->levels.size()},
                                                std::nullopt);
        EXPECT_TRUE(bound.has_value());
        plan = std::move(*bound);
    }
};

IntegrationResult render(const Source& s, const PhaseWindow& w, const IntegrationSettings& settings,
                         PhaseMixtureWork& work) {
    return mixture_integrator::render_source(settings, w, s.plan, work, carrier_then_recorder);
}

TEST(AffineCarrier, ReadingsHoldTheClosedFormMoments) {
    struct Case {
        const char* name;
        Waveform wave;
        double phi0, frequency, amplitude;
    };
    // The highest harmonics stay below half the sample rate: 64 · 300 = 19200 Hz for the saw and
    // 16 · 976.5625 = 15625 Hz for the pulse.
    const Case cases[] = {
        {"sine", testing::sine_wave(), 0.1, 440.0, 0.8},
        {"saw of 64 harmonics", testing::saw_wave(64), 0.37, 300.0, 0.5},
        {"pulse of 16 harmonics", testing::pulse_wave(16, 0.3), 0.9, 976.5625, 1.0},
    };
    for (const Case& c : cases) {
        const Source s({c.wave});
        const double d = c.frequency / 48000.0;
        PhaseMixtureWork work;
        recorder.completions = 0;
        const auto reading = render(s, constant_window(c.phi0, d, c.amplitude, 0.0, c.frequency), settings(), work);
        ASSERT_TRUE(reading.has_value()) << c.name;
        // No completion means the reading came from the carrier; the counters below add that one
        // attempt admitted all 32 panels.
        EXPECT_EQ(recorder.completions, 0) << c.name;
        EXPECT_EQ(work.affine_attempts, 1u) << c.name;
        EXPECT_EQ(work.affine_admitted_intervals, 32u) << c.name;
        EXPECT_EQ(reading->candidate_panels, 32u) << c.name;
        double widest = 0.0;
        for (std::size_t j = 0; j < 32; ++j) {
            for (std::size_t k = 0; k < 8; ++k) {
                const Enclosure m = reading->panels[j].moments[k];
                ASSERT_TRUE(contains(m, closed_form(c.wave, c.amplitude, c.phi0, d, j, k)))
                    << c.name << " panel " << j << " moment " << k << " " << m;
                widest = std::max(widest, reading->panels[j].radii[k]);
            }
        }
        // Containment alone would also pass for needlessly wide intervals, so the radii must stay
        // under the accuracy target as well.
        EXPECT_LT(widest, settings().accuracy_target) << c.name;
        std::printf("%s: widest moment radius %.3g, %u harmonics, %u series terms\n", c.name, widest,
                    work.affine_harmonics, work.affine_series_terms);
    }
}

// The same waveforms as tables of 2048 Taylor cells: the reader reads them, and its readings
// hold the waveforms' moments within the cells' distance from them.
TEST(AffineCarrier, CellReadingsHoldTheClosedFormMoments) {
    struct Case {
        const char* name;
        Waveform wave;
        double phi0, frequency;
    };
    // At 300 Hz a sample crosses 12.8 of the 2048 cells, less than half a cell per panel. At 5000
    // Hz it crosses about 213, or 6.7 per panel, so a panel there must join several cells.
    const Case cases[] = {
        {"sine", testing::sine_wave(), 0.1, 440.0},
        {"saw of 64 harmonics", testing::saw_wave(64), 0.37, 300.0},
        {"saw of 64 harmonics, fast", testing::saw_wave(64), 0.81, 5000.0},
    };
    for (const Case& c : cases) {
        // 2048 is a power of two, so moment_data also builds the moment tree for this table.
        const auto table = testing::make_cell_template({c.wave}, 64, 2048);
        const auto plan = WavetableMixturePlan::bind({table, 48000.0, 1, 32}, std::nullopt);
        ASSERT_TRUE(plan.has_value());
        const double d = c.frequency / 48000.0;
        PhaseMixtureWork work;
        // Uses the default methods, not the recording ones, so the cell counters below show which
        // path ran.
        const auto reading =
            mixture_integrator::render_source(settings(), constant_window(c.phi0, d, 0.5, 0.0, c.frequency), *plan, work);
        ASSERT_TRUE(reading.has_value()) << c.name;
        EXPECT_EQ(work.reader_affine_admitted_intervals, 32u) << c.name;
        // Zero here, with all 32 panels admitted by the reader, shows that the cells were read and
        // not the harmonics.
        EXPECT_EQ(work.affine_harmonics, 0u) << c.name;
        double widest = 0.0;
        for (std::size_t j = 0; j < 32; ++j) {
            for (std::size_t k = 0; k < 8; ++k) {
                const Enclosure m = reading->panels[j].moments[k];
                ASSERT_TRUE(contains(m, closed_form(c.wave, 0.5, c.phi0, d, j, k))) << c.name << " panel " << j << " " << k;
                widest = std::max(widest, reading->panels[j].radii[k]);
            }
        }
        EXPECT_LT(widest, settings().accuracy_target) << c.name;
        std::printf("%s from cells: widest moment radius %.3g, %u cell pieces, %u tree blocks\n", c.name, widest,
                    work.reader_cell_pieces, work.reader_moment_blocks);
    }
}

// With the phase at rest the exponential is 1 over the whole panel, so each moment is the waveform
// value times 1/8: 0.7071/8 = 0.0884.
TEST(AffineCarrier, ZeroIncrementAddsTheRotatedCoefficientToEveryMoment) {
    const Source s({testing::sine_wave()});
    PhaseMixtureWork work;
    const auto reading = render(s, constant_window(0.125, 0.0, 1.0, 0.0, 0.0), settings(), work);
    ASSERT_TRUE(reading.has_value());
    EXPECT_EQ(work.affine_series_terms, 0u);
    // sin(2π/8)/8 in every moment of every panel.
    const long double expected = std::sin(two_pi / 8.0L) / 8.0L;
    for (const PanelReading& p : reading->panels) {
        for (const Enclosure& m : p.moments) EXPECT_TRUE(contains(m, expected)) << m;
    }
}

TEST(AffineCarrier, WhenTheCarrierDoesNotApply) {
    const Source sine({testing::sine_wave()});
    // A waveform without partials makes every component exactly zero.
    const Source quiet({Waveform{}});
    const double d = 440.0 / 48000.0;
    struct Case {
        const char* name;
        const Source* source;
        PhaseWindow window;
    };
    std::vector<Case> cases{
        {"silent components", &quiet, constant_window(0.1, d, 1.0, 0.0, 440.0)},
        {"a frequency one ulp off in one row", &sine, constant_window(0.1, d, 1.0, 0.0, 440.0)},
        {"a position one ulp off in one row", &sine, constant_window(0.1, d, 1.0, 0.0, 440.0)},
        {"an amplitude one ulp off in one row", &sine, constant_window(0.1, d, 1.0, 0.0, 440.0)},
        {"a window that is not linear", &sine, constant_window(0.1, d, 1.0, 0.0, 440.0)},
    };
    // One ulp is the smallest possible change, and the altered rows 4, 17 and 0 all lie outside
    // the pair 9 and 10 that bounds the interval. A control therefore counts as constant only if
    // it is bit-equal in those rows too.
    cases[1].window.rows[4][window_channel::frequency] = std::nextafter(440.0, 500.0);
    cases[2].window.rows[17][window_channel::position] = std::nextafter(0.0, 1.0);
    cases[3].window.rows[0][window_channel::amplitude] = std::nextafter(1.0, 0.0);
    cases[4].window.linear = 0;
    for (const Case& c : cases) {
        recorder.completions = 0;
        PhaseMixtureWork work;
        const auto reading = render(*c.source, c.window, settings(), work);
        // The recording completion returns a reading, so declining the window is not an error.
        EXPECT_TRUE(reading.has_value()) << c.name;
        EXPECT_EQ(recorder.completions, 1) << c.name;  // the completion ran
        EXPECT_EQ(work, PhaseMixtureWork{}) << c.name;  // before any carrier counter moved
    }
}

TEST(AffineCarrier, BudgetsAndIntervals) {
    const Source s({testing::sine_wave()});
    const PhaseWindow w = constant_window(0.1, 440.0 / 48000.0, 1.0, 0.0, 440.0);
    struct Case {
        const char* name;
        std::uint32_t panel_budget, component_budget;
        PhaseMixtureFailure failure;
        std::uint64_t panel;
        std::uint32_t candidates;
    };
    // A budget of 10 counts panels 0 to 9 and fails at index 10; a budget of 0 fails at panel 0.
    // Components are checked after the panels, so that failure reports all 32 as counted, with
    // index 0.
    const Case cases[] = {
        {"panel budget 10", 10, 16, PhaseMixtureFailure::WorkBudgetExceeded, 10, 10},
        {"panel budget 0", 0, 16, PhaseMixtureFailure::WorkBudgetExceeded, 0, 0},
        {"component budget 0", 64, 0, PhaseMixtureFailure::ComponentBudgetExceeded, 0, 32},
    };
    for (const Case& c : cases) {
        IntegrationSettings st = settings();
        st.panel_budget = c.panel_budget;
        st.component_budget = c.component_budget;
        PhaseMixtureWork work;
        const auto result = render(s, w, st, work);
        ASSERT_FALSE(result.has_value()) << c.name;
        EXPECT_EQ(result.error().failure, c.failure) << c.name;
        EXPECT_EQ(result.error().interval_index, c.panel) << c.name;
        // The error spans the whole sample, 0 to 1; only the index tells the panel.
        EXPECT_EQ(result.error().begin, 0.0) << c.name;
        EXPECT_EQ(result.error().end, 1.0) << c.name;
        EXPECT_EQ(result.error().work.candidate_panels, c.candidates) << c.name;
        EXPECT_EQ(result.error().work.stable_panels, c.candidates) << c.name;
    }
    // An empty or overlong panel range is an invalid interval.
    const auto trajectory = CardinalTrajectory::build(w);
    const auto controls = ControlChannels::read(*trajectory);
    ASSERT_TRUE(controls.has_value());
    const IntegrationSettings st = settings();
    PhaseMixtureWork work;
    // The context holds plain pointers, so the plan, settings, window and work record must outlive
    // the calls to integrate.
    const IntegratorContext context{&s.plan, &st, &w, &work};
    // The first range is empty and the second ends past the 32 panels. Both errors carry the first
    // panel of the range as their index.
    for (auto [a, b] : {std::pair{5u, 5u}, std::pair{0u, 33u}}) {
        ValueCells cells{};
        const auto out = AffineCarrier::integrate(context, *controls, cells, a, b);
        ASSERT_TRUE(std::holds_alternative<PhaseMixtureIntegrationError>(out));
        EXPECT_EQ(std::get<PhaseMixtureIntegrationError>(out).failure, PhaseMixtureFailure::InvalidInterval);
        EXPECT_EQ(std::get<PhaseMixtureIntegrationError>(out).interval_index, a);
    }
    // Panels 8..20 only: the rest stay zero records.
    ValueCells cells{};
    const auto part = AffineCarrier::integrate(context, *controls, cells, 8, 20);
    ASSERT_TRUE(std::holds_alternative<MixtureReading>(part));
    EXPECT_EQ(std::get<MixtureReading>(part).panels[7].pieces, 0u);
    // The range is half-open: panel 8 is the first one read and panel 20 is already outside it.
    EXPECT_EQ(std::get<MixtureReading>(part).panels[8].pieces, 1u);
    EXPECT_EQ(std::get<MixtureReading>(part).panels[20].pieces, 0u);
}

TEST(AffineCarrier, ZeroHarmonicsCostNothing) {
    Waveform w{{3, 0.5, 0.2}};  // harmonics 1 and 2 are exactly zero
    const Source s({w});
    PhaseMixtureWork work;
    const auto reading = render(s, constant_window(0.2, 0.01, 1.0, 0.0, 480.0), settings(), work);
    ASSERT_TRUE(reading.has_value());
    // The fixture stores three coefficients for this wave, two of them zero, and only harmonic 3
    // is counted.
    EXPECT_EQ(work.affine_harmonics, 1u);
}

TEST(AffineCarrier, MorphBetweenTwoFramesAndLevels) {
    const Waveform a = testing::saw_wave(16), b = testing::pulse_wave(16, 0.5);
    // Level 0 keeps all 16 harmonics of both waves, and level 1 only the first four.
    const Source s({a, b}, {16, 4});
    const double position = 0.25, frequency = 1000.0;  // inside the crossfade of levels 0 and 1
    const double d = frequency / 48000.0;
    PhaseMixtureWork work;
    const auto reading = render(s, constant_window(0.3, d, 1.0, position, frequency), settings(), work);
    ASSERT_TRUE(reading.has_value());
    // Two frames at each of two levels make four components.
    EXPECT_EQ(work.affine_component_attempts, 4u);
    const LevelBand& band = s.plan.bands[0];
    // The share of level 1, rising from 0 at the lower edge of the band to 1 at its upper edge.
    const long double j = (frequency - band.lower) / band.width;
    // Cuts by harmonic number as the fixture does, but separately, so the expected value does not
    // lean on the template under test.
    auto cut = [](const Waveform& w, std::uint32_t n) {
        Waveform out;
        for (const auto& p : w) {
            if (p.n <= n) out.push_back(p);
        }
        return out;
    };
    for (std::size_t panel : {0u, 13u, 31u}) {
        for (std::size_t k = 0; k < 8; ++k) {
            // Position 0.25 between the frames weighs them 0.75 and 0.25, and each level repeats
            // that mix before j blends the levels. The four weights sum to 1.
            const long double expected =
                (1 - j) * (0.75L * closed_form(a, 1, 0.3, d, panel, k) + 0.25L * closed_form(b, 1, 0.3, d, panel, k)) +
                j * (0.75L * closed_form(cut(a, 4), 1, 0.3, d, panel, k) +
                     0.25L * closed_form(cut(b, 4), 1, 0.3, d, panel, k));
            EXPECT_TRUE(contains(reading->panels[panel].moments[k], expected)) << panel << " " << k;
        }
    }
}

TEST(BernsteinExponential, SeriesAgainstItsEdges) {
    const auto zero = BernsteinExponential::moments({0.0, 0.0}, 1e-12);
    ASSERT_TRUE(zero.has_value());
    EXPECT_EQ(zero->terms, 0u);
    // At θ = 0 the integral is exactly 1/8, so the result must be a point interval and no series
    // term is spent.
    EXPECT_EQ(zero->moments[3].re, (Enclosure{0.125, 0.125}));
    EXPECT_FALSE(BernsteinExponential::moments({0.0, std::numeric_limits<double>::infinity()}, 1e-12).has_value());
    EXPECT_FALSE(BernsteinExponential::moments({0.1, 0.1}, 0.0).has_value());
    // At θ = 500 the terms of the series keep growing until n is near 500, so 128 terms end long
    // before it converges.
    EXPECT_FALSE(BernsteinExponential::moments({500.0, 500.0}, 1e-12).has_value());  // 128 terms do not suffice
    // For k = 7 the term at n = 20 is about 20^20/20!/28, or 1.5 million, while the integral is at
    // most 1/8. Rounding at that size is near 1e-10, far above the 1e-13 asked for.
    EXPECT_FALSE(BernsteinExponential::moments({20.0, 20.0}, 1e-13).has_value());    // cancellation widens past τ
    // The negative angle checks the sign of the imaginary part, and 6.0 is nearly a full turn per
    // panel.
    for (double theta : {0.01, 0.5, -2.0, 6.0}) {
        const auto s = BernsteinExponential::moments({theta, theta}, 1e-12);
        ASSERT_TRUE(s.has_value()) << theta;
        for (std::size_t k = 0; k < 8; ++k) {
            const Complex exact = bernstein_exponential(k, theta);
            EXPECT_TRUE(contains(s->moments[k].re, exact.real()) && contains(s->moments[k].im, exact.imag()))
                << theta << " " << k;
        }
    }
}

// Carrier moments through the prefilter: the sine smoothed by the degree-7 spline over eight
// panels, which scales it by sinc^8 of the panel frequency and delays it by four panels.
TEST(AffineCarrier, PrefilteredMomentsFollowTheSmoothedSine) {
    const Source s({testing::sine_wave()});
    const PrefilterKernel kernel = Prefilter::build_kernel(false);
    // Kept across all four samples, because the prefilter spans eight panels and the first ones of
    // each sample need the last ones of the sample before.
    PrefilterHistory history;
    const long double f = 4000.0L, amplitude = 0.8L, phi0 = 0.1L;
    const long double d = f / 48000.0L;
    const long double x = d / 32.0L;  // cycles per panel
    // At 4000 Hz x = 0.0833/32 = 0.0026 cycles, so the gain is about 0.99991.
    const long double gain = std::pow(std::sin(std::numbers::pi_v<long double> * x) / (std::numbers::pi_v<long double> * x), 8);
    double worst = 0.0;
    for (int sample = 0; sample < 4; ++sample) {
        // Each sample starts where the one before ended, so the panel rows form one unbroken sine.
        const long double start = phi0 + sample * d;
        PhaseMixtureWork work;
        const auto reading = render(s, constant_window(static_cast<double>(start), static_cast<double>(d), 0.8, 0.0, 4000.0),
                                    settings(), work);
        ASSERT_TRUE(reading.has_value());
        for (std::size_t j = 0; j < 32; ++j) {
            PrefilterRow row;
            for (std::size_t k = 0; k < 8; ++k) row[k] = reading->panels[j].midpoints[k];
            const auto y = Prefilter::apply(history, kernel, row);
            ASSERT_TRUE(y.has_value());
            // Skips the check but not the apply above it, which must still push the row. Panel 7
            // is the first with eight rows behind it.
            if (sample == 0 && j < 7) continue;  // the history is still filling
            // The newest row ends at j + 1 panels, and the centre of the eight lies four panels
            // earlier: for j = 7 that is 4x after the start, the middle of panels 0 to 7.
            const long double centre = start + (static_cast<long double>(j) + 1.0L - 4.0L) * x;
            const long double expected = amplitude * gain * std::sin(two_pi * centre);
            worst = std::max(worst, static_cast<double>(std::fabs(*y - expected)));
        }
    }
    std::printf("largest deviation from the smoothed sine: %.3g\n", worst);
    EXPECT_LT(worst, 8 * 5e-13);  // eight rows of moments, each within its reading's radius
}

// Ten thousand samples of the sine, and a hundred of the 64-harmonic saw (about a millisecond each).
TEST(AffineCarrier, RendersWithoutAllocating) {
    // Templates and plans allocate, so they are built before any counting begins.
    const Source sine({testing::sine_wave()});
    const Source saw({testing::saw_wave(64)});
    const IntegrationSettings st = settings();
    for (auto [source, samples] : {std::pair{&sine, 10000}, std::pair{&saw, 100}}) {
        PhaseWindow w = constant_window(0.1, 440.0 / 48000.0, 0.5, 0.0, 440.0);
        PhaseMixtureWork work;
        int read = 0;
        // Created after the window and work record, so the count covers only the loop. The count
        // is read right after the loop, before the second check.
        const velmora::testing::AllocationCounter counter;
        for (int n = 0; n < samples; ++n) {
            // Moving every row by one increment keeps the window linear without rebuilding it. The
            // phase is not wrapped and reaches about 92 cycles after 10000 samples.
            for (auto& row : w.rows) row[0] += w.increment;
            read += mixture_integrator::render_source(st, w, source->plan, work).has_value();
        }
        EXPECT_EQ(counter.allocations(), 0u);
        // Every render must succeed; otherwise an early failure could pass as a run without
        // allocations.
        EXPECT_EQ(read, samples);
    }
}

}  // namespace
}  // namespace velmora::synth::phase_reconstruction
