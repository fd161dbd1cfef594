#include <array>
#include <cmath>
#include <complex>
#include <cstdio>
#include <limits>
#include <numbers>
#include <vector>

#include <gtest/gtest.h>

#include "velmora/filter/ladder.hpp"

namespace velmora::filter {
namespace {

constexpr float rate = 48000.0f;
constexpr double pi = std::numbers::pi;
constexpr double inf = std::numeric_limits<double>::infinity();
constexpr std::uint64_t top = std::numeric_limits<std::uint64_t>::max();

struct Controls {
    double cutoff = 1000.0, resonance = 0.0, drive = 0.0, saturation = 0.0, compensation = 0.0;
};

LadderFilter made(const Controls& c, bool wide) {
    LadderFilter f = LadderFilter::create(rate);
    if (wide) {
        f.update_controls_f64(c.cutoff, c.resonance, c.drive, c.saturation, c.compensation);
    } else {
        f.update_controls(static_cast<float>(c.cutoff), static_cast<float>(c.resonance), static_cast<float>(c.drive),
                          static_cast<float>(c.saturation), static_cast<float>(c.compensation));
    }
    return f;
}

LadderTaps64 step(LadderFilter& f, double x, bool wide) {
    if (wide) return f.process_f64(x);
    const LadderTaps32 t = f.process(static_cast<float>(x));
    LadderTaps64 out{};
    for (std::size_t i = 0; i < 10; ++i) out[i] = t[i];
    return out;
}

// Steady-state response of every tap at ω (radians per sample): the linear ladder is driven
// by a cosine and by a sine; after the transient y_cos + j·y_sin = H·e^(jωn) on every sample,
// and the mean over a window averages the input's rounding away.
std::array<std::complex<double>, 10> measured(const Controls& c, bool wide, double omega) {
    constexpr int settle = 10000, window = 8192;
    LadderFilter fc = made(c, wide), fs = fc;
    std::array<std::complex<double>, 10> sum{};
    for (int n = 0; n < settle + window; ++n) {
        const double phase = omega * n;
        const LadderTaps64 yc = step(fc, std::cos(phase), wide), ys = step(fs, std::sin(phase), wide);
        if (n < settle) continue;
        const std::complex<double> turn = std::polar(1.0, -phase);
        for (std::size_t i = 0; i < 10; ++i) sum[i] += std::complex<double>(yc[i], ys[i]) * turn;
    }
    for (auto& v : sum) v /= static_cast<double>(window);
    return sum;
}

// The four-pole trapezoidal ladder in closed form: each stage 1/(1 + s) with s = j·tan(ω/2)/g
// and u = x / (1 + k·H1^4).
std::array<std::complex<double>, 10> analytic(const Controls& c, double omega) {
    const double g = std::tan(pi * c.cutoff / rate);
    const std::complex<double> h1 = 1.0 / (1.0 + std::complex<double>(0.0, std::tan(omega / 2.0) / g));
    const double k = 4.0 * c.resonance;
    const std::complex<double> u = 1.0 / (1.0 + k * std::pow(h1, 4));
    const std::complex<double> y1 = h1 * u, y2 = h1 * y1, y3 = h1 * y2, y4 = h1 * y3;
    return {y1, y2, y3, y4, u - y1, u - 2.0 * y1 + y2, u - 3.0 * y1 + 3.0 * y2 - y3,
            u - 4.0 * y1 + 6.0 * y2 - 4.0 * y3 + y4, 2.0 * (y1 - y2), 4.0 * (y2 - 2.0 * y3 + y4)};
}

double db(std::complex<double> v) { return 20.0 * std::log10(std::abs(v)); }

std::vector<double> probe_frequencies() {
    std::vector<double> hz;
    for (int i = 0; i < 20; ++i) hz.push_back(20.0 * std::pow(0.45 * rate / 20.0, i / 19.0));
    return hz;
}

TEST(LadderFilter, CreateSanitisesTheRateAndStartsAtDefaults) {
    struct Case {
        float rate;
        double expected;
    };
    for (const Case c : {Case{std::numeric_limits<float>::quiet_NaN(), 48000.0}, Case{1000.0f, 8000.0},
                         Case{2e6f, 1536000.0}, Case{44100.0f, 44100.0}}) {
        const LadderFilter f = LadderFilter::create(c.rate);
        EXPECT_EQ(f.sample_rate, c.expected);
        EXPECT_EQ(f.cached[0], 1200.0);
        EXPECT_EQ(f.g, std::tan(pi * 1200.0 / c.expected));
    }
    const LadderFilter f = LadderFilter::create(rate);
    EXPECT_EQ(f.k, 0.800000011920929);
    EXPECT_EQ(f.input_factor, 1.0);
    EXPECT_EQ(f.cache_tag, 0);
}

TEST(LadderFilter, LinearStagesMatchTheAnalyticLadder) {
    double worst = 0.0;
    for (const bool wide : {true, false}) {
        for (const double resonance : {0.0, 0.25, 0.5, 0.75}) {
            const Controls c{1000.0, resonance};
            for (const double hz : probe_frequencies()) {
                const double omega = 2.0 * pi * hz / rate;
                const auto got = measured(c, wide, omega);
                const auto want = analytic(c, omega);
                for (std::size_t t = 0; t < 10; ++t) {
                    // Below −90 dB the binary32 input's rounding is all there is to measure.
                    if (!wide && db(want[t]) < -90.0) continue;
                    const double error = std::abs(db(got[t]) - db(want[t]));
                    worst = std::max(worst, error);
                    EXPECT_LT(error, 0.05) << "tap " << t << " at " << hz << " Hz, resonance " << resonance
                                           << (wide ? " binary64" : " binary32");
                }
            }
        }
    }
    std::printf("largest magnitude error of the linear ladder: %.2e dB\n", worst);
}

// Rising zero crossings of tap y4 and the peak of each second after an impulse.
struct Ringing {
    double hz;
    std::vector<double> peaks;
};

Ringing ring(double resonance, int seconds) {
    LadderFilter f = made({1000.0, resonance}, true);
    Ringing r{0.0, std::vector<double>(static_cast<std::size_t>(seconds), 0.0)};
    double previous = 0.0, first = -1.0, last = -1.0;
    int crossings = 0;
    const int frames = seconds * static_cast<int>(rate);
    for (int n = 0; n < frames; ++n) {
        const double v = f.process_f64(n == 0 ? 1.0 : 0.0)[3];
        auto& peak = r.peaks[static_cast<std::size_t>(n / static_cast<int>(rate))];
        peak = std::max(peak, std::abs(v));
        if (n > 100 && previous < 0.0 && v >= 0.0) {
            const double at = n - 1 + previous / (previous - v);
            if (first < 0.0) first = at;
            last = at;
            ++crossings;
        }
        previous = v;
    }
    if (crossings > 1) r.hz = (crossings - 1) / (last - first) * rate;
    return r;
}

TEST(LadderFilter, FeedbackFourOscillatesAtTheCutoffAndTwoDecays) {
    const Ringing edge = ring(1.0, 10);
    std::printf("k = 4: %.3f Hz, peaks first %.6e last %.6e\n", edge.hz, edge.peaks[1], edge.peaks[9]);
    EXPECT_NEAR(edge.hz, 1000.0, 10.0);
    EXPECT_NEAR(edge.peaks[9] / edge.peaks[1], 1.0, 1e-3);
    const Ringing damped = ring(0.5, 1);
    LadderFilter f = made({1000.0, 0.5}, true);
    double early = 0.0, late = 0.0;
    int sign_changes = 0;
    double previous = 0.0;
    for (int n = 0; n < 4800; ++n) {
        const double v = f.process_f64(n == 0 ? 1.0 : 0.0)[3];
        if (n < 480) early = std::max(early, std::abs(v));
        if (n >= 4320) late = std::max(late, std::abs(v));
        if (n > 0 && (previous < 0.0) != (v < 0.0)) ++sign_changes;
        previous = v;
    }
    std::printf("k = 2: early peak %.3e, peak after 90 ms %.3e, %d sign changes\n", early, late, sign_changes);
    EXPECT_GE(sign_changes, 4);
    EXPECT_LT(late, 1e-6 * early);
    EXPECT_GT(damped.hz, 0.0);
}

TEST(LadderFilter, CompensationRestoresThePassband) {
    struct Case {
        double resonance, compensation, drive, factor;
    };
    for (const Case c : {Case{1.0, 1.0, 0.0, 5.0}, Case{0.5, 1.0, 0.0, 3.0}, Case{1.0, 0.0, 0.0, 1.0},
                         Case{0.5, 0.5, 0.0, 2.0}, Case{0.0, 1.0, 20.0, 10.0}}) {
        for (const bool wide : {true, false}) {
            const LadderFilter f = made({1000.0, c.resonance, c.drive, 0.0, c.compensation}, wide);
            EXPECT_NEAR(f.input_factor, c.factor, 1e-6 * c.factor) << c.resonance << " " << c.compensation;
        }
    }
    // k = 2 with full compensation: a unit step settles at 1 on the 24 dB tap.
    LadderFilter f = made({1000.0, 0.5, 0.0, 0.0, 1.0}, true);
    double v = 0.0;
    for (int n = 0; n < 4800; ++n) v = f.process_f64(1.0)[3];
    EXPECT_NEAR(v, 1.0, 1e-9);
}

TEST(LadderFilter, TapsReachTheirSlopes) {
    // Slope per octave measured over the octave centred `octaves` above (lowpass) or below
    // (highpass) a 200 Hz cutoff.
    const Controls c{200.0};
    const auto slope = [&](std::size_t tap, double octaves, bool high) {
        const double centre = high ? 200.0 / std::pow(2.0, octaves) : 200.0 * std::pow(2.0, octaves);
        const auto a = measured(c, true, 2.0 * pi * centre / std::sqrt(2.0) / rate)[tap];
        const auto b = measured(c, true, 2.0 * pi * centre * std::sqrt(2.0) / rate)[tap];
        return high ? db(b) - db(a) : db(a) - db(b);
    };
    for (std::size_t t = 0; t < 4; ++t) {
        const double nominal = 6.0 * static_cast<double>(t + 1);
        for (const bool high : {false, true}) {
            const std::size_t tap = t + (high ? 4 : 0);
            const double s1 = slope(tap, 1.0, high), s2 = slope(tap, 2.0, high), s3 = slope(tap, 3.0, high);
            std::printf("%s %2.0f dB tap: %.2f, %.2f, %.2f dB/oct at 1, 2, 3 octaves\n", high ? "highpass" : "lowpass",
                        nominal, s1, s2, s3);
            EXPECT_NEAR(s3, nominal, 0.5) << tap;
            EXPECT_LT(s1, s2);
            EXPECT_LT(s2, s3 + 0.01);
        }
    }
}

TEST(LadderFilter, SlopeTapPicksAndBlendsNeighbours) {
    const LadderTaps64 taps{1, 2, 4, 8, -1, -2, -4, -8, 0, 0};
    struct Case {
        double slope, low, high;
    };
    for (const Case c : {Case{6, 1, -1}, Case{12, 2, -2}, Case{18, 4, -4}, Case{24, 8, -8}, Case{15, 3, -3},
                         Case{21, 6, -6}, Case{3, 1, -1}, Case{30, 8, -8}, Case{std::nan(""), 8, -8}}) {
        EXPECT_DOUBLE_EQ(slope_tap(taps, LadderResponse::Lowpass, c.slope), c.low) << c.slope;
        EXPECT_DOUBLE_EQ(slope_tap(taps, LadderResponse::Highpass, c.slope), c.high) << c.slope;
        LadderTaps32 t32{};
        for (std::size_t i = 0; i < 10; ++i) t32[i] = static_cast<float>(taps[i]);
        EXPECT_FLOAT_EQ(slope_tap(t32, LadderResponse::Lowpass, static_cast<float>(c.slope)), static_cast<float>(c.low)) << c.slope;
    }
}

TEST(LadderFilter, InputIsSanitisedBeforeTheDrive) {
    struct Case {
        double input, same_as;
    };
    for (const bool wide : {true, false}) {
        for (const Case c : {Case{inf, 0.0}, Case{-inf, 0.0}, Case{std::nan(""), 0.0}, Case{5e6, 1e6}, Case{-5e6, -1e6}}) {
            LadderFilter a = made({1000.0, 0.3, 6.0, 1.0}, wide), b = a;
            for (int n = 0; n < 8; ++n) EXPECT_EQ(step(a, c.input, wide), step(b, c.same_as, wide)) << c.input;
        }
    }
}

TEST(LadderFilter, CountersCountAndSaturate) {
    for (const bool wide : {true, false}) {
        // A huge driven input pushes every linear stage past the bound.
        LadderFilter f = made({20000.0, 0.0, 36.0, 0.0}, wide);
        step(f, 1e6, wide);
        EXPECT_EQ(f.sanitised_values, 4u);
        for (double s : f.s) EXPECT_LE(std::abs(s), 1e6);
        f.sanitised_values = top - 1;
        step(f, 1e6, wide);
        EXPECT_EQ(f.sanitised_values, top);

        // A non-finite state misses the tolerance and is cleared.
        LadderFilter g = made({1000.0, 0.5, 0.0, 1.0}, wide);
        g.s[1] = std::nan("");
        g.missed_tolerance = top;
        const LadderTaps64 taps = step(g, 0.5, wide);
        EXPECT_EQ(g.missed_tolerance, top);
        EXPECT_EQ(g.iterations, 16);
        for (double v : taps) EXPECT_TRUE(std::isfinite(v));
        for (double v : g.s) EXPECT_TRUE(std::isfinite(v));
        for (double v : g.y) EXPECT_TRUE(std::isfinite(v));
    }
}

TEST(LadderFilter, AlternatingPrecisionsRecomputeEveryTime) {
    LadderFilter f = LadderFilter::create(rate);
    f.update_controls(2000.0f, 0.5f, 6.0f, 1.0f, 0.5f);
    const double g = f.g, factor = f.input_factor;
    const auto poison = [&] { f.g = f.input_factor = -1.0; };
    poison();
    f.update_controls(2000.0f, 0.5f, 6.0f, 1.0f, 0.5f);
    EXPECT_EQ(f.g, -1.0);  // same precision, same values: nothing computed
    EXPECT_EQ(f.input_factor, -1.0);
    for (int i = 0; i < 3; ++i) {
        poison();
        f.update_controls_f64(2000.0, 0.5, 6.0, 1.0, 0.5);
        EXPECT_EQ(f.g, g);
        EXPECT_EQ(f.input_factor, factor);
        EXPECT_EQ(f.cache_tag, 1);
        poison();
        f.update_controls(2000.0f, 0.5f, 6.0f, 1.0f, 0.5f);
        EXPECT_EQ(f.g, g);
        EXPECT_EQ(f.input_factor, factor);
        EXPECT_EQ(f.cache_tag, 0);
    }
    poison();
    f.update_controls(2000.0f, 0.5f, 6.0f, 0.25f, 0.5f);
    EXPECT_EQ(f.g, -1.0);  // saturation feeds no coefficient
    f.update_controls(2000.0f, 0.6f, 6.0f, 0.25f, 0.5f);
    EXPECT_EQ(f.g, -1.0);
    EXPECT_NE(f.input_factor, -1.0);
    EXPECT_EQ(f.k, 4.0 * static_cast<double>(0.6f));
}

TEST(LadderFilter, ControlsAreSanitised) {
    LadderFilter f = LadderFilter::create(rate);
    const double nan = std::nan("");
    f.update_controls_f64(nan, nan, nan, nan, nan);
    EXPECT_EQ(f.cached, (std::array<double, 5>{1200.0, 0.2, 0.0, 1.0, 0.0}));
    f.update_controls_f64(1e9, 9.0, 99.0, -1.0, 7.0);
    EXPECT_EQ(f.cached, (std::array<double, 5>{0.45 * 48000.0, 1.25, 36.0, 0.0, 1.0}));
    f.update_controls(1.0f, -1.0f, -99.0f, 3.0f, -1.0f);
    EXPECT_EQ(f.cached, (std::array<double, 5>{20.0, 0.0, -24.0, 1.0, 0.0}));
}

// A 100 Hz saw at k = 3.5 through tanh stages: no solve takes more than 16 steps, every miss
// of the tolerance is counted, and the two solvers agree.
TEST(LadderFilter, NewtonStaysBoundedUnderDrive) {
    for (const double drive : {0.0, 18.0, 36.0}) {
        LadderFilter plain = made({1000.0, 0.875, drive, 1.0}, false), precise = made({1000.0, 0.875, drive, 1.0}, true);
        std::uint64_t expected_plain = 0, expected_precise = 0, steps_plain = 0, steps_precise = 0;
        int most = 0;
        double apart = 0.0;
        for (int n = 0; n < 24000; ++n) {
            const double x = 2.0 * std::fmod(n * 100.0 / rate, 1.0) - 1.0;
            double biggest = 0.0;
            for (double s : plain.s) biggest = std::max(biggest, std::abs(s));
            const LadderTaps64 a = step(plain, x, false);
            const LadderTaps64 b = step(precise, x, true);
            if (!(plain.residual <= (1.0 + biggest) * 1e-10)) ++expected_plain;
            if (!(precise.residual <= 1.4210854715202004e-14)) ++expected_precise;
            ASSERT_LE(plain.iterations, 16);
            ASSERT_LE(precise.iterations, 16);
            steps_plain += plain.iterations;
            steps_precise += precise.iterations;
            most = std::max({most, int{plain.iterations}, int{precise.iterations}});
            for (std::size_t t = 0; t < 10; ++t) {
                ASSERT_TRUE(std::isfinite(a[t]) && std::isfinite(b[t]));
                apart = std::max(apart, std::abs(a[t] - b[t]) / (1.0 + std::abs(b[t])));
            }
        }
        std::printf("drive %2.0f dB: mean steps %.2f plain, %.2f precise, most %d; missed %llu plain, %llu precise; "
                    "largest difference %.2e\n",
                    drive, static_cast<double>(steps_plain) / 24000.0, static_cast<double>(steps_precise) / 24000.0, most,
                    static_cast<unsigned long long>(plain.missed_tolerance),
                    static_cast<unsigned long long>(precise.missed_tolerance), apart);
        EXPECT_EQ(plain.missed_tolerance, expected_plain);
        EXPECT_EQ(precise.missed_tolerance, expected_precise);
        EXPECT_LT(apart, 1e-6);  // binary32 taps against binary64
    }
}

// A barely saturating ladder takes the Newton path and must land on the closed form.
TEST(LadderFilter, NewtonAgreesWithTheClosedFormNearLinear) {
    for (const bool wide : {true, false}) {
        LadderFilter linear = made({800.0, 0.6, 0.0, 0.0}, true), newton = made({800.0, 0.6, 0.0, 1e-9}, true);
        for (int n = 0; n < 2000; ++n) {
            const double x = 0.5 * std::sin(n * 0.05) + (n % 300 == 0 ? 0.5 : 0.0);
            const LadderTaps64 a = step(linear, x, wide), b = step(newton, x, wide);
            EXPECT_EQ(linear.iterations, 0);
            for (std::size_t t = 0; t < 10; ++t) ASSERT_NEAR(a[t], b[t], 1e-7) << n;
        }
    }
}

TEST(LadderFilter, ResetClearsStagesAndDiagnosticsOnly) {
    LadderFilter f = made({1500.0, 0.7, 12.0, 1.0}, true);
    for (int n = 0; n < 100; ++n) f.process_f64(0.8);
    f.missed_tolerance = 3;
    const LadderFilter before = f;
    f.reset();
    EXPECT_EQ(f.s, (std::array<double, 4>{}));
    EXPECT_EQ(f.y, (std::array<double, 4>{}));
    EXPECT_EQ(f.missed_tolerance, 0u);
    EXPECT_EQ(f.sanitised_values, 0u);
    EXPECT_EQ(f.iterations, 0);
    EXPECT_EQ(f.residual, 0.0);
    EXPECT_EQ(f.g, before.g);
    EXPECT_EQ(f.k, before.k);
    EXPECT_EQ(f.cached, before.cached);
}

}  // namespace
}  // namespace velmora::filter
