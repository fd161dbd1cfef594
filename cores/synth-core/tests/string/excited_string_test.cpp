/*
 * Tests a plucked-string generator by ear-like measurements and by its internal figures. The usual
 * path is to construct an ExcitedString, set decay or damping, call excite, and then render
 * samples that are measured for pitch, decay or level. Settings come before excite, so that the
 * new note is worked out from them. Other tests read the loop's feedback, delay, noise state and
 * energy directly, and compare them with formulas written out here.
 */
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <numbers>
#include <vector>

#include <gtest/gtest.h>

#include "velmora/fft/prepared_fft.hpp"
#include "velmora/synth/generation/excited_string.hpp"

namespace velmora::synth {
namespace {

// Each call moves the string on, so a second call continues the same note where the first ended.
std::vector<float> render(ExcitedString& string, std::size_t frames) {
    std::vector<float> out(frames);
    for (float& s : out) s = string.render_sample();
    return out;
}

// Frequency of the strongest bin within 10 % of `near`, refined by a parabola through the log
// magnitudes of the Hann-windowed spectrum.
double peak_frequency(const std::vector<float>& signal, double rate, double near) {
    const std::size_t n = signal.size();
    std::vector<float> re(n), im(n, 0.0f);
    for (std::size_t i = 0; i < n; ++i) {
        const double window = 0.5 - 0.5 * std::cos(2.0 * std::numbers::pi * static_cast<double>(i) / static_cast<double>(n));
        re[i] = static_cast<float>(signal[i] * window);
    }
    fft::PreparedFft fft(n);
    fft::FftProgress progress;
    fft.process(re, im, progress, std::numeric_limits<std::uint64_t>::max());
    const double bin_hz = rate / static_cast<double>(n);
    const auto lo = static_cast<std::size_t>(near * 0.9 / bin_hz);
    const auto hi = static_cast<std::size_t>(near * 1.1 / bin_hz);
    // The tiny addend keeps the logarithm finite for an empty bin.
    const auto magnitude = [&](std::size_t k) { return std::log(std::hypot(double(re[k]), double(im[k])) + 1e-30); };
    std::size_t best = lo;
    for (std::size_t k = lo; k <= hi; ++k) {
        if (magnitude(k) > magnitude(best)) best = k;
    }
    // The vertex of the parabola lies toward the higher neighbour: heights 1, 3 and 2 give 0.5 *
    // (1 - 2) / (1 - 6 + 2), about 0.17 of a bin upward. The peak bin needs a neighbour on both
    // sides, so `near` must lie well above the first bins.
    const double a = magnitude(best - 1), b = magnitude(best), c = magnitude(best + 1);
    const double shift = 0.5 * (a - c) / (a - 2.0 * b + c);
    return (static_cast<double>(best) + shift) * bin_hz;
}

TEST(ExcitedStringTest, SoundsAtItsPitch) {
    for (float rate : {44100.0f, 48000.0f, 96000.0f}) {
        for (float frequency : {110.0f, 220.0f, 440.0f, 1000.0f}) {
            ExcitedString string(rate, 20.0f, 1234);
            string.excite(frequency, 1.0f, 0.8f, 0.2f);
            const double measured = peak_frequency(render(string, 1u << 17), rate, frequency);
            // The error is in cents, 1200 to the octave. Two cents at 110 Hz are about 0.13 Hz,
            // less than the 0.37 Hz bin at 48 kHz, so the parabola is needed to judge this.
            EXPECT_NEAR(1200.0 * std::log2(measured / frequency), 0.0, 2.0) << frequency << " Hz at " << rate;
        }
    }
}

// The range must lie inside the signal and must not be empty, since the sum is divided by count.
double rms(const std::vector<float>& signal, std::size_t begin, std::size_t count) {
    double sum = 0.0;
    for (std::size_t i = begin; i < begin + count; ++i) sum += double(signal[i]) * signal[i];
    return std::sqrt(sum / static_cast<double>(count));
}

TEST(ExcitedStringTest, DecaysBySixtyDecibelsInTheDecayTime) {
    const float rate = 48000.0f;
    for (float decay : {0.5f, 1.0f, 2.5f}) {
        for (float frequency : {110.0f, 220.0f, 440.0f}) {
            ExcitedString string(rate, 20.0f, 99);
            string.set_decay_time(decay);
            string.excite(frequency, 1.0f, 0.3f, 0.2f);
            const auto out = render(string, static_cast<std::size_t>(rate * decay));
            // Late windows, where the fundamental dominates: the slope extrapolated to 60 dB.
            const auto window = static_cast<std::size_t>(rate * decay * 0.1f);
            const auto early = static_cast<std::size_t>(rate * decay * 0.4f);
            const auto late = static_cast<std::size_t>(rate * decay * 0.85f);
            // The windows start at 0.4 and 0.85 of the decay time, so an ideal string drops 0.45 *
            // 60 = 27 dB between them. For a decay of 1 s that gives 60 * 0.45 / 27 = 1 s. The
            // late window ends at 0.95, inside the rendered signal.
            const double drop_db = 20.0 * std::log10(rms(out, early, window) / rms(out, late, window));
            const double t60 = 60.0 * (static_cast<double>(late - early) / rate) / drop_db;
            EXPECT_NEAR(t60 / decay, 1.0, 0.1) << frequency << " Hz, " << decay << " s";
        }
    }
}

// Lowpass times DC blocker, as the loop applies them, in binary64.
double loop_magnitude(double q, double c, double g) {
    // Here q is the squared sine of half the angular frequency, 0 at DC and 1 at Nyquist. A pole p
    // then has squared distance (1 - p)^2 + 4pq, which gives both denominators. The lowpass passes
    // DC at gain 1, and the blocker has gain 0 there and 1 at Nyquist.
    return (1.0 - c) / std::sqrt((1.0 - c) * (1.0 - c) + 4.0 * c * q) * (1.0 + g) * std::sqrt(q) /
           std::sqrt((1.0 - g) * (1.0 - g) + 4.0 * g * q);
}

TEST(ExcitedStringTest, LoopGainNeverExceedsOne) {
    for (float rate : {8000.0f, 44100.0f, 384000.0f}) {
        for (float frequency : {5.0f, 27.5f, 440.0f, 4000.0f, 48000.0f}) {
            for (float decay : {0.05f, 2.5f, 20.0f}) {
                for (float damping : {0.0f, 0.21f, 0.9f}) {
                    ExcitedString string(rate, 5.0f, 1);
                    string.set_decay_time(decay);
                    string.set_damping(damping);
                    string.excite(frequency, 1.0f, 0.8f, 0.2f);
                    // The frequency is read back because excite limits the request to what the
                    // string can play.
                    const double f = string.frequency();
                    const double w = 2.0 * std::numbers::pi * f / rate;
                    const double fb = string.feedback();
                    ASSERT_TRUE(std::isfinite(fb));
                    // With w = 2 pi f / rate the product under the root is always 0.02 pi, so the
                    // bound is about 1.031 for every pitch. Feedback may pass one by itself,
                    // because the DC blocker takes some gain away at the fundamental.
                    EXPECT_LE(fb, 0.999999 * std::sqrt(1.0 + (rate / f) * 0.01 * w) * (1.0 + 1e-6));
                    const double q0 = std::pow(std::sin(w / 2.0), 2.0);
                    for (int step = 0; step <= 200; ++step) {
                        // Walks 201 points from the fundamental to Nyquist. The product of
                        // feedback and filters must stay at or below one at each, or a partial
                        // there would grow on every pass.
                        const double q = q0 + (1.0 - q0) * step / 200.0;
                        EXPECT_LE(fb * loop_magnitude(q, damping, string.dc_pole()), 1.0 + 1e-5)
                            << f << " Hz at " << rate << ", q " << q;
                    }
                    EXPECT_GE(string.delay(), 2.0f);
                    // The burst test casts the delay to an integer and depends on it being whole.
                    EXPECT_EQ(string.delay(), std::floor(string.delay()));
                }
            }
        }
    }
}

// A separate copy of the 32-bit xorshift generator, used to count how many draws the string made.
// A state of zero would stay zero forever.
std::uint32_t xorshift_steps(std::uint32_t x, std::size_t steps) {
    for (std::size_t i = 0; i < steps; ++i) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
    }
    return x;
}

TEST(ExcitedStringTest, BurstTakesHalfAStepPerSample) {
    bool saw_odd = false, saw_even = false;
    // The period falls from 240 samples to about 210 over this range, so both odd and even delays
    // should occur; the two flags confirm it.
    for (float frequency = 200.0f; frequency < 230.0f; frequency += 1.0f) {
        ExcitedString string(48000.0f, 20.0f, 42);
        string.excite(frequency, 0.5f, 0.8f, 0.2f);
        const auto d = static_cast<std::size_t>(string.delay());
        (d % 2 == 0 ? saw_even : saw_odd) = true;
        // Rounding up matters for odd delays: 217 and 218 samples both take 109 draws.
        EXPECT_EQ(string.noise_state(), xorshift_steps(42, (d + 1) / 2)) << d;
        // The burst has no DC and its energy is kept.
        EXPECT_GT(string.energy(), 0.0f);
        render(string, 4);
        const float before = string.energy();
        // The second burst is far weaker, 0.01 against 0.5, and must not pull down the energy of a
        // string that still rings.
        string.excite(frequency, 0.01f, 0.8f, 0.2f);
        EXPECT_GE(string.energy(), before);
    }
    EXPECT_TRUE(saw_odd);
    EXPECT_TRUE(saw_even);
}

TEST(ExcitedStringTest, SameSeedSameBitsAndResetStartsOver) {
    ExcitedString a(44100.0f, 30.0f, 7), b(44100.0f, 30.0f, 7), c(44100.0f, 30.0f, 8);
    for (ExcitedString* s : {&a, &b, &c}) s->excite(330.0f, 0.8f, 0.6f, 0.3f);
    const auto first = render(a, 5000);
    EXPECT_EQ(first, render(b, 5000));
    EXPECT_NE(first, render(c, 5000));
    // Reset has to restore the seed as well as silence the string, or the next burst would draw
    // different noise.
    a.reset();
    EXPECT_EQ(a.noise_state(), 7u);
    EXPECT_EQ(a.energy(), 0.0f);
    a.excite(330.0f, 0.8f, 0.6f, 0.3f);
    EXPECT_EQ(render(a, 5000), first);
}

TEST(ExcitedStringTest, SanitisesItsInputs) {
    // NaN for the rate and lowest frequency selects the defaults, and seed 0 is replaced because
    // xorshift cannot leave zero.
    ExcitedString string(std::nanf(""), std::nanf(""), 0);
    EXPECT_EQ(string.sample_rate(), 48000.0f);
    EXPECT_EQ(string.lowest_frequency(), 20.0f);
    EXPECT_EQ(string.seed(), ExcitedString::default_seed);
    // The line holds one period of the lowest pitch plus one percent and eight samples: 2400
    // becomes 2424, then 2432.
    EXPECT_EQ(string.line_length(), static_cast<std::size_t>(std::ceil(48000.0f / 20.0f * 1.01f)) + 8);
    EXPECT_EQ(string.frequency(), 220.0f);

    string.excite(std::nanf(""), std::nanf(""), std::nanf(""), std::nanf(""));
    EXPECT_EQ(string.frequency(), 220.0f);
    string.excite(1.0f, 1.0f, 0.8f, 0.0f);
    EXPECT_EQ(string.frequency(), 20.0f);
    string.excite(1e9f, 1.0f, 0.8f, 1.0f);
    // The upper limit is an eighth of the sample rate, 48000 / 8.
    EXPECT_EQ(string.frequency(), 6000.0f);
    EXPECT_GE(string.delay(), 2.0f);
    for (float s : render(string, 20000)) ASSERT_TRUE(std::isfinite(s));

    // Both arguments hit their upper limits, leaving a period of only 384000 / 48000 = 8 samples,
    // the shortest loop tested here.
    ExcitedString tiny(1e9f, 1e9f, 3);
    EXPECT_EQ(tiny.sample_rate(), 384000.0f);
    EXPECT_EQ(tiny.lowest_frequency(), 48000.0f);
    EXPECT_GE(tiny.line_length(), 9u);
    tiny.excite(48000.0f, 1.0f, 1.0f, 0.5f);
    for (float s : render(tiny, 1000)) ASSERT_TRUE(std::isfinite(s));
}

TEST(ExcitedStringTest, EnergyFollowsTheOutput) {
    ExcitedString string(48000.0f, 20.0f, 5);
    string.excite(220.0f, 1.0f, 0.8f, 0.2f);
    const float start = string.energy();
    EXPECT_GT(start, 0.0f);
    const auto out = render(string, 48000);
    // After a second of ringing the smoothed mean square is near the last 20 ms's.
    const double recent = rms(out, 48000 - 960, 960);
    // Energy is a mean square, so its root is compared with the RMS. The wide tolerance allows for
    // smoothing that weighs samples differently from a flat window.
    EXPECT_NEAR(std::sqrt(string.energy()), recent, recent * 0.25);
    EXPECT_LT(string.energy(), start);
}

}  // namespace
}  // namespace velmora::synth
