/*
 * Checks an envelope-driven stereo filter by running it sample by sample and comparing its output
 * and public state with values worked out independently. The tests start from one default
 * parameter vector, override entries by index, build a filter with create and feed it through
 * process. The mapping from level to cutoff is read once the detector has settled, while the
 * frequency response comes from an impulse too small to move the envelope. Later tests cover the
 * dry path, the protected bass, idling, and parameter updates and reset without allocation.
 */
#include "velmora/fx/modulation/envelope_filter.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <numbers>
#include <vector>

#include "fx_probe.hpp"

namespace velmora::fx {
namespace {

// Positions in the parameter vector. The order must match the list in defaults(), since a mismatch
// would silently override the wrong setting.
enum Value : std::size_t {
    base_cutoff, span, resonance, dry_wet, morph, sweep_direction, protection_hz, wet_trim, sensitivity, attack,
    release, shape, link, low_cut, high_cut, blend, rms_ms, listen_value
};

EnvelopeFilter::Values defaults() {
    return {115, 3.75, 1.9, 0.84, -0.3, 0, 145, -1, -24, 3.2, 160, 0.6, 1, 45, 3600, 0.26, 16, 0};
}

// A detector that sees the input itself: no sidechain filters, peak only, fast attack.
EnvelopeFilter::Values direct() {
    EnvelopeFilter::Values v = defaults();
    v[low_cut] = 0.0;
    v[high_cut] = 0.0;
    v[blend] = 0.0;
    v[attack] = 0.5;
    return v;
}

// The settled cutoff for a constant input level.
double settled_cutoff(const EnvelopeFilter::Values& v, float rate, float level) {
    // A fresh filter per call keeps one level's envelope out of the next result. 20000 frames are
    // about 0.42 s at 48 kHz, long against the 0.5 ms attack set by direct().
    EnvelopeFilter e = EnvelopeFilter::create(rate, v);
    for (int n = 0; n < 20000; ++n) e.process(level, level);
    return e.cutoffs[0];
}

TEST(EnvelopeFilter, CutoffMapping) {
    const float fs = 48000.0f;
    // This is -24 dB as an amplitude, about 0.063. It must follow the sensitivity in defaults(),
    // or the rows expecting the geometric middle no longer hold.
    const auto at_sensitivity = static_cast<float>(std::pow(10.0, -24.0 / 20.0));
    struct Case {
        const char* what;
        double span, direction, shape;
        float level;
        double expected;
    };
    // The span counts octaves above the base: 115 × 2^3.75 is about 1547 Hz, and the geometric
    // middle, 115 × 2^1.875, about 422 Hz.
    const double top = 115.0 * std::exp2(3.75);
    const Case cases[] = {
        {"envelope at the sensitivity: the geometric middle", 3.75, 0, 0.6, at_sensitivity, std::sqrt(115.0 * top)},
        {"the same with a linear response", 3.75, 0, 0.0, at_sensitivity, std::sqrt(115.0 * top)},
        {"silence opens nothing", 3.75, 0, 0.6, 0.0f, 115.0},
        {"span 0 holds the base cutoff", 0.0, 0, 0.6, 0.9f, 115.0},
        {"direction down: silence at the top", 3.75, 1, 0.6, 0.0f, top},
        {"direction down: the middle stays", 3.75, 1, 0.6, at_sensitivity, std::sqrt(115.0 * top)},
    };
    for (const Case& c : cases) {
        EnvelopeFilter::Values v = direct();
        v[span] = c.span;
        v[sweep_direction] = c.direction;
        v[shape] = c.shape;
        // Comparing the quotient with 1 makes the tolerance relative, equally strict at 115 Hz and
        // at 1547 Hz.
        EXPECT_NEAR(settled_cutoff(v, fs, c.level) / c.expected, 1.0, 1e-4) << c.what;
    }
    // Direction down mirrors the upward sweep: a loud input goes as far below the top as it
    // goes above the base upward.
    EnvelopeFilter::Values up = direct(), down = direct();
    down[sweep_direction] = 1.0;
    // 0.3 is about -10.5 dB, above the sensitivity, so the upward cutoff lies past the middle and
    // the downward one below it. Mirroring means u × d = 115 × top.
    const double u = settled_cutoff(up, fs, 0.3f), d = settled_cutoff(down, fs, 0.3f);
    EXPECT_NEAR(u / 115.0, top / d, 1e-3 * u / 115.0);
    // At 8000 Hz the top is 0.45 × fs.
    EnvelopeFilter::Values wide = direct();
    // 1800 × 2^5 would be 57600 Hz, so the limit has to come from the sample rate.
    wide[span] = 5.0;
    wide[base_cutoff] = 1800.0;
    EXPECT_EQ(EnvelopeFilter::create(8000.0f, wide).max_cutoff, 3600.0);
}

// The state-variable prototypes, prewarped: low 1/(s² + s/Q + 1), band (s/Q)/(…), high s²/(…).
double analytic_db(double hz, double fc, double q, double m, double fs) {
    // At hz = fc the quotient is 1 and s = j, which makes the band term exactly 1, or 0 dB, for
    // any q. Both frequencies must stay below fs / 2, where the tangent diverges.
    const std::complex<double> s(0.0, std::tan(std::numbers::pi * hz / fs) / std::tan(std::numbers::pi * fc / fs));
    const std::complex<double> den = s * s + s / q + 1.0;
    const std::complex<double> band = s / q / den, other = (m < 0.0 ? 1.0 : s * s) / den;
    // The size of m is the weight of the outer response: m = -0.3 gives 0.7 band plus 0.3 low, and
    // m = 0 the band alone.
    return probe::db(std::abs(band + (other - band) * std::fabs(m)));
}

// With the envelope held (a tiny probe and a fixed sweep position from the direction value),
// the wet path is the swept filter itself.
TEST(EnvelopeFilter, SweptResponseMatchesTheAnalyticStateVariableFilter) {
    const float fs = 48000.0f;
    for (const double position : {0.0, 0.5, 1.0})
        for (const double m : {-1.0, 0.0, 1.0, -0.3}) {
            EnvelopeFilter::Values v = direct();
            v[dry_wet] = 1.0;
            v[protection_hz] = 0.0;
            v[wet_trim] = 0.0;
            v[morph] = m;
            v[sweep_direction] = position;
            EnvelopeFilter e = EnvelopeFilter::create(fs, v);
            // With almost no envelope, the direction value alone places the sweep: 0.5 lands on
            // the geometric middle, about 422 Hz.
            const double fc = 115.0 * std::pow(std::exp2(3.75), position);
            constexpr std::size_t length = 1 << 16;
            // At -240 dB the impulse leaves the cutoff where it is; dividing the output by the
            // same number restores a unit impulse response.
            constexpr double probe_level = 1e-12;
            std::vector<double> ir(length);
            for (std::size_t n = 0; n < length; ++n)
                ir[n] = e.process(n == 0 ? static_cast<float>(probe_level) : 0.0f, 0.0f).first / probe_level;
            EXPECT_NEAR(e.cutoffs[0], fc, 1e-6 * fc);
            const probe::Response r{probe::spectrum(ir, length), fs, length};
            double worst = 0.0;
            for (int i = 0; i <= 200; ++i) {
                const double hz = 20.0 * std::pow(0.45 * fs / 20.0, i / 200.0);
                const std::size_t bin = r.bin_of(hz);
                // The reference is evaluated at the bin's own frequency rather than at hz, so
                // rounding to a bin does not count as filter error.
                const double expected = analytic_db(r.frequency(bin), fc, 1.9, m, fs);
                // Deep in the stopband a tiny absolute error becomes many decibels, so those
                // points are left out.
                if (expected < -60.0) continue;
                worst = std::max(worst, std::fabs(r.magnitude_db(bin) - expected));
            }
            EXPECT_LT(worst, 0.05) << "position " << position << " morph " << m;
        }
}

TEST(EnvelopeFilter, DryWetZeroIsTheInputAndProtectionKeepsTheBassDry) {
    EnvelopeFilter::Values v = defaults();
    v[dry_wet] = 0.0;
    EnvelopeFilter dry = EnvelopeFilter::create(48000.0f, v);
    for (const double s : probe::noise(4800, 3, 0.8)) {
        const auto x = static_cast<float>(s);
        // Opposite signs on the two channels would expose a swap or a mix between them, and exact
        // equality rules out even rounding on the dry path.
        const auto [l, r] = dry.process(x, -x);
        ASSERT_EQ(l, x);
        ASSERT_EQ(r, -x);
    }
    // A 40 Hz tone under 145 Hz protection passes nearly unchanged at full wet.
    v = defaults();
    v[dry_wet] = 1.0;
    v[morph] = 1.0;  // the high-pass would remove it
    EnvelopeFilter e = EnvelopeFilter::create(48000.0f, v);
    const auto tone = probe::sine(40.0, 48000.0, 48000, 0.5);
    double peak = 0.0;
    for (std::size_t n = 0; n < tone.size(); ++n) {
        const float y = e.process(static_cast<float>(tone[n]), static_cast<float>(tone[n])).first;
        // The first half second is skipped so that start-up transients do not set the peak.
        if (n > 24000) peak = std::max(peak, std::fabs(static_cast<double>(y)));
    }
    EXPECT_NEAR(probe::db(peak / 0.5), 0.0, 1.0);
}

// The idle procedure reads the current values: the swept filters may ring while dry/wet is 0;
// after a burst and silence every state reaches exact zeros.
TEST(EnvelopeFilter, IdleResetAndAllocations) {
    EnvelopeFilter e = EnvelopeFilter::create(48000.0f, defaults());
    const auto burst = probe::noise(4800, 9, 0.9);
    for (const double s : burst) e.process(static_cast<float>(s), static_cast<float>(s));
    // The arguments repeat the dry/wet and protection values the filter was created with, because
    // idleness depends on what can still reach the output.
    EXPECT_FALSE(e.is_idle(0.84, 0.0, 145.0));
    const auto frames = probe::runs_until_idle([&] { e.process(0.0f, 0.0f); }, [&] { return e.is_idle(0.84, 0.0, 145.0); },
                                               10 * 48000);
    ASSERT_TRUE(frames.has_value());
    GTEST_LOG_(INFO) << "idle after " << *frames << " frames of silence";

    EnvelopeFilter::Values v = defaults();
    v[dry_wet] = 0.0;
    EnvelopeFilter quiet = EnvelopeFilter::create(48000.0f, v);
    for (const double s : burst) quiet.process(static_cast<float>(s), static_cast<float>(s));
    EXPECT_NE(quiet.swept_left.ic1, 0.0);
    EXPECT_TRUE(quiet.is_idle(0.0, 0.0, 145.0)) << "nothing of the swept filters reaches the output";

    // Built ahead of the counted lambda, so that its own storage does not enter the allocation
    // count.
    EnvelopeFilter::Values next = defaults();
    next[base_cutoff] = 300.0;
    next[low_cut] = 200.0;
    next[listen_value] = 1.0;
    const auto count = probe::allocations_during([&] {
        for (const double s : burst) e.process(static_cast<float>(s), static_cast<float>(-s));
        e.update_parameters(next);
        for (const double s : burst) e.process(static_cast<float>(s), static_cast<float>(-s));
        e.reset();
    });
    EXPECT_EQ(count, 0u);
    // Reset clears signal state but keeps the updated parameters: the new base cutoff survives and
    // listen jumps to its target, while the integrator and the current cutoff return to zero.
    EXPECT_EQ(e.min_cutoff, 300.0);
    EXPECT_EQ(e.listen.current, 1.0);
    EXPECT_EQ(e.swept_left.ic1, 0.0);
    EXPECT_EQ(e.cutoffs[0], 0.0f);
    // 17 values are one short of the 18 in the enum, and create must abort rather than read past
    // the end.
    EXPECT_DEATH(EnvelopeFilter::create(48000.0f, std::vector<double>(17, 0.0)), "envelope filter descriptor shape");
}

}  // namespace
}  // namespace velmora::fx
