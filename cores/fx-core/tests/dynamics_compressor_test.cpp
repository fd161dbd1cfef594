/*
 * Tests the compressor's gain computation in three layers. The stage turns a level into a smoothed
 * gain, and is checked for its static curve, timing, hold and program release. The band adds the
 * level detector, the stereo link and the sidechain around a linked stage and two channel stages.
 * The node adds the dry/wet mix and listen output and is built from a flat value vector. Much of
 * the expected behaviour is read from public state such as gain_db, and many comparisons are
 * exact, so even a change in the order of float operations can fail them.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

#include "fx_probe.hpp"
#include "velmora/fx/dynamics/compressor.hpp"
#include "velmora/fx/dynamics/compressor_band.hpp"

namespace velmora::fx {
namespace {

constexpr float fs = 48000.0f;

// create corrects the settings through a reference. Taking them by value gives it a local copy to
// write to and lets callers pass a braced list.
Compressor stage(CompressorSettings s, float rate = fs) { return Compressor::create(rate, s); }

TEST(CompressorStage, StaticCurveOfSteadySines) {
    // A limit of 0 means no limit: the cases that use it still follow their full curve. In the
    // last case a 0 dBFS tone would lose 50 · (1 − 1/100) = 49.5 dB, but the limit stops it at 6.
    const struct {
        const char* name;
        float threshold, ratio, knee, limit;
    } cases[] = {
        {"hard knee", -30, 4, 0, 0},   {"knee 6 dB", -20, 4, 6, 0},  {"knee 12 dB", -24, 8, 12, 0},
        {"knee 48 dB", -30, 3, 48, 0}, {"ratio 1 is identity", -40, 1, 6, 0},
        {"reduction-limit floor", -50, 100, 0, 6},
    };
    // 1 kHz at 48 kHz: 48 samples a cycle with the crest on sample 12 of each.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        for (int level_db = -60; level_db <= 0; ++level_db) {
            // The 0.01 ms attack is about half a sample, so the gain has reached its static value
            // by the time the crest arrives.
            Compressor comp = stage({c.threshold, c.ratio, 0.01f, 1.0f, c.knee, 0.0f});
            comp.reduction_limit_db = c.limit;
            const double amplitude = std::pow(10.0, level_db / 20.0);
            double in_crest = 0.0, out_crest = 0.0;
            for (int n = 0; n < 4800; ++n) {
                const auto x = static_cast<float>(amplitude * std::sin(2.0 * M_PI * n / 48.0));
                // step takes the rectified sample and returns the linear gain for that same
                // sample.
                const float y = x * comp.step(std::fabs(x));
                // Each cycle overwrites the last, so the values left at the end come from the
                // hundredth crest.
                if (n % 48 == 12) {
                    in_crest = x;
                    out_crest = y;
                }
            }
            const double measured = probe::db(out_crest / in_crest);
            // With a hard knee at -30 dB and ratio 4, a crest of -10 dB is 20 dB over and should
            // be turned down by 20 · (1 − 1/4) = 15 dB.
            EXPECT_NEAR(measured, probe::compressor_curve_db(probe::db(in_crest), c.threshold, c.ratio, c.knee, c.limit), 0.05)
                << level_db << " dBFS";
            // Ratio 1 must give a gain of exactly 1, so the output keeps the input's bits.
            if (c.ratio == 1.0f) {
                EXPECT_EQ(out_crest, in_crest);
            }
        }
    }
}

TEST(CompressorStage, QuietLevelShortcutMatchesTheCurve) {
    for (float knee : {0.0f, 6.0f, 48.0f}) {
        for (float threshold : {-120.0f, -40.0f, 0.0f}) {
            Compressor fast = stage({threshold, 4, 0.01f, 1, knee, 0});
            Compressor full = fast;
            // No positive level lies under a floor of 0, so this copy computes the curve for each
            // one and serves as the reference.
            full.knee_floor = 0.0f;
            // The curve starts to bend half a knee below the threshold: -40 dB with a 48 dB knee
            // starts at -64 dB.
            const double start_db = threshold - knee / 2.0;
            // The sweep crosses that point from 0.02 dB below to 0.02 dB above in steps of 1e-5
            // dB, where a misplaced shortcut would show.
            for (int i = -2000; i <= 2000; ++i) {
                const auto level = static_cast<float>(std::pow(10.0, (start_db + i * 1e-5) / 20.0));
                // Both stages carry their state from step to step, so one differing gain would
                // also disturb the steps after it.
                ASSERT_EQ(fast.gain_step(level), full.gain_step(level)) << knee << " " << threshold << " " << i;
            }
        }
    }
}

TEST(CompressorStage, SettledTargetsAndSilence) {
    Compressor comp = stage({-20, 4, 0.01f, 1, 6, 0});
    auto settle = [&](float level) {
        // 20000 samples are over 400 times the 1 ms release, enough for the gain to stop moving.
        for (int i = 0; i < 20000; ++i) comp.gain_step(level);
        return comp.gain_db;
    };
    // 0.1 is -20 dB, the middle of the knee, where the reduction is (1 − 1/4) · 3² / (2 · 6) =
    // 0.5625 dB.
    EXPECT_NEAR(settle(0.1f), -0.5625, 1e-4);
    // -10 dB is 10 dB over the threshold and past the knee, so the reduction is 10 · (1 − 1/4) =
    // 7.5 dB.
    EXPECT_NEAR(settle(std::pow(10.0f, -0.5f)), -7.5, 1e-4);
    // Silence, NaN and infinity all read as -120 dB: no reduction, and the release ends at 0 dB.
    for (float level : {0.0f, std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity()}) {
        // Full level first builds up 15 dB of reduction, so each silent or non-finite level has
        // something to release. The result must be exactly 0, not merely close to it.
        settle(1.0f);
        EXPECT_EQ(settle(level), 0.0f);
    }
}

// Samples until the gain state has covered 63.2 % of the way from `from` to `to`.
int samples_to_63(Compressor& comp, float level, double from, double to) {
    // Going from -10 to -20 dB, for example, the mark is about -16.3 dB.
    const double mark = from + (1.0 - std::exp(-1.0)) * (to - from);
    for (int n = 1; n < 10'000'000; ++n) {
        const double g = comp.gain_step(level);
        // An attack moves the gain down and a release moves it up, so the comparison follows the
        // direction. The stage is left at the crossing, not put back.
        if ((to < from) ? g <= mark : g >= mark) return n;
    }
    // -1 lies outside the tolerance of every caller, so a gain that never arrives fails its test.
    return -1;
}

TEST(CompressorStage, AttackAndReleaseTimesFromLevelSteps) {
    for (float attack_ms : {1.0f, 10.0f, 100.0f}) {
        for (float release_ms : {20.0f, 120.0f, 1000.0f}) {
            SCOPED_TRACE(::testing::Message() << attack_ms << " ms attack, " << release_ms << " ms release");
            Compressor comp = stage({-40, 100, attack_ms, release_ms, 0, 0});
            const float quiet = std::pow(10.0f, -1.5f), loud = std::pow(10.0f, -0.5f);  // -30 and -10 dBFS
            for (int i = 0; i < 2'000'000 && comp.gain_db != comp.gain_step(quiet);) ++i;
            const double low = comp.gain_db;
            // -10 dBFS is 30 dB over the threshold, and ratio 100 turns that into a gain of -29.7
            // dB. The quiet level gives about -9.9 dB, so both directions are measured over a
            // large step.
            const double high = probe::compressor_curve_db(-10.0, -40, 100, 0, 0);
            const int up = samples_to_63(comp, loud, low, high);
            // The tolerance is 3 % of the set time: 10 ms is 480 samples, give or take about 14.
            EXPECT_NEAR(up / double(fs), attack_ms / 1000.0, 0.03 * attack_ms / 1000.0);
            for (int i = 0; i < 2'000'000 && comp.gain_db != comp.gain_step(loud);) ++i;
            const int down = samples_to_63(comp, quiet, comp.gain_db, low);
            EXPECT_NEAR(down / double(fs), release_ms / 1000.0, 0.03 * release_ms / 1000.0);
        }
    }
}

TEST(CompressorStage, HoldKeepsTheGainFor4800Samples) {
    CompressorBand band = CompressorBand::create(fs, {-30, 4, 1, 50, 0, 0});
    // The hold time belongs to the detector settings, and set_detector passes it to the stages in
    // samples: 100 ms · 48 = 4800.
    band.set_detector({.hold_ms = 100.0f});
    Compressor& comp = band.linked;
    EXPECT_EQ(comp.hold_samples, 4800u);
    for (int i = 0; i < 48000; ++i) comp.gain_step(1.0f);
    const float held = comp.gain_db;
    int same = 0;
    while (comp.gain_step(0.001f) == held) ++same;
    // The call that ended the loop was the 4801st and had already moved the gain, which the next
    // check relies on.
    EXPECT_EQ(same, 4800);
    EXPECT_GT(comp.gain_db, held);
}

TEST(CompressorStage, ProgramReleaseSlowsAfterSustainedReduction) {
    auto release_samples = [](float program) {
        CompressorBand band = CompressorBand::create(fs, {-40, 20, 1, 100, 0, 0});
        band.set_detector({.program_release = program});
        Compressor& comp = band.linked;
        for (int i = 0; i < 96000; ++i) comp.gain_step(1.0f);  // 2 s of about 38 dB reduction
        const double from = comp.gain_db;
        // The release runs before program_level is read, so the pair holds the level left over at
        // the end of the release.
        return std::pair{samples_to_63(comp, 0.0f, from, 0.0), comp.program_level};
    };
    const auto [plain, plain_level] = release_samples(0.0f);
    const auto [full, full_level] = release_samples(1.0f);
    // The 100 ms release is 4800 samples when no program release lengthens it.
    EXPECT_NEAR(plain, 4800, 0.03 * 4800);
    EXPECT_EQ(plain_level, 0.0f);
    // The program level decays with its own 120 ms while releasing, so the lengthening sits
    // between none and four times.
    EXPECT_GT(full, 1.5 * plain);
    EXPECT_LT(full, 4.0 * plain);

    // With the program level at 1 the first release step uses the slow coefficient.
    CompressorBand band = CompressorBand::create(fs, {-40, 20, 1, 100, 0, 0});
    band.set_detector({.program_release = 1.0f});
    Compressor& comp = band.linked;
    for (int i = 0; i < 96000; ++i) comp.gain_step(1.0f);
    const float before = comp.gain_db;
    comp.gain_step(0.0f);
    // One step toward 0 dB covers a share of the distance equal to the coefficient in use. From
    // about -38 dB a step is some 0.002 dB, and float spacing there is about 4e-6, which the 1 %
    // tolerance covers.
    EXPECT_NEAR((comp.gain_db - before) / -before, comp.slow_release_coefficient, 0.01 * comp.slow_release_coefficient);
}

TEST(CompressorBand, LinkedModeGivesBothChannelsOneGain) {
    CompressorBand band = CompressorBand::create(fs, {-30, 4, 5, 50, 6, 3});
    band.set_detector({});
    for (int n = 0; n < 4800; ++n) {
        const BandStep st = band.process(0.9f * std::sin(float(n) * 0.05f), 0.01f * std::cos(float(n) * 0.03f));
        // The two inputs differ widely in level, yet the gains must be identical or the stereo
        // image would shift.
        ASSERT_EQ(st.gain[0], st.gain[1]);
    }
    EXPECT_LT(band.gain_meter_db, 0.0f);

    // Makeup is 0 here, so a gain of exactly 1 on the right means no reduction: 0.01 is -40 dB,
    // below the start of the knee at -33 dB.
    CompressorBand split = CompressorBand::create(fs, {-30, 4, 5, 50, 6, 0});
    split.set_detector({.link = 0.0f});
    BandStep st;
    for (int n = 0; n < 4800; ++n) st = split.process(0.9f, 0.01f);
    EXPECT_LT(st.gain[0], 0.5f);
    EXPECT_EQ(st.gain[1], 1.0f);
    EXPECT_EQ(split.gain_meter_db, split.left.gain_db);
}

TEST(CompressorBand, LinkChangeBeforeTheFirstFrameIsImmediateThenGlides) {
    CompressorBand band = CompressorBand::create(fs, {});
    band.set_detector({});
    band.set_detector({.link = 0.25f});
    // No frame has been processed yet, so the new link is taken over at once.
    EXPECT_EQ(band.link.current, 0.25);
    band.process(0.0f, 0.0f);
    band.set_detector({.link = 1.0f});
    band.process(0.0f, 0.0f);
    // One frame covers only the coefficient's share of the 0.75 to go. 16 ms is 768 samples, so
    // that is about 0.001.
    EXPECT_NEAR(band.link.current, 0.25 + 0.75 * band.link.coefficient, 1e-12);
    EXPECT_NEAR(band.link.coefficient, -std::expm1(-1.0 / (0.016 * fs)), 1e-15);
    band.reset();
    // Reset finishes the unfinished glide by jumping to the target, and the next change is
    // immediate again.
    EXPECT_EQ(band.link.current, 1.0);
    EXPECT_FALSE(band.started);
}

TEST(CompressorBand, LeavingFullLinkStartsTheChannelStagesFromTheLinkedState) {
    CompressorBand band = CompressorBand::create(fs, {-30, 4, 5, 50, 0, 0});
    band.set_detector({});
    for (int n = 0; n < 4800; ++n) band.process(0.5f, 0.5f);
    // 0.5 is 24 dB over the threshold, so the linked gain is near -18 dB. Channel stages starting
    // from 0 dB would miss the tolerance below by far.
    const float linked = band.linked.gain_db;
    band.set_detector({.link = 0.0f});
    band.process(0.5f, 0.5f);
    // The copy happens before the step, so both channel stages took one step from the linked
    // state toward the same target.
    EXPECT_NEAR(band.left.gain_db, linked, 0.01);
    EXPECT_EQ(band.left.gain_db, band.right.gain_db);
}

TEST(CompressorBand, PeakRmsBlendTable) {
    // Blend 0 is the rectified sample, 1 the RMS value of a full-scale sine, 0.707, and 0.5 their
    // mean. At a zero crossing only the RMS part is left, so 0.5 gives 0.354.
    const struct {
        float blend;
        double crest, zero_crossing;
    } cases[] = {{0.0f, 1.0, 0.0}, {0.5f, 0.5 * (1.0 + M_SQRT1_2), 0.5 * M_SQRT1_2}, {1.0f, M_SQRT1_2, M_SQRT1_2}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.blend);
        CompressorBand band = CompressorBand::create(fs, {});
        band.set_detector({.rms_ms = 80.0f, .blend = c.blend});
        std::array<float, 4> d{};
        for (int n = 0; n < 48000; ++n) {
            // Elements 2 and 3 are the detected levels of the left and right channel.
            d = band.detect(static_cast<float>(std::sin(2.0 * M_PI * n / 48.0)), 0.0f);
            // 48000 − 36 leaves a remainder of 12 when divided by 48, the crest. By then 12 time
            // constants of the 80 ms window have passed.
            if (n == 48000 - 36) {
                EXPECT_NEAR(d[2], c.crest, 0.01);  // crest: sample 12 of a cycle
            }
            if (n == 48000 - 48) {
                EXPECT_NEAR(d[2], c.zero_crossing, 0.01);  // zero crossing: sample 0
            }
        }
        EXPECT_EQ(d[3], 0.0f);
    }
}

std::vector<double> node_values() {
    // Of these slots the tests change 0 for the threshold, 1 for the ratio, 6 for the dry/wet mix,
    // 7 for the sidechain low cut, 12 for the hold time in ms and 15 for listen.
    return {-20, 4, 10, 120, 6, 0, 1, 0, 0, 12, 0, 0, 0, 0, 1, 0};
}

TEST(CompressorNode, ListenThresholdAndFadeToTheSidechain) {
    // The switch compares the value after conversion to float. 0.4999999850988388 is 0.5 − 2^-26,
    // halfway between 0.5 and the float below it, and rounds up to 0.5; the next lower double
    // rounds down and stays off.
    const struct {
        double value;
        bool on;
    } cases[] = {{0.0, false},  {0.49, false}, {std::nextafter(0.4999999850988388, 0.0), false},
                 {0.4999999850988388, true}, {0.5, true}, {1.0, true}};
    for (const auto& c : cases) {
        auto v = node_values();
        v[15] = c.value;
        EXPECT_EQ(Compressor::compile(fs, v).band.detector->listen, c.on) << c.value;
    }

    auto v = node_values();
    v[7] = 200.0;  // sidechain low cut
    CompressorNode node = Compressor::compile(fs, v);
    // Frames processed before the change make listen fade in instead of jumping.
    for (int n = 0; n < 480; ++n) node.process(0.5f, -0.5f);
    v[15] = 1.0;
    Compressor::update_parameters(node, v);
    std::array<float, 2> y{};
    BandStep st;
    for (int n = 0; n < 24000; ++n) {
        const float x = 0.5f * std::sin(float(n) * 0.01f);
        // A copy taken before the node runs sees the same state and the same frame, so it gives
        // the sidechain samples the node should output.
        CompressorBand copy = node.band;
        st = copy.process(x, -x);
        y = node.process(x, -x);
    }
    // The fade must land on exactly 1, otherwise a trace of the compressed signal would remain and
    // the equalities below would fail.
    EXPECT_EQ(st.listen, 1.0f);
    EXPECT_EQ(y[0], st.sidechain[0]);
    EXPECT_EQ(y[1], st.sidechain[1]);
    EXPECT_FALSE(node.is_idle());

    v[15] = 0.0;
    Compressor::update_parameters(node, v);
    // One second of silence ends the fade at exactly 0 and lets the node become idle.
    for (int n = 0; n < 48000; ++n) node.process(0.0f, 0.0f);
    EXPECT_EQ(node.band.listen.current, 0.0);
    EXPECT_TRUE(node.is_idle());
}

TEST(CompressorNode, DryWetMix) {
    auto v = node_values();
    v[0] = -40;
    v[6] = 0.0;
    CompressorNode dry = Compressor::compile(fs, v);
    v[6] = 1.0;
    CompressorNode wet = Compressor::compile(fs, v);
    v[6] = 0.25;
    CompressorNode part = Compressor::compile(fs, v);
    for (int n = 0; n < 4800; ++n) {
        const float x = 0.8f * std::sin(float(n) * 0.02f);
        // The three nodes differ only in their mix and get the same input, so the gain from a copy
        // of one band holds for all of them.
        CompressorBand probe_band = wet.band;
        const float g = probe_band.process(x, x).gain[0];
        EXPECT_EQ(dry.process(x, x)[0], x);
        EXPECT_EQ(wet.process(x, x)[0], g * x);
        EXPECT_EQ(part.process(x, x)[0], x * 0.75f + g * x * 0.25f);
    }
}

TEST(CompressorNode, UpdatesTouchOnlyWhatChanged) {
    auto v = node_values();
    CompressorNode node = Compressor::compile(fs, v);
    for (int n = 0; n < 100; ++n) node.process(0.3f, 0.3f);
    // Markers that a rerun of set_dynamics or set_detector would overwrite.
    node.band.linked.settings.threshold = -33.0f;
    node.band.detector->hold_ms = 123.0f;
    // Unchanged values must leave both groups alone, and the mix changed next belongs to neither.
    Compressor::update_parameters(node, v);
    v[6] = 0.5;
    Compressor::update_parameters(node, v);
    EXPECT_EQ(node.dry_wet, 0.5f);
    EXPECT_EQ(node.band.linked.settings.threshold, -33.0f);
    EXPECT_EQ(node.band.detector->hold_ms, 123.0f);

    // A new ratio reruns the dynamics settings as a whole, which puts the threshold back to -20
    // over the marker, while the detector marker survives.
    v[1] = 8.0;
    Compressor::update_parameters(node, v);
    EXPECT_EQ(node.band.linked.settings.threshold, -20.0f);
    EXPECT_EQ(node.band.right.settings.ratio, 8.0f);
    EXPECT_EQ(node.band.detector->hold_ms, 123.0f);
    v[12] = 50.0;
    Compressor::update_parameters(node, v);
    EXPECT_EQ(node.band.detector->hold_ms, 50.0f);
    // 50 ms at 48 kHz is 2400 samples, and the channel stages get it as well as the linked one.
    EXPECT_EQ(node.band.left.hold_samples, 2400u);
}

TEST(CompressorNode, ResetReturnsToTheNotStartedState) {
    auto v = node_values();
    // The low cut is switched on so that its filter has state for reset to clear.
    v[7] = 100.0;
    CompressorNode node = Compressor::compile(fs, v);
    for (int n = 0; n < 4800; ++n) node.process(0.9f, -0.9f);
    node.reset();
    EXPECT_FALSE(node.band.started);
    EXPECT_EQ(node.band.linked.gain_db, 0.0f);
    EXPECT_EQ(node.band.mean_square_left, 0.0);
    EXPECT_EQ(node.band.sidechain_filter.low_cut.state_left, 0.0);
    EXPECT_EQ(node.band.gain_meter_db, 0.0f);
    // A fresh node and a reset one give the same output.
    CompressorNode fresh = Compressor::compile(fs, v);
    for (int n = 0; n < 480; ++n) {
        const float x = std::sin(float(n) * 0.1f);
        // Exact agreement over 480 frames also catches leftover state that the field checks above
        // do not read.
        ASSERT_EQ(node.process(x, x), fresh.process(x, x));
    }
}

TEST(CompressorNode, NoAllocationInProcessUpdateAndReset) {
    auto v = node_values();
    CompressorNode node = Compressor::compile(fs, v);
    const auto count = probe::allocations_during([&] {
        for (int n = 0; n < 4800; ++n) {
            node.process(std::sin(float(n) * 0.1f), 0.5f);
            if (n % 64 == 0) {
                // n rises in steps of 64, which leaves 1 when divided by 7, so the threshold runs
                // through -20 to -26 and changes from one update to the next.
                v[0] = -20.0 - n % 7;
                v[8] = 1000.0 + n;
                Compressor::update_parameters(node, v);
            }
        }
        node.reset();
    });
    EXPECT_EQ(count, 0u);
}

}  // namespace
}  // namespace velmora::fx
