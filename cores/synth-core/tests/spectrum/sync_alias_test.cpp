/*
 * Measures how much energy a saw, pulse or triangle puts off its harmonic bins when rendered
 * naively, with polynomial BLEP, and by the sync voice with its linear and its cubic filter, both
 * free and hard-synced. render yields one exact period of 65536 samples, power_spectrum transforms
 * it, and measure splits the bins up to 20 kHz into harmonics and alias. The cubic ratio must lie
 * 12 dB under the BLEP one and the linear ratio within 1 dB of it. At the middle pitch the cubic
 * harmonics are also held against reference_harmonics.
 */
#include <fftw3.h>

#include <cmath>
#include <cstdio>
#include <string>
#include <numbers>
#include <vector>

#include <gtest/gtest.h>

#include "tests/spectrum/harmonic_alias.hpp"
#include "tests/spectrum/polyblep_peer.hpp"
#include "velmora/synth/sync/sync_laws.hpp"

namespace velmora::synth {
namespace {

// 65536-point spectra at 48 kHz of a leader at fs·m/65536: the render repeats every 65536
// samples, so harmonics fall exactly on multiples of bin m and aliases between them.
constexpr std::size_t n_points = 65536;
constexpr double fs = 48000.0;
// Not a whole number, so each leader reset cuts the follower 0.37 into a cycle: the saw then jumps
// from -0.26 to -1.
constexpr double ratio = 2.37;
// The renders repeat every 65536 samples from any start; the warm-up only settles the filters.
constexpr std::size_t warm_up = 64;
// 20000/48000·65536 = 27306.67, cut to bin 27306, which lies below the Nyquist bin 32768.
constexpr std::size_t top_bin = static_cast<std::size_t>(20000.0 / fs * n_points);

enum class Render { Naive, PolyBlep, Linear, Cubic };

std::vector<double> power_spectrum(std::vector<double> x) {
    const std::size_t n = x.size();
    std::vector<fftw_complex> out(n / 2 + 1);
    // The samples are already in x when the plan is made. FFTW_ESTIMATE leaves the arrays alone
    // while planning; a measuring flag would overwrite them.
    fftw_plan plan = fftw_plan_dft_r2c_1d(static_cast<int>(n), x.data(), out.data(), FFTW_ESTIMATE);
    fftw_execute(plan);
    fftw_destroy_plan(plan);
    std::vector<double> p(n / 2 + 1);
    for (std::size_t k = 0; k < p.size(); ++k) p[k] = out[k][0] * out[k][0] + out[k][1] * out[k][1];
    return p;
}

std::vector<double> render(Render kind, Waveform shape, double m, bool synced) {
    const double f0 = fs * m / static_cast<double>(n_points);
    // A free oscillator runs at f0 itself, because 2.37·f0 would put its harmonics off the
    // multiples of bin m. Synced, the reset brings the period back to the leader's.
    const double follower = synced ? ratio * f0 : f0;
    std::vector<double> out(n_points);
    if (kind == Render::Naive || kind == Render::PolyBlep) {
        // The enum value serves as the peer's shape number, so Waveform has to count saw, pulse
        // and triangle as 1, 2 and 3. The largest follower increment, 2.37·10923/65536 = 0.395,
        // stays under the peer's limit of 0.5.
        peer::PolyBlepSync osc(static_cast<int>(shape), f0 / fs, follower / fs, synced);
        for (std::size_t i = 0; i < n_points + warm_up; ++i) {
            const double blep = osc.next();
            // naive() reads the phase after next() has moved it, while next() answers a sample
            // late. The offset between the two turns phases only and leaves the bin powers as they
            // are.
            if (i >= warm_up) out[i - warm_up] = kind == Render::Naive ? osc.naive() : blep;
        }
        return out;
    }
    SyncVoiceState v{SyncPhaseState::start(static_cast<float>(fs)),
                     kind == Render::Cubic ? SyncFilterLaw{CubicSyncFilter{}} : SyncFilterLaw{LinearSyncFilter{}}};
    const SyncLawParams params{0.5, 0.0, 0.0, 1.0, synced ? SyncMode::Hard : SyncMode::Free};
    for (std::size_t i = 0; i < n_points + warm_up; ++i) {
        const SyncRender r = SyncAdapter::render_hard_sync(v, shape, params, {2, 0.0, f0, follower});
        if (i >= warm_up) out[i - warm_up] = r.sample;
    }
    return out;
}

// The same law rendered naively at 256 times the rate, its harmonic bins (the band-limited,
// decimated reference keeps exactly these).
std::vector<double> reference_harmonics(Waveform shape, double m, bool synced) {
    constexpr std::size_t over = 256;
    const double f0 = fs * m / static_cast<double>(n_points);
    peer::PolyBlepSync osc(static_cast<int>(shape), f0 / (fs * over), (synced ? ratio : 1.0) * f0 / (fs * over), synced);
    const std::size_t total = n_points * over;
    // Only the harmonic bins are needed: a direct transform of each, streamed beside the
    // render, with the phasors taken afresh every 4096 samples so that rounding does not build up.
    const auto step = static_cast<std::size_t>(m);
    // Matches the number of multiples of `step` that harmonic_alias collects: for m = 5461,
    // 27306/5461 gives 5, the last at bin 27305.
    const std::size_t count = top_bin / step;
    std::vector<double> w(count), re(count), im(count), cr(count), ci(count), sr(count), si(count);
    for (std::size_t j = 0; j < count; ++j) {
        w[j] = -2.0 * std::numbers::pi * static_cast<double>((j + 1) * step) / static_cast<double>(total);
        sr[j] = std::cos(w[j]);
        si[j] = std::sin(w[j]);
    }
    for (std::size_t i = 0; i < total; ++i) {
        if (i % 4096 == 0) {
            for (std::size_t j = 0; j < count; ++j) {
                cr[j] = std::cos(w[j] * static_cast<double>(i));
                ci[j] = std::sin(w[j] * static_cast<double>(i));
            }
        }
        const double x = osc.naive();
        osc.next();
        for (std::size_t j = 0; j < count; ++j) {
            re[j] += x * cr[j];
            im[j] += x * ci[j];
            // Turns the phasor by one sample; t keeps the new real part back until the imaginary
            // part has used the old one.
            const double t = cr[j] * sr[j] - ci[j] * si[j];
            ci[j] = cr[j] * si[j] + ci[j] * sr[j];
            cr[j] = t;
        }
    }
    std::vector<double> h(count);
    // Summing 256 times as many samples raises each amplitude 256-fold and its power 256²-fold;
    // the division brings it to the scale of a 65536-point spectrum.
    for (std::size_t j = 0; j < count; ++j) h[j] = (re[j] * re[j] + im[j] * im[j]) / static_cast<double>(over * over);
    return h;
}

testing::HarmonicAlias measure(const std::vector<double>& p, double m) {
    return testing::harmonic_alias(p, static_cast<std::size_t>(m), top_bin);
}

// With VELMORA_SYNC_SPECTRA_DIR set, the 976 Hz saw spectra go there as text for plotting.
void dump(const char* name, const std::vector<double>& p) { testing::write_spectrum("VELMORA_SYNC_SPECTRA_DIR", name, p, fs, n_points); }

double sinc(double x) { return x == 0.0 ? 1.0 : std::sin(std::numbers::pi * x) / (std::numbers::pi * x); }

TEST(SyncAliasEnergy, CubicBeatsPolyBlepAndLinearMatchesIt) {
    const char* names[] = {"sine", "saw", "pulse", "triangle"};
    for (const Waveform shape : {Waveform::Saw, Waveform::Pulse, Waveform::Triangle}) {
        for (const double m : {1333.0, 5461.0, 10923.0}) {
            for (const bool synced : {false, true}) {
                // The order must follow `kinds` and the indices 0 to 3 used below.
                const std::vector<double> spectra[] = {power_spectrum(render(Render::Naive, shape, m, synced)),
                                                       power_spectrum(render(Render::PolyBlep, shape, m, synced)),
                                                       power_spectrum(render(Render::Linear, shape, m, synced)),
                                                       power_spectrum(render(Render::Cubic, shape, m, synced))};
                if (shape == Waveform::Saw && m == 1333.0) {
                    const char* kinds[] = {"naive", "polyblep", "linear", "cubic"};
                    for (int r = 0; r < 4; ++r) dump((std::string(kinds[r]) + (synced ? "_sync" : "_free")).c_str(), spectra[r]);
                }
                const testing::HarmonicAlias naive = measure(spectra[0], m);
                const testing::HarmonicAlias blep = measure(spectra[1], m);
                const testing::HarmonicAlias linear = measure(spectra[2], m);
                const testing::HarmonicAlias cubic = measure(spectra[3], m);
                std::printf("%-8s %6.0f Hz %-6s naive %7.1f dB  polyblep %7.1f dB  linear %7.1f dB  cubic %7.1f dB\n",
                            names[static_cast<int>(shape)], fs * m / n_points, synced ? "sync" : "free",
                            naive.ratio_db, blep.ratio_db, linear.ratio_db, cubic.ratio_db);
                EXPECT_LE(cubic.ratio_db, blep.ratio_db - 12.0) << names[static_cast<int>(shape)] << " " << m << " " << synced;
                EXPECT_NEAR(linear.ratio_db, blep.ratio_db, 1.0) << names[static_cast<int>(shape)] << " " << m << " " << synced;
                // The reference walks 16777216 samples for every harmonic, and this check runs at
                // one pitch only.
                if (m != 5461.0) continue;
                // The cubic render's harmonics are the exact law's, shaped by the B-spline's sinc⁴.
                const std::vector<double> ref = reference_harmonics(shape, m, synced);
                ASSERT_EQ(ref.size(), cubic.harmonics.size());
                double strongest = 0.0;
                for (double r : ref) strongest = std::max(strongest, r);
                for (std::size_t k = 0; k < ref.size(); ++k) {
                    // Harmonics more than 40 dB under the strongest are passed over, such as the
                    // even ones of a free half-width pulse, which vanish in theory and would
                    // compare mere residue in dB.
                    if (ref[k] < strongest * 1e-4) continue;
                    const double f = static_cast<double>(k + 1) * m / n_points;
                    // 80·log10(sinc) is 20·log10(sinc⁴). With m = 5461 the first harmonic, f =
                    // 0.083, is expected 0.4 dB down and the fifth, f = 0.417, 10.6 dB down.
                    const double want_db = 10.0 * std::log10(ref[k]) + 80.0 * std::log10(sinc(f));
                    EXPECT_NEAR(10.0 * std::log10(cubic.harmonics[k]), want_db, 0.05)
                        << names[static_cast<int>(shape)] << " harmonic " << k + 1 << (synced ? " sync" : " free");
                }
            }
        }
    }
}

}  // namespace
}  // namespace velmora::synth
