#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/spectrum/harmonic_alias.hpp"
#include "tests/spectrum/polyblep_peer.hpp"
#include "tests/spectrum/power_spectrum.hpp"
#include "velmora/synth/modular/source_kernel_tables.hpp"
#include "velmora/synth/phase_reconstruction/moment_prefilter.hpp"
#include "velmora/synth/testing/wavetable_fixture.hpp"
#include "velmora/synth/wavetable/mixture_plan.hpp"

// Alias energy of the affine carrier end to end (integrator over a constant-frequency window,
// moment prefilter, decimator) for a 512-harmonic saw, beside the naive and PolyBLEP saws and a
// naive saw rendered at 256 times the rate. The carrier reads the saw from a table of Taylor
// cells (the series over 512 harmonics costs far too much per sample for a test). The spectra
// are 4096 points (65536 in the long form) and each pitch is a whole number of bins, so the
// renders repeat every 4096 samples: harmonics fall exactly on multiples of that bin and
// everything else below 20 kHz is alias or error. The long form, at 1333, 5461 and 10923 bins,
// gives the same figures within 0.5 dB in sixteen times the run.
namespace velmora::synth::phase_reconstruction {
namespace {

constexpr double carrier_fs = 48000.0;
constexpr std::size_t carrier_points = 4096;
// Longer than the prefilter and decimator span (the final 129 taps run at twice the rate): a
// measurement that starts inside it keeps the start-up transient, which reads as alias.
constexpr std::size_t carrier_settle = 256;
constexpr std::size_t carrier_top_bin = static_cast<std::size_t>(20000.0 / carrier_fs * carrier_points);
constexpr std::size_t carrier_line_top_bin = static_cast<std::size_t>(16000.0 / carrier_fs * carrier_points);
constexpr std::size_t carrier_over = 256;  // the reference's rate over 48 kHz

// A target of 1e-8, far below what −90 dB of alias allows.
const IntegrationSettings carrier_settings = testing::constant_settings(1e-8);

struct CarrierRender {
    std::vector<double> samples;
    bool all_read = true;
    std::uint64_t cell_pieces = 0;
};

// Pitch `bins` cycles per 4096 samples. Each sample's window starts on the exact phase
// (bins·n mod 4096)/4096, so every row is exact and the window stays linear.
CarrierRender render_carrier(const WavetableMixturePlan& plan, std::uint64_t bins) {
    const double d = static_cast<double>(bins) / carrier_points;
    const PrefilterKernel kernel = Prefilter::build_kernel();
    PrefilterHistory history;
    modular::SourceKernelTables tables;
    modular::SourceKernel::tables_init(tables);
    modular::DecimatorState decimator;
    CarrierRender out;
    for (std::size_t n = 0; n < carrier_settle + carrier_points; ++n) {
        const double phi0 = static_cast<double>((bins * n) % carrier_points) / carrier_points;
        PhaseWindow w;
        w.linear = 1;
        w.increment = d;
        for (std::size_t r = 0; r < 20; ++r) w.rows[r] = {phi0 + d * (static_cast<double>(r) - 9.0), 0.0, 1.0, 0.0, d * carrier_fs};
        PhaseMixtureWork work;
        const IntegrationResult reading = mixture_integrator::render_source(carrier_settings, w, plan, work);
        if (!reading.has_value() || work.reader_affine_admitted_intervals != 32u) {
            out.all_read = false;
            return out;
        }
        out.cell_pieces += work.reader_cell_pieces;
        std::array<double, 32> values{};
        for (std::size_t j = 0; j < 32; ++j) values[j] = Prefilter::apply(history, kernel, reading->panels[j].midpoints).value();
        const auto y = modular::Decimator::decimate_checked(decimator, tables, values);
        if (!y.has_value()) {
            out.all_read = false;
            return out;
        }
        if (n >= carrier_settle) out.samples.push_back(*y);
    }
    return out;
}

// The peer's naive saw and its PolyBLEP correction along the same pitch.
std::array<std::vector<double>, 2> render_peers(std::uint64_t bins) {
    const double d = static_cast<double>(bins) / carrier_points;
    peer::PolyBlepSync osc(1, d, d, false);
    std::array<std::vector<double>, 2> out;
    for (std::size_t i = 0; i < carrier_settle + carrier_points; ++i) {
        const double blep = osc.next();
        if (i < carrier_settle) continue;
        out[0].push_back(osc.naive());
        out[1].push_back(blep);
    }
    return out;
}

// The naive saw at 256 times the rate, its bins up to 20 kHz: an ideal low-pass decimation, so
// what aliases is only what folds about 6.1 MHz.
std::vector<double> reference_spectrum(std::uint64_t bins) {
    const std::size_t total = carrier_points * carrier_over;
    std::vector<double> x(total);
    for (std::size_t i = 0; i < total; ++i) x[i] = 2.0 * static_cast<double>((bins * i) % total) / static_cast<double>(total) - 1.0;
    return testing::power_spectrum(x);
}

TEST(CarrierAlias, SawOf512HarmonicsAliasesFarBelowPolyBlep) {
    // 8192 cells keep the degree-7 pieces within about 1e-9 of the 512-harmonic saw, and 8 kHz
    // spans 43 cells per panel (the reader takes up to 128).
    const auto table = testing::make_cell_template({testing::saw_wave(512)}, 512, 8192);
    const auto plan = WavetableMixturePlan::bind({table, carrier_fs, 1, 32}, std::nullopt);
    ASSERT_TRUE(plan.has_value());
    struct Pitch {
        std::uint64_t bins;
        const char* name;
    };
    const Pitch pitches[] = {{83, "976"}, {341, "4k"}, {683, "8k"}};  // 972.7, 3996.1 and 8003.9 Hz
    for (const Pitch& p : pitches) {
        const CarrierRender carrier = render_carrier(*plan, p.bins);
        ASSERT_TRUE(carrier.all_read) << p.name;
        const auto peers = render_peers(p.bins);
        const std::vector<double> spectra[] = {testing::power_spectrum(carrier.samples), testing::power_spectrum(peers[0]),
                                               testing::power_spectrum(peers[1])};
        const std::vector<double> reference = reference_spectrum(p.bins);
        const testing::HarmonicAlias carrier_alias = testing::harmonic_alias(spectra[0], p.bins, carrier_top_bin);
        const testing::HarmonicAlias reference_alias = testing::harmonic_alias(reference, p.bins, carrier_top_bin);
        const double ours = carrier_alias.ratio_db, ref = reference_alias.ratio_db;
        // The lines themselves: the 512-harmonic saw and the naive one share every harmonic
        // below 20 kHz, so below 16 kHz (clear of the decimator's passband edge) the carrier's
        // lines are the reference's.
        double line_error_db = 0.0;
        for (std::size_t k = 0; (k + 1) * p.bins <= carrier_line_top_bin; ++k) {
            const double full = reference_alias.harmonics[k] / (static_cast<double>(carrier_over) * carrier_over);
            line_error_db = std::max(line_error_db, std::abs(10.0 * std::log10(carrier_alias.harmonics[k] / full)));
        }
        const double naive = testing::harmonic_alias(spectra[1], p.bins, carrier_top_bin).ratio_db;
        const double blep = testing::harmonic_alias(spectra[2], p.bins, carrier_top_bin).ratio_db;
        std::printf("%6.1f Hz  carrier %7.1f dB  naive %7.1f dB  PolyBLEP %7.1f dB  256x reference %7.1f dB  "
                    "lines below 16 kHz within %.4f dB of it (%.1f cell pieces per sample)\n",
                    carrier_fs * static_cast<double>(p.bins) / carrier_points, ours, naive, blep, ref, line_error_db,
                    static_cast<double>(carrier.cell_pieces) / (carrier_settle + carrier_points));
        const char* kinds[] = {"carrier", "naive", "polyblep"};
        const double scale = static_cast<double>(carrier_points) * carrier_points;
        for (int k = 0; k < 3; ++k)
            testing::write_spectrum("VELMORA_CARRIER_SPECTRA_DIR", std::string(kinds[k]) + "_" + p.name, spectra[k],
                                    carrier_fs, carrier_points, scale);
        testing::write_spectrum("VELMORA_CARRIER_SPECTRA_DIR", std::string("reference_") + p.name, reference, carrier_fs,
                                carrier_points, scale * carrier_over * carrier_over);
        EXPECT_LE(ours, -90.0) << p.name;
        EXPECT_LE(ours, blep - 40.0) << p.name;
        EXPECT_LE(line_error_db, 0.05) << p.name;
    }
}

}  // namespace
}  // namespace velmora::synth::phase_reconstruction
