// The running plate: mix, width, setters, predelay, the idle test, the measured tail and the
// held modulation offsets.
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdio>
#include <limits>
#include <numbers>
#include <optional>
#include <random>
#include <vector>

#include "support/fx_probe.hpp"
#include "velmora/fx/reverb/dattorro_reverb.hpp"

namespace velmora::fx {
namespace {

// The result of create is dereferenced unchecked, so the rate must be one that create accepts.
DattorroReverb plate(float rate = 48000.0f) { return DattorroReverb::compile(*DattorroReverb::create(rate)); }

struct Response {
    std::vector<double> left, right;
};

// Runs the plate from whatever state and settings it has, so callers set the mix, predelay and
// decay first. Both inputs get the same single unit sample, which means that any difference
// between left and right comes from the plate itself.
Response impulse_response(DattorroReverb& r, std::size_t frames) {
    Response ir;
    for (std::size_t i = 0; i < frames; ++i) {
        const float x = i == 0 ? 1.0f : 0.0f;
        const auto [l, rr] = r.process(x, x);
        ir.left.push_back(l);
        ir.right.push_back(rr);
    }
    return ir;
}

// Looks for the first sample that is not exactly zero, with no threshold, and gives no value for a
// response that is silent throughout.
std::optional<std::size_t> first_sound(const std::vector<double>& s) {
    const auto it = std::find_if(s.begin(), s.end(), [](double v) { return v != 0.0; });
    if (it == s.end()) return std::nullopt;
    return static_cast<std::size_t>(it - s.begin());
}

// T30 of a Schroeder curve: twice the time from -5 dB to -35 dB.
double rt60_seconds(const std::vector<double>& ir, double rate) {
    // The energy curve falls over time, so the first index at or below a level marks when the
    // decay reaches it. With -5 dB at sample 4800 and -35 dB at 52800, the result is 2 * 48000 /
    // 48000 = 2 s. A level that is not reached yields the length of the curve, so the response
    // must be long enough to fall by 35 dB.
    const std::vector<double> edc = probe::energy_decay_db(ir);
    const auto at = [&](double level) {
        return static_cast<double>(std::find_if(edc.begin(), edc.end(), [&](double v) { return v <= level; }) - edc.begin());
    };
    return 2.0 * (at(-35.0) - at(-5.0)) / rate;
}

TEST(PlateReverbMix, DryWetEndsAreExact) {
    const std::vector<double> noise = probe::noise(4000, 7, 0.8);
    DattorroReverb dry = plate(), full = plate(), wet_only = plate();
    dry.dry_wet = 0.0f;
    full.dry_wet = 1.0f;
    // The right input is the left one shifted by a sample, so swapped channels would show up. The
    // loop stops one short because of that i + 1.
    for (std::size_t i = 0; i + 1 < noise.size(); ++i) {
        const auto l = static_cast<float>(noise[i]), r = static_cast<float>(noise[i + 1]);
        const auto [dl, dr] = dry.process(l, r);
        // Comparing bits rather than values also tells -0.0 from 0.0, which EXPECT_EQ on floats
        // would let through.
        EXPECT_EQ(std::bit_cast<std::uint32_t>(dl), std::bit_cast<std::uint32_t>(l));
        EXPECT_EQ(std::bit_cast<std::uint32_t>(dr), std::bit_cast<std::uint32_t>(r));
        const auto [fl, fr] = full.process(l, r);
        const auto [wl, wr] = wet_only.process_wet(l, r);
        EXPECT_EQ(fl, wl);
        EXPECT_EQ(fr, wr);
    }
}

TEST(PlateReverbMix, WidthZeroIsMono) {
    DattorroReverb r = plate();
    r.dry_wet = 1.0f;
    r.wet.set_width(0.0);
    const Response ir = impulse_response(r, 20000);
    EXPECT_EQ(ir.left, ir.right);
    // Two silent channels would also be equal, so the response must have some positive output as
    // well.
    EXPECT_GT(*std::max_element(ir.left.begin(), ir.left.end()), 0.0);
}

TEST(PlateReverbSetters, DampingCutoffsAndDecayClamps) {
    DattorroReverb r = plate();
    // Inverts the one-pole relation e = exp(-2 * pi * f / 48000) to get the cutoff in Hz back from
    // the coefficient.
    const auto cutoff = [&](float e) { return -std::log(static_cast<double>(e)) * 48000.0 / (2.0 * std::numbers::pi); };
    // The built plate already runs at the default damping.
    const float built = r.damping_coefficient;
    // Damping d maps to (1 - d) * 9500 + 1500 Hz, so 0.4 gives 0.6 * 9500 + 1500 = 7200 Hz. The
    // ends follow below: 0 gives 11000 Hz, NaN is treated as 0, and 5 is held to 0.999, which
    // gives 1509.5 Hz.
    EXPECT_NEAR(cutoff(r.set_damping(0.4f)), 7200.0, 0.5);
    EXPECT_EQ(r.damping_coefficient, built);
    EXPECT_NEAR(cutoff(r.set_damping(0.0f)), 11000.0, 0.5);
    EXPECT_NEAR(cutoff(r.set_damping(std::numeric_limits<float>::quiet_NaN())), 11000.0, 0.5);
    EXPECT_NEAR(cutoff(r.set_damping(5.0f)), (1.0 - 0.999) * 9500.0 + 1500.0, 0.5);

    const struct { float in, stored; } decays[] = {{1.5f, 0.999f}, {-0.2f, 0.0f}, {0.5f, 0.5f}};
    for (const auto& d : decays) {
        r.set_feedback_decay(d.in);
        EXPECT_EQ(r.feedback_decay, d.stored);
    }
    // Infinity is ignored rather than clamped, so the 0.5 stored by the last row above must
    // survive. Reordering those rows changes the value expected here.
    r.set_feedback_decay(std::numeric_limits<float>::infinity());
    EXPECT_EQ(r.feedback_decay, 0.5f);
}

// The ring holds the whole predelay range, so 200 ms is 9600 samples at 48 kHz, not 3071.
TEST(PlateReverbPredelay, TwoHundredMillisecondsDelayTheFirstReflection) {
    // Taking the difference between two plates cancels the delay that the plate has even without
    // predelay. The 12000 frames leave room for 9600 samples of predelay plus the first
    // reflection.
    DattorroReverb none = plate(), longest = plate();
    none.dry_wet = longest.dry_wet = 1.0f;
    none.predelay_ms = 0.0f;
    longest.predelay_ms = 200.0f;
    const auto a = first_sound(impulse_response(none, 12000).left);
    const auto b = first_sound(impulse_response(longest, 12000).left);
    ASSERT_TRUE(a && b);
    EXPECT_EQ(*b - *a, 9600u);
}

TEST(PlateReverbIdle, SilenceEndsTheTailAndResetClearsIt) {
    const struct { float rate, decay, damping; } cases[] = {
        {48000.0f, 0.8f, 0.4f}, {8000.0f, 0.95f, 0.0f}, {384000.0f, 0.5f, 0.999f}};
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.rate << " Hz, decay " << c.decay);
        DattorroReverb r = plate(c.rate);
        EXPECT_TRUE(r.is_idle());
        r.set_feedback_decay(c.decay);
        r.set_damping(c.damping);
        r.process(1.0f, -0.5f);
        EXPECT_FALSE(r.is_idle());
        // The limit is 600 seconds of frames at each rate, for example 28.8 million at 48 kHz, so
        // a tail that never settles fails the test instead of hanging it.
        const auto frames = probe::runs_until_idle([&] { r.process(0.0f, 0.0f); }, [&] { return r.is_idle(); },
                                                   static_cast<std::uint64_t>(c.rate) * 600);
        ASSERT_TRUE(frames.has_value());
        // Once idle, silence stays exact silence.
        for (int i = 0; i < 1000; ++i) {
            const auto [l, rr] = r.process(0.0f, 0.0f);
            ASSERT_EQ(l, 0.0f);
            ASSERT_EQ(rr, 0.0f);
        }
        std::printf("plate idle after %.2f s at %.0f Hz (decay %.3f, damping %.3f)\n",
                    static_cast<double>(*frames) / c.rate, static_cast<double>(c.rate), static_cast<double>(c.decay),
                    static_cast<double>(c.damping));
        // Sound is put back in first, because the plate is already idle here and the reset would
        // otherwise have nothing to clear.
        r.process(0.3f, 0.3f);
        r.reset();
        EXPECT_TRUE(r.is_idle());
    }
}

TEST(PlateReverbTail, DecayTimeGrowsWithFeedbackAndTheSidesAreDecorrelated) {
    constexpr double rate = 48000.0;
    double previous = 0.0;
    // Each decay gets a new plate, so no tail carries over from the previous one. The values must
    // stay in ascending order, since each decay time is compared with the one before.
    for (const float decay : {0.5f, 0.8f, 0.95f}) {
        DattorroReverb r = plate();
        r.dry_wet = 1.0f;
        r.predelay_ms = 0.0f;
        r.set_feedback_decay(decay);
        const Response ir = impulse_response(r, 12 * 48000);
        const double rt60 = rt60_seconds(ir.left, rate);
        const std::vector<double> edc = probe::energy_decay_db(ir.left);
        std::printf("decay %.2f: RT60 %.3f s; EDC dB at 0.1/0.25/0.5/1/2 s:", static_cast<double>(decay), rt60);
        for (const double t : {0.1, 0.25, 0.5, 1.0, 2.0}) std::printf(" %.1f", edc[static_cast<std::size_t>(t * rate)]);
        std::printf("\n");
        EXPECT_GT(rt60, previous);
        previous = rt60;

        // Normalised cross-correlation of the two sides after 100 ms, over lags of ±1 ms.
        const std::size_t from = 4800, to = ir.left.size() / 4;
        double worst = 0.0;
        for (int lag = -48; lag <= 48; ++lag) {
            double lr = 0.0, ll = 0.0, rr = 0.0;
            for (std::size_t i = from; i < to; ++i) {
                const double a = ir.left[i], b = ir.right[static_cast<std::size_t>(static_cast<long>(i) + lag)];
                lr += a * b;
                ll += a * a;
                rr += b * b;
            }
            // Dividing by both energies makes the result independent of level: 1 means the sides
            // are the same apart from gain. The absolute value makes inverted copies count as
            // correlated too.
            worst = std::max(worst, std::fabs(lr) / std::sqrt(ll * rr));
        }
        std::printf("decay %.2f: largest |cross-correlation| after 100 ms %.3f\n", static_cast<double>(decay), worst);
        EXPECT_LT(worst, 0.3);
    }
}

// The tank's modulation offsets held between frames give the bits of offsets worked out at
// every frame (the holds cleared before each frame), through noise, silence, a reset and a
// change of damping and predelay, at the rates whose tank lengths and increments differ.
TEST(PlateReverbModulation, HeldOffsetsGiveTheBitsOfOffsetsWorkedOutEveryFrame) {
    for (float rate : {8000.0f, 44100.0f, 48000.0f, 96000.0f, 384000.0f}) {
        SCOPED_TRACE(rate);
        DattorroReverb held = plate(rate), every = plate(rate);
        std::mt19937 random(9);
        std::uniform_real_distribution<float> noise(-0.6f, 0.6f);
        std::size_t differ = 0, holding = 0;
        for (int i = 0; i < 120000; ++i) {
            // Every third block of 15000 frames is silent: 30000 to 44999 and 75000 to 89999. The
            // parameter change at 50000 thus lands in noise and the reset at 80000 in silence.
            const bool quiet = (i / 15000) % 3 == 2;
            const float l = quiet ? 0.0f : noise(random), r = quiet ? 0.0f : noise(random);
            if (i == 50000) {
                for (DattorroReverb* p : {&held, &every}) {
                    p->set_damping(0.1f);
                    p->predelay_ms = 45.0f;
                }
            }
            if (i == 80000) {
                held.reset();
                every.reset();
            }
            // Counts live holds before process can use them up. A frame adds one for each non-zero
            // entry, so the final threshold asks for more than one live hold per frame on average.
            // Without that check, a plate that never held anything would pass.
            for (std::uint32_t h : held.offset_holds) holding += h > 0 ? 1 : 0;
            // Zeroing the holds makes this plate work out its offsets afresh in the coming frame,
            // which gives the reference that the held plate must match.
            every.offset_holds.fill(0);
            const auto [a, b] = held.process(l, r);
            const auto [c, d] = every.process(l, r);
            differ += std::bit_cast<std::uint32_t>(a) != std::bit_cast<std::uint32_t>(c) ? 1 : 0;
            differ += std::bit_cast<std::uint32_t>(b) != std::bit_cast<std::uint32_t>(d) ? 1 : 0;
        }
        EXPECT_EQ(differ, 0u);
        EXPECT_EQ(held.offsets, every.offsets);
        EXPECT_GT(holding, 120000u) << "most frames hold their offsets";
    }
}

}  // namespace
}  // namespace velmora::fx
