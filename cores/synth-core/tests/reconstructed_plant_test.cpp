/*
 * Renders tones through the phase plant, one request per sample, and checks either the samples
 * that come out or the history the plant kept. History entry 19 is the newest, and a new request
 * shifts the older entries down. The plant is driven directly first, then through the FM sources
 * that hold one. Expected values are worked out by hand from rate, frequency and start phase.
 */
#include <cmath>
#include <complex>
#include <limits>
#include <memory>
#include <numbers>
#include <vector>

#include <gtest/gtest.h>

#include "velmora/synth/modular/nodes/fm_operator.hpp"
#include "velmora/synth/modular/nodes/reconstructed_plant.hpp"
#include "velmora/synth/modular/source_kernel_tables.hpp"

namespace velmora::synth::modular {
namespace {

constexpr double nan_d = std::numeric_limits<double>::quiet_NaN();
constexpr float nan_f = std::numeric_limits<float>::quiet_NaN();

// The static is filled on the first call, and later calls hand back the same tables.
SourceTablesRef shared_tables() {
    static const SourceTablesRef tables = [] {
        auto t = std::make_shared<SourceKernelTables>();
        SourceKernel::tables_init(*t);
        return SourceTablesRef(t);
    }();
    return tables;
}

std::vector<double> steady(ReconstructedPhasePlant& plant, double hz, double level, std::size_t n) {
    std::vector<double> out(n);
    for (double& y : out) y = NativeFmSource::render(plant, {hz, 0.0, level, 0.0});
    return out;
}

// The complex amplitude of a tone of known frequency over a Hann window.
std::complex<double> tone(const std::vector<double>& x, std::size_t from, std::size_t n, double cycles_per_sample) {
    // Correlates the samples with a rotating phasor. A real tone puts half its amplitude at the
    // positive frequency, hence the factor 2, and dividing by the summed weights undoes the
    // window's gain.
    std::complex<double> sum{};
    double weight = 0.0;
    for (std::size_t i = 0; i < n; ++i) {
        const double w = 0.5 - 0.5 * std::cos(2.0 * std::numbers::pi * (static_cast<double>(i) + 0.5) / static_cast<double>(n));
        // The angle counts from sample 0 of the signal, not from the window, so two windows of a
        // steady tone give the same phase if the frequency is exact.
        const double a = -2.0 * std::numbers::pi * cycles_per_sample * static_cast<double>(from + i);
        sum += w * x[from + i] * std::complex<double>(std::cos(a), std::sin(a));
        weight += w;
    }
    return 2.0 * sum / weight;
}

TEST(ReconstructedPhasePlant, ASteadyToneHasItsFrequencyAndLevelAfterTheLatency) {
    struct Case {
        float rate;
        double hz;
        double level;
    };
    for (const Case k : {Case{48000.0f, 1000.0, 1.0}, Case{44100.0f, 5123.25, 0.5}, Case{96000.0f, 15000.0, 2.0}}) {
        ReconstructedPhasePlant plant(shared_tables(), k.rate, 0.0);
        const std::size_t n = 8192, start = 256;
        const std::vector<double> y = steady(plant, k.hz, k.level, start + 2 * n);
        const double f = k.hz / static_cast<double>(k.rate);
        // The windows sit 8192 samples apart and arg covers half a turn either way, so at 48 kHz
        // the drift is unambiguous up to 48000 / (2 * 8192) = 2.93 Hz.
        const std::complex<double> a = tone(y, start, n, f), b = tone(y, start + n, n, f);
        // The phase drift between two windows measures the frequency error.
        const double drift_hz = std::arg(b / a) / (2.0 * std::numbers::pi * static_cast<double>(n)) * k.rate;
        const double db = 20.0 * std::log10(std::abs(a) / k.level);
        std::printf("%.0f Hz at %.0f: error %.2e Hz, level %.2e dB\n", k.hz, static_cast<double>(k.rate), drift_hz, db);
        EXPECT_LT(std::abs(drift_hz), 0.01) << k.hz;
        EXPECT_LT(std::abs(db), 0.01) << k.hz;
    }
}

// The 32-bit request lists phase modulation first and frequency second; the 64-bit one starts with
// frequency. Here 4800 Hz at 48 kHz gives an increment of 0.1, so one sample moves the phase from
// 0.25 to 0.35.
TEST(ReconstructedPhasePlant, TheFirstSampleFillsTheHistoryWithTheSteadyRamp) {
    ReconstructedPhasePlant plant(shared_tables(), 48000.0f, 0.25);
    (void)plant.render(SourceRequest{0.5, 4800.0f, 2.0f, 0.0f});
    const PhaseTrack& t = plant.track();
    ASSERT_TRUE(t.primed);
    EXPECT_DOUBLE_EQ(t.phase, 0.35);
    for (std::size_t k = 0; k < 20; ++k) {
        EXPECT_DOUBLE_EQ(t.history[k].increment, 0.1) << k;
        EXPECT_EQ(t.history[k].phase_modulation, 0.5) << k;
        EXPECT_EQ(t.history[k].level, 2.0) << k;
        // Entry 19 starts at 0.25 and entry k lies 19 - k increments earlier. Adding 10 keeps
        // fmod's argument positive: for k = 0, 0.25 - 1.9 + 10 = 8.35, which wraps to 0.35.
        const double want = std::fmod(0.25 + (static_cast<double>(k) - 19.0) * 0.1 + 10.0, 1.0);
        EXPECT_NEAR(t.history[k].start_phase, want, 1e-12) << k;
    }
    EXPECT_TRUE(t.constant(t.history[19].increment));
    // A later change of frequency shifts one entry in and breaks the constant ramp.
    (void)plant.render(SourceRequest{0.5, 2400.0f, 2.0f, 0.0f});
    EXPECT_EQ(plant.track().history[19].increment, 0.05);
    EXPECT_EQ(plant.track().history[18].increment, 0.1);
    EXPECT_FALSE(plant.track().constant(0.05));
}

TEST(ReconstructedPhasePlant, RebuiltPhasesDoNotWrapAroundEntryNine) {
    PhaseTrack t;
    t.primed = true;
    // The increment changes at entry 10 while the stored start phases keep stepping by 0.05, so
    // only phases summed from the increments outwards from entry 9 pass. Entry 9 is 0.35, p[0]
    // comes to -0.10 and p[19] to 1.03, outside one turn.
    for (std::size_t k = 0; k < 20; ++k) t.history[k] = {0, 1, 0, 0, std::fmod(0.9 + 0.05 * static_cast<double>(k), 1.0),
                                                        k < 10 ? 0.05 : 0.07};
    const auto p = t.trajectory_phases(false);
    EXPECT_DOUBLE_EQ(p[9], t.history[9].start_phase);
    for (std::size_t k = 1; k < 20; ++k) EXPECT_NEAR(p[k] - p[k - 1], t.history[k - 1].increment, 1e-12) << k;
}

TEST(ReconstructedPhasePlant, OutOfRangeControlsAreReplacedOrHeld) {
    struct Case {
        SourceRequest64 request;
        double frequency, pm, level, position;
    };
    // The limit of 21600 Hz is 0.45 of the 48 kHz rate. On a fresh plant NaN becomes 440 Hz,
    // modulation 0, level 1 or position 0; the other limits are plus or minus 6.4e7, 0 to 4 and 0
    // to 1.
    const Case cases[] = {
        {{nan_d, 0.0, 1.0, 0.0}, 440.0, 0.0, 1.0, 0.0},
        {{30000.0, nan_d, nan_d, nan_d}, 21600.0, 0.0, 1.0, 0.0},
        {{-30000.0, 1e9, 9.0, 2.0}, -21600.0, 6.4e7, 4.0, 1.0},
        {{100.0, -1e9, -1.0, -2.0}, 100.0, -6.4e7, 0.0, 0.0},
    };
    for (const Case& k : cases) {
        ReconstructedPhasePlant plant(shared_tables(), 48000.0f, 0.5);
        const double y = NativeFmSource::render(plant, k.request);
        EXPECT_TRUE(std::isfinite(y));
        const PhaseHistoryEntry& e = plant.track().history[19];
        EXPECT_EQ(e.frequency, k.frequency);
        EXPECT_EQ(e.phase_modulation, k.pm);
        EXPECT_EQ(e.level, k.level);
        EXPECT_EQ(e.frame_position, k.position);
    }
    // The 32-bit request clamps in 32-bit arithmetic to the same limit.
    ReconstructedPhasePlant plant(shared_tables(), 48000.0f, 0.5);
    (void)plant.render(SourceRequest{0.0, -1e9f, nan_f, 0.0f});
    EXPECT_EQ(plant.track().history[19].frequency, -21600.0);
    EXPECT_EQ(plant.track().history[19].level, 1.0);
    // A negative frequency runs the phase backwards.
    EXPECT_DOUBLE_EQ(plant.track().phase, 0.05);
}

TEST(ReconstructedPhasePlant, TheSampleRateIsSanitisedAtConstruction) {
    struct Case {
        float given, kept;
    };
    // NaN falls back to 48 kHz, and the other rates are held between 8000 and 1536000.
    for (const Case k : {Case{nan_f, 48000.0f}, Case{100.0f, 8000.0f}, Case{1e9f, 1536000.0f}, Case{44100.0f, 44100.0f}}) {
        EXPECT_EQ(ReconstructedPhasePlant(shared_tables(), k.given, 0.0).sample_rate(), k.kept) << k.given;
    }
    // A start phase wraps into one turn, so -0.25 becomes 0.75, and NaN becomes 0.
    EXPECT_EQ(ReconstructedPhasePlant(shared_tables(), 48000.0f, -0.25).track().phase, 0.75);
    EXPECT_EQ(ReconstructedPhasePlant(shared_tables(), 48000.0f, nan_d).track().phase, 0.0);
}

// A modulated request sequence that changes every sample, so nothing rides a shortcut.
SourceRequest64 wobble(int n) {
    // A pure function of n, so two plants can be fed the same sequence separately. Frequency stays
    // between 400 and 1000 Hz and level between 0.7 and 0.9, so clamping never flattens it.
    return {700.0 + 300.0 * std::sin(0.01 * n), 2.0 * std::sin(0.07 * n), 0.8 + 0.1 * std::cos(0.003 * n), 0.0};
}

TEST(ReconstructedPhasePlant, TwinsCopiesAndResetsReproduceTheSameBits) {
    ReconstructedPhasePlant a(shared_tables(), 48000.0f, 0.1), b(shared_tables(), 48000.0f, 0.1);
    for (int n = 0; n < 300; ++n) ASSERT_EQ(a.render(wobble(n)), b.render(wobble(n))) << n;

    // A checkpoint copy continues exactly as the original.
    ReconstructedPhasePlant twin(shared_tables(), 44100.0f, 0.7);
    // The twin starts with another rate and phase, so the samples below can match only if the copy
    // carries both the rate and the history.
    twin.copy_state_from(a);
    EXPECT_TRUE(twin.same_state(a));
    for (int n = 300; n < 400; ++n) ASSERT_EQ(twin.render(wobble(n)), a.render(wobble(n))) << n;

    // A reset plant plays like a fresh one.
    a.reset(0.1);
    ReconstructedPhasePlant fresh(shared_tables(), 48000.0f, 0.1);
    EXPECT_TRUE(a.same_state(fresh));
    for (int n = 0; n < 100; ++n) ASSERT_EQ(a.render(wobble(n)), fresh.render(wobble(n))) << n;
    a.reset(nan_d);
    EXPECT_EQ(a.track().phase, 0.0);
    EXPECT_FALSE(a.track().primed);
}

TEST(ReconstructedFmSource, BothPrecisionsRenderThroughThePlantAndFollowNoteStarts) {
    const SourceTablesRef tables = shared_tables();
    // The two factories order their arguments differently: phase, numerics code, tables, rate
    // here, but rate first for the 64-bit source. Code 1 selects Reconstructed20.
    FmSource narrow = FmSource::make(0.25f, 1, tables, 48000.0f);
    Fm64Source wide = Fm64Source::make(48000.0f, 0.25, 1, tables);
    ASSERT_TRUE(narrow.plant);
    ASSERT_TRUE(wide.plant);
    EXPECT_EQ(narrow.numerics, FmNumerics::Reconstructed20);
    // base Hz, semitones, Hz offset, modulation input; ratio 1, transpose 0, cents 0, level, index.
    const float in32[] = {1000.0f, 0.0f, 0.0f, 0.5f};
    const float c32[] = {1.0f, 0.0f, 0.0f, 0.75f, 2.0f, 0.25f, 1.0f};
    const double in64[] = {1000.0, 0.0, 0.0, 0.5};
    const double c64[] = {1.0, 0.0, 0.0, 0.75, 2.0, 0.25, 1.0};
    double peak = 0.0;
    for (int n = 0; n < 400; ++n) {
        const float y = narrow.render(in32, c32, 48000.0f);
        const double w = wide.render(in64, c64);
        ASSERT_NEAR(y, w, 1e-6) << n;
        // The first 100 samples are skipped for the latency; the other 300 span 6.25 cycles of 48
        // samples, enough to land close to the crest.
        if (n >= 100) peak = std::max(peak, std::abs(w));
    }
    EXPECT_NEAR(peak, 0.75, 0.01);
    const PhaseHistoryEntry& e = narrow.plant->track().history[19];
    // Modulation input 0.5 times index 2.0.
    EXPECT_EQ(e.phase_modulation, 1.0);
    EXPECT_EQ(e.level, 0.75);

    FmSource twin = FmSource::make(0.0f, 1, tables, 48000.0f);
    FmSource::copy_checkpoint(twin, narrow);
    EXPECT_TRUE(twin.plant->same_state(*narrow.plant.get()));

    narrow.note_start(c32);
    EXPECT_FALSE(narrow.plant->track().primed);
    EXPECT_EQ(narrow.plant->track().phase, 0.25);
}

TEST(ReconstructedFmSourceDeathTest, MissingPlansAndWrongPairingsStop) {
    EXPECT_DEATH((void)FmSource::make(0.0f, 1), "prepared reconstructed phase source plan");
    EXPECT_DEATH((void)FmSource::make(0.0f, 2, shared_tables()),
                 "^internal error: entered unreachable code: compiler restricts Moment20 to wavetables\n$");
    EXPECT_DEATH((void)Fm64Source::make(48000.0f, 0.0, 1), "prepared native FM reconstruction plan");
    // Code 0 builds a source of another kind, and a checkpoint between unlike sources stops
    // instead of copying.
    EXPECT_DEATH(
        {
            FmSource legacy = FmSource::make(0.0f, 0);
            FmSource::copy_checkpoint(legacy, FmSource::make(0.0f, 1, shared_tables()));
        },
        "checkpoint construction source law");
}

}  // namespace
}  // namespace velmora::synth::modular
