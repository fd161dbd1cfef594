/*
 * Checks a stereo lookahead limiter that works in blocks of 128 frames and delays its output by
 * 384. Most tests stream frames through process and then either compare the output with a known
 * signal or read the limiter's public gain state. Loudness is judged twice, from the output
 * samples and from a separate resampler's reconstruction between them. The rest cover settings
 * conversion, the shared true-peak table, hold and release timing, channel linking, parameter
 * glides, and equal results on the supported kernel tiers.
 */
#include "velmora/base/testing/forced_kernel_tier.hpp"
#include "velmora/fx/loudness/limiter.hpp"

#include <gtest/gtest.h>
#include <soxr.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <numbers>
#include <thread>
#include <vector>

#include "fx_probe.hpp"
#include "velmora/dsp/kernel_tier.hpp"

namespace velmora::fx {
namespace {

constexpr double nan = std::numeric_limits<double>::quiet_NaN();
constexpr double inf = std::numeric_limits<double>::infinity();

std::vector<double> values(double ceiling = -1.0, double hold = 0.0, double transient_link = 1.0,
                           double release_link = 1.0, double contour = 0.65, double trim = 0.0) {
    // This is the descriptor's parameter order, with the contour ahead of the two links;
    // LimiterSettings stores it after them. The fixed entries are a release of 75 ms and a program
    // release of 0.35.
    return {trim, ceiling, 75.0, hold, 0.35, contour, transient_link, release_link};
}

struct Stereo {
    std::vector<float> left, right;
};

// Feeds one frame at a time through the caller's limiter, so its state carries over and can be
// inspected afterwards. Both channels of the input must have the same length, because the left one
// sets the loop.
Stereo run(Limiter& l, const Stereo& in) {
    Stereo out{std::vector<float>(in.left.size()), std::vector<float>(in.left.size())};
    for (std::size_t i = 0; i < in.left.size(); ++i) {
        const auto [a, b] = l.process(in.left[i], in.right[i]);
        out.left[i] = a;
        out.right[i] = b;
    }
    return out;
}

float ceiling_bound(double ceiling_db) {
    // The margin places the working bound below the nominal ceiling: at −1 dB the nominal gain is
    // 0.8913 and the bound about 0.8741.
    return static_cast<float>(std::pow(10.0, ceiling_db / 20.0)) * Limiter::ceiling_margin;
}

// 44.1 kHz material converted to 48 kHz (soxr), so that, like mastered material, it holds
// nothing above about 20 kHz; a 129-tap estimate cannot see inter-sample peaks built from
// content at the Nyquist frequency.
std::vector<float> to_48k(const std::vector<double>& at_44k) {
    // The size is multiplied before it is divided, so the integer ratio loses less than one
    // sample. The extra 1000 leaves headroom, and the vector is cut to the produced count
    // afterwards.
    std::vector<float> out(at_44k.size() * 48000 / 44100 + 1000);
    std::size_t used = 0, produced = 0;
    const soxr_io_spec_t io = soxr_io_spec(SOXR_FLOAT64_I, SOXR_FLOAT32_I);
    const soxr_quality_spec_t quality = soxr_quality_spec(SOXR_VHQ, 0);
    // soxr reports success as a null error pointer.
    EXPECT_EQ(soxr_oneshot(44100.0, 48000.0, 1, at_44k.data(), at_44k.size(), &used, out.data(), out.size(), &produced,
                           &io, &quality, nullptr),
              nullptr);
    out.resize(produced);
    return out;
}

// Loud noise, sine sweeps and hard-clipped drum-like bursts, `seconds_each` seconds each, with
// short fades at the section edges and a silent tail that lets the limiter's output complete.
Stereo loud_material(std::size_t seconds_each) {
    const double fs = 44100.0;
    const std::size_t part = seconds_each * 44100;
    std::vector<double> l, r;
    // Ramps over 441 samples, 10 ms at 44.1 kHz, at both ends of a section. The index stays below
    // `part`, so the unsigned subtraction cannot wrap.
    auto fade = [&](std::size_t i) { return std::min({1.0, static_cast<double>(i) / 441.0, static_cast<double>(part - i) / 441.0}); };
    const auto nl = probe::noise(part, 11, 1.0), nr = probe::noise(part, 12, 1.0);
    for (std::size_t i = 0; i < part; ++i) {
        l.push_back(1.5 * fade(i) * nl[i]);
        // The right channel shares 60% of the left's noise, so the channels are related but peak
        // at different moments, which gives the linking something to do.
        r.push_back(1.5 * fade(i) * (0.6 * nl[i] + 0.4 * nr[i]));
    }
    // The sweeps run in opposite directions, so one channel is low while the other is high.
    const auto up = probe::sweep(20.0, 20000.0, fs, part, 1.2), down = probe::sweep(20000.0, 20.0, fs, part, 0.9);
    for (std::size_t i = 0; i < part; ++i) {
        l.push_back(fade(i) * up[i]);
        r.push_back(fade(i) * down[i]);
    }
    // Kicks and snares: decaying low sines and noise driven into hard clipping, 4 per second.
    const auto hiss = probe::noise(part, 13, 1.0);
    for (std::size_t i = 0; i < part; ++i) {
        // 11025 samples are a quarter of a second. Even beats are kicks and odd beats snares, and
        // t restarts at each beat so that every hit decays from its own start.
        const std::size_t beat = i % 11025;
        const double t = static_cast<double>(beat) / fs;
        const bool snare = (i / 11025) % 2 == 1;
        double x = snare ? 2.5 * hiss[i] * std::exp(-t * 30.0) + 2.0 * std::sin(2 * std::numbers::pi * 190.0 * t) * std::exp(-t * 20.0)
                         : 3.0 * std::sin(2 * std::numbers::pi * (55.0 + 120.0 * std::exp(-t * 40.0)) * t) * std::exp(-t * 8.0);
        x = fade(i) * std::clamp(x, -1.0, 1.0);
        l.push_back(x);
        // The snare is inverted on the right and the kick merely scaled, so both opposed and
        // in-phase peaks reach the limiter.
        r.push_back(snare ? -x : 0.8 * x);
    }
    // The 4410 zeros last 100 ms, about 4800 frames after conversion, well beyond the limiter's
    // delay of 384.
    for (std::size_t i = 0; i < 4410; ++i) {
        l.push_back(0.0);
        r.push_back(0.0);
    }
    return {to_48k(l), to_48k(r)};
}

// The largest magnitude of an independent 8× reconstruction (soxr, very high quality).
double reconstructed_peak(const std::vector<float>& signal) {
    soxr_error_t error = nullptr;
    const soxr_io_spec_t io = soxr_io_spec(SOXR_FLOAT32_I, SOXR_FLOAT32_I);
    const soxr_quality_spec_t quality = soxr_quality_spec(SOXR_VHQ, 0);
    soxr_t s = soxr_create(48000.0, 384000.0, 1, &error, &io, &quality, nullptr);
    EXPECT_EQ(error, nullptr);
    // One input chunk of 65536 frames becomes eight times as many output frames, with a little
    // room to spare.
    std::vector<float> out(8 * 65536 + 64);
    double peak = 0.0;
    // With input, the loop repeats until the whole chunk has been consumed, since soxr may take
    // only part of it per call. With a null pointer it drains the resampler's remaining output
    // until a call produces nothing.
    auto take = [&](const float* in, std::size_t count) {
        std::size_t consumed = 0;
        do {
            std::size_t used = 0, produced = 0;
            soxr_process(s, in ? in + consumed : nullptr, in ? count - consumed : 0, &used, out.data(), out.size(),
                         &produced);
            consumed += used;
            for (std::size_t i = 0; i < produced; ++i) peak = std::max(peak, std::fabs(static_cast<double>(out[i])));
            if (!in && produced == 0) break;
        } while (in ? consumed < count : true);
    };
    for (std::size_t at = 0; at < signal.size(); at += 65536) take(signal.data() + at, std::min<std::size_t>(65536, signal.size() - at));
    // Without this flush the last stretch of the signal would still sit in the resampler and its
    // peaks would be missed.
    take(nullptr, 0);
    soxr_delete(s);
    return peak;
}

TEST(Limiter, SanitizeTakesDefaultsAndClamps) {
    // Fields are in settings order: trim, ceiling, release, hold, program release, transient link,
    // release link, contour. Non-finite values take the default, so an infinite ceiling becomes −1
    // dB rather than a range limit; finite ones are clamped.
    const LimiterSettings wild{static_cast<float>(nan), static_cast<float>(inf), 2000.0f, -5.0f,
                               2.0f,                    -1.0f,                   static_cast<float>(nan), 7.0f};
    const LimiterSettings s = wild.sanitize();
    EXPECT_EQ(s.input_trim_db, 0.0f);
    EXPECT_EQ(s.ceiling_dbtp, -1.0f);
    EXPECT_EQ(s.release_ms, 1000.0f) << "the processor keeps its own wider release range";
    EXPECT_EQ(s.hold_ms, 0.0f);
    EXPECT_EQ(s.program_release, 1.0f);
    EXPECT_EQ(s.transient_link, 0.0f);
    EXPECT_EQ(s.release_link, 1.0f);
    EXPECT_EQ(s.gain_contour, 1.0f);
    // Parameter order (…, contour, transient link, release link) becomes settings order.
    const LimiterSettings v = LimiterSettings::from_values(std::vector<double>{1, -2, 30, 4, 0.5, 0.6, 0.7, 0.8});
    EXPECT_EQ(v.gain_contour, 0.6f);
    EXPECT_EQ(v.transient_link, 0.7f);
    EXPECT_EQ(v.release_link, 0.8f);
    // The descriptor needs eight values, so seven stop the process instead of leaving a field
    // unset.
    EXPECT_DEATH(Limiter::create(48000.0f, std::vector<double>(7, 0.0)), "limiter descriptor shape");
}

TEST(TruePeakTable, PhasesAreNormalisedAndBuiltOnceAcrossThreads) {
    const TruePeakTable* seen[4] = {};
    std::vector<std::thread> threads;
    // Each thread writes its own element and is joined before the reads, so the array needs no
    // lock. Equal addresses show that concurrent first calls end up with one table.
    for (int t = 0; t < 4; ++t) threads.emplace_back([&seen, t] { seen[t] = &TruePeakTable::shared(); });
    for (auto& t : threads) t.join();
    for (const auto* s : seen) EXPECT_EQ(s, seen[0]);
    const TruePeakTable& table = *seen[0];
    // Phase 0 falls on the samples themselves, so its row is a single 1 at the centre tap and
    // gives back the plain sample magnitude.
    for (std::size_t j = 0; j < TruePeakTable::taps; ++j) EXPECT_EQ(table.rows[j][0], j == 64 ? 1.0f : 0.0f);
    for (std::size_t p = 1; p < 8; ++p) {
        double sum = 0.0;
        for (std::size_t j = 0; j < TruePeakTable::taps; ++j) sum += table.rows[j][p];
        // Taps that sum to 1 leave a constant signal at its own level in every in-between phase,
        // so the estimate is not biased.
        EXPECT_NEAR(sum, 1.0, 1e-6) << "phase " << p;
        // The largest tap sits next to the centre on the side the phase leans toward.
        EXPECT_GT(table.rows[64][p] + table.rows[63][p], 0.9f);
    }
}

TEST(Limiter, LatencyIsExactly384FramesAndQuietInputPassesUnchanged) {
    // The 0.5 impulse stays below the bound, so the gain remains exactly 1 and the output can be
    // compared without tolerance. Frame 700 comes out at 700 + 384 = 1084.
    Limiter l = Limiter::create(48000.0f, values(0.0));
    Stereo impulse{std::vector<float>(2000, 0.0f), std::vector<float>(2000, 0.0f)};
    impulse.left[700] = 0.5f;
    impulse.right[700] = -0.5f;
    const Stereo out = run(l, impulse);
    for (std::size_t i = 0; i < out.left.size(); ++i) {
        ASSERT_EQ(out.left[i], i == 1084 ? 0.5f : 0.0f) << i;
        ASSERT_EQ(out.right[i], i == 1084 ? -0.5f : 0.0f) << i;
    }

    Limiter q = Limiter::create(48000.0f, values(-1.0));
    Stereo quiet;
    const auto nl = probe::noise(48000, 3, 0.2), nr = probe::noise(48000, 4, 0.2);
    // The noise is meant to stay under the −1 dB bound throughout. A single reduced block would
    // already break the exact comparison below.
    for (std::size_t i = 0; i < nl.size(); ++i) {
        quiet.left.push_back(static_cast<float>(nl[i]));
        quiet.right.push_back(static_cast<float>(nr[i]));
    }
    const Stereo passed = run(q, quiet);
    for (std::size_t i = 0; i < 384; ++i) ASSERT_EQ(passed.left[i], 0.0f);
    for (std::size_t i = 384; i < passed.left.size(); ++i) {
        ASSERT_EQ(passed.left[i], quiet.left[i - 384]) << i;
        ASSERT_EQ(passed.right[i], quiet.right[i - 384]) << i;
    }
}

// The bound holds for every output sample and for an independent reconstruction between them.
TEST(Limiter, SixtySecondsOfLoudMaterialStayUnderTheCeilingWhenReconstructed) {
    // Three sections of 20 seconds each make up the minute, followed by the silent tail.
    const Stereo in = loud_material(20);
    Limiter l = Limiter::create(48000.0f, values(-1.0));
    const Stereo out = run(l, in);
    const float bound = ceiling_bound(-1.0);
    EXPECT_NEAR(bound, 0.8741, 1e-4);
    float sample_peak = 0.0f;
    for (std::size_t i = 0; i < out.left.size(); ++i)
        sample_peak = std::max({sample_peak, std::fabs(out.left[i]), std::fabs(out.right[i])});
    EXPECT_LE(sample_peak, bound);
    // The lower limit matters as well: a limiter that simply turned everything down would pass the
    // bound check.
    EXPECT_GT(sample_peak, 0.8f) << "the limiter should work close to its ceiling";
    // The independent reconstruction sees at most 0.001 dB more than the 129-tap estimate that
    // the gains are computed from (measured: 0.874218 against 0.874126), far inside the
    // −1 dBTP ceiling proper.
    for (const auto* channel : {&out.left, &out.right}) {
        const double peak = reconstructed_peak(*channel);
        // 0.001 dB is a factor of 10^(0.001/20), about 1.000115.
        EXPECT_LE(peak, bound * 1.000116) << "0.001 dB over the estimate's bound";
        EXPECT_LE(peak, std::pow(10.0, -1.0 / 20.0));
    }
}

// Each hold reload counts ceil(hold / block length) blocks: 75 at 48 kHz, 69 at 44.1 kHz.
TEST(Limiter, HoldBlocksFollowTheBlockLength) {
    // 200 ms is 9600 frames at 48 kHz, and 9600 / 128 = 75 exactly. At 44.1 kHz it is 8820 frames,
    // or 68.9 blocks, which rounds up to 69.
    for (const auto& [fs, expected] : {std::pair{48000.0f, 75u}, std::pair{44100.0f, 69u}}) {
        Limiter l = Limiter::create(fs, values(-6.0, 200.0));
        std::vector<float> finals;
        for (std::size_t n = 0; n < 128 * 120; ++n) {
            // The burst fills exactly blocks 10 and 11, and the silence around it leaves the hold
            // to run out undisturbed.
            const float x = n >= 1280 && n < 1536 ? 0.9f * static_cast<float>(std::sin(0.3 * static_cast<double>(n))) : 0.0f;
            l.process(x, x);
            // Sampled on the last frame of a block, so the list holds one gain per block.
            if (n % 128 == 127 && n >= 128) finals.push_back(l.previous_left);
        }
        // min_element returns the first of equal minima, so the loop counts only the repeats after
        // it. Exact equality is intended: a held gain is carried over unchanged, and the first
        // release step ends the count.
        const auto lowest = std::min_element(finals.begin(), finals.end()) - finals.begin();
        std::size_t held = 0;
        while (static_cast<std::size_t>(lowest) + held + 1 < finals.size() && finals[static_cast<std::size_t>(lowest) + held + 1] == finals[static_cast<std::size_t>(lowest)])
            ++held;
        EXPECT_EQ(held, expected) << fs;
        EXPECT_GT(finals.back(), finals[static_cast<std::size_t>(lowest)]) << "released after the hold";
    }
}

TEST(Limiter, TransientAndReleaseLinks) {
    // Left alone is loud; the right channel follows it only with the transient link.
    for (const double link : {1.0, 0.0}) {
        Limiter l = Limiter::create(48000.0f, values(-6.0, 0.0, link));
        // The bound at −6 dB is about 0.49, so the left peak of 0.95 needs a gain near 0.52. The
        // right's constant 0.1 needs no reduction of its own, so any change there comes from the
        // link.
        for (std::size_t n = 0; n < 4096; ++n) l.process(0.95f * static_cast<float>(std::sin(0.05 * static_cast<double>(n))), 0.1f);
        if (link == 1.0) {
            EXPECT_LT(l.previous_right, 0.7f);
            EXPECT_EQ(l.previous_left, l.previous_right);
        } else {
            EXPECT_EQ(l.previous_right, 1.0f);
            EXPECT_LT(l.previous_left, 0.7f);
        }
    }
    // Both channels reduced by different amounts, then silence: with the release link they rise
    // by the same amount per block.
    for (const double link : {1.0, 0.0}) {
        // The transient link is off here so that the channels start their release from different
        // gains, roughly 0.52 and 0.70.
        Limiter l = Limiter::create(48000.0f, values(-6.0, 0.0, 0.0, link));
        for (std::size_t n = 0; n < 4096; ++n) {
            const float s = static_cast<float>(std::sin(0.05 * static_cast<double>(n)));
            l.process(0.95f * s, 0.7f * s);
        }
        // Past the lookahead, both channels release.
        for (std::size_t n = 0; n < 128 * 6; ++n) l.process(0.0f, 0.0f);
        const float l0 = l.previous_left, r0 = l.previous_right;
        for (std::size_t n = 0; n < 128 * 3; ++n) l.process(0.0f, 0.0f);
        // The rise is compared over three blocks rather than the gains themselves, because linked
        // release keeps the gap between the channels instead of closing it.
        const float dl = l.previous_left - l0, dr = l.previous_right - r0;
        ASSERT_GT(dl, 0.0f);
        if (link == 1.0) {
            EXPECT_NEAR(dl, dr, 1e-6f);
        } else {
            EXPECT_GT(std::fabs(dl - dr), 1e-3f);
        }
    }
}

// Two adjacent blocks with different final gains: the output crossfades inside the block with
// the contour's curve.
TEST(Limiter, GainContourShapesTheCrossfade) {
    for (const double contour : {0.0, 1.0}) {
        Limiter l = Limiter::create(48000.0f, values(-1.0, 0.0, 1.0, 1.0, contour));
        // Three blocks fill the lookahead without producing output. At 0.5 the signal needs no
        // reduction, so the gains planted next are the only cause of a change in level.
        for (std::size_t n = 0; n < 384; ++n) l.process(0.5f, 0.5f);
        l.slots[0].final_left = 1.0f;
        l.slots[1].final_left = 0.5f;
        // Frames 384.. leave block 0 with slot 0's gain crossfading into slot 1's.
        l.slots[3].final_left = l.slots[4].final_left = 0.5f;
        for (std::size_t pos = 0; pos < 128; ++pos) {
            const float y = l.process(0.5f, 0.5f).first;
            const double u = static_cast<double>(pos) / 128.0;
            // Contour 0 is a straight line and contour 1 the quintic 6u⁵ − 15u⁴ + 10u³, flat at
            // both ends. At pos 32, u = 0.25: the line gives 0.4375, while the quintic's weight of
            // 0.1035 gives about 0.474.
            const double w = contour == 0.0 ? u : u * u * u * (10.0 + u * (6.0 * u - 15.0));
            ASSERT_NEAR(y, 0.5 * (1.0 - w) + 0.25 * w, 1e-6) << "contour " << contour << " pos " << pos;
        }
    }
}

TEST(Limiter, NonFiniteInputIsSilenceAndResetStartsOver) {
    Limiter l = Limiter::create(48000.0f, values());
    const float bad[] = {std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(),
                         -std::numeric_limits<float>::infinity()};
    for (std::size_t n = 0; n < 1000; ++n) {
        // The offset index puts different bad values into the two channels of the same frame. 1000
        // frames run past the delay, so the bad input itself reaches the output stage.
        const auto [a, b] = l.process(bad[n % 3], bad[(n + 1) % 3]);
        ASSERT_EQ(a, 0.0f);
        ASSERT_EQ(b, 0.0f);
    }
    EXPECT_TRUE(l.is_idle());
    // Loud audio is left in the delay on purpose: if reset kept any of it, the 384 silent frames
    // checked below would not be silent.
    for (std::size_t n = 0; n < 1000; ++n) l.process(0.99f, -0.99f);
    EXPECT_FALSE(l.is_idle());
    l.reset();
    EXPECT_TRUE(l.is_idle());
    for (std::size_t n = 0; n < 384; ++n) {
        const auto [a, b] = l.process(0.3f, 0.3f);
        ASSERT_EQ(a, 0.0f);
        ASSERT_EQ(b, 0.0f);
    }
    EXPECT_EQ(l.process(0.3f, 0.3f).first, 0.3f);
    // The input of this call is not heard yet; the output is the second 0.3 fed after the reset.
    EXPECT_EQ(l.process(0.0f, 0.0f).first, 0.3f);
}

TEST(Limiter, EveryKernelTierGivesTheSameBits) {
    Stereo in = loud_material(1);
    // Odd and even splits, silence gaps and single samples.
    for (std::size_t i = 0; i < in.left.size(); i += 997) in.left[i] = in.right[i] = 0.0f;
    std::vector<Stereo> outputs;
    for (const dsp::KernelTier tier : {dsp::KernelTier::Portable, dsp::KernelTier::Avx2, dsp::KernelTier::Avx512f}) {
        // Forcing a tier changes global state and fails where the processor lacks it, so that tier
        // is skipped. The limiter is created only after the switch.
        if (!base::force_kernel_tier(tier)) {
            GTEST_LOG_(INFO) << "tier not supported here: " << dsp::kernel_tier_name(tier);
            continue;
        }
        // Links of 0.5 blend the linked and the separate gains, and the 10 ms hold brings the hold
        // counter in as well.
        Limiter l = Limiter::create(48000.0f, values(-3.0, 10.0, 0.5, 0.5));
        outputs.push_back(run(l, in));
    }
    // The tier is restored before the first assertion that can leave the test, so a failure does
    // not affect later tests.
    base::reset_kernel_tier();
    ASSERT_GE(outputs.size(), 1u);
    for (std::size_t k = 1; k < outputs.size(); ++k) {
        // Comparing bytes is stricter than comparing floats, since it also tells −0.0 from 0.0.
        // The first supported tier serves as the reference.
        EXPECT_EQ(std::memcmp(outputs[k].left.data(), outputs[0].left.data(), 4 * in.left.size()), 0) << k;
        EXPECT_EQ(std::memcmp(outputs[k].right.data(), outputs[0].right.data(), 4 * in.left.size()), 0) << k;
    }
}

TEST(Limiter, ProcessUpdateAndResetNeverAllocate) {
    Limiter l = Limiter::create(48000.0f, values());
    // Built before counting starts, because the vector itself allocates.
    const std::vector<double> next = values(-3.0, 50.0, 0.2, 0.4, 0.1, 6.0);
    const auto count = probe::allocations_during([&] {
        for (std::size_t n = 0; n < 5000; ++n) l.process(std::sin(0.01f * static_cast<float>(n)), 0.5f);
        l.update_parameters(next);
        for (std::size_t n = 0; n < 5000; ++n) l.process(0.9f, -0.9f);
        l.reset();
    });
    EXPECT_EQ(count, 0u);
    // Reset clears the audio state but keeps the updated settings.
    EXPECT_EQ(l.settings.hold_ms, 50.0f);
}

// A new trim glides in; a new ceiling applies at once.
TEST(Limiter, UpdateGlidesTheTrimAndSetsTheCeiling) {
    Limiter l = Limiter::create(48000.0f, values());
    l.update_parameters(values(-6.0, 0.0, 1.0, 1.0, 0.65, 6.0));
    EXPECT_FLOAT_EQ(l.ceiling_gain, ceiling_bound(-6.0));
    // The glide applies even though no frame has been processed yet, so the gain is still 1 right
    // after the update.
    EXPECT_EQ(l.input_gain, 1.0f);
    for (std::size_t n = 0; n < 288; ++n) l.process(0.0f, 0.0f);  // 6 ms
    // 6 dB is a gain of 10^0.3 = 1.995. After 288 frames, one time constant, 63.2% of the way is
    // covered: 1 + 0.995 · 0.632 = 1.629.
    EXPECT_NEAR(l.input_gain, 1.0 + (std::pow(10.0, 0.3) - 1.0) * (1.0 - std::exp(-1.0)), 2e-3);
    for (std::size_t n = 0; n < 48000; ++n) l.process(0.0f, 0.0f);
    // Exact equality is required here: a purely exponential approach could stop a rounding step
    // short of the target.
    EXPECT_EQ(l.input_gain, l.input_gain_target) << "the glide ends on its target";
}

}  // namespace
}  // namespace velmora::fx
