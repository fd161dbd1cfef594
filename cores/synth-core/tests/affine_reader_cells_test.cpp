#include <mpfr.h>

#include <array>
#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

#include <gtest/gtest.h>

#include "velmora/synth/testing/wavetable_fixture.hpp"
#include "velmora/synth/wavetable/affine_carrier.hpp"
#include "velmora/synth/wavetable/affine_reader.hpp"
#include "velmora/synth/wavetable/mixture_plan.hpp"
#include "velmora/testing/alloc_counter.hpp"

// The reader's cell walk over a frame of random degree-7 cells, with and without its moment tree
// and point-evaluation bounds, against the exact panel moments of the cell table (MPFR).
namespace velmora::synth::phase_reconstruction {
namespace {

namespace iv = dsp::interval;

constexpr mpfr_prec_t reader_bits = 256;

struct ReaderReal {
    mpfr_t v;
    ReaderReal() { mpfr_init2(v, reader_bits); mpfr_set_zero(v, 1); }
    ReaderReal(const ReaderReal&) = delete;
    ReaderReal& operator=(const ReaderReal&) = delete;
    ~ReaderReal() { mpfr_clear(v); }
};

double reader_binomial(int n, int k) {
    double r = 1.0;
    for (int i = 1; i <= k; ++i) r = r * (n - k + i) / i;
    return r;
}

struct CellFrame {
    std::vector<dsp::AffineMomentCell> cells;
    FrameMomentData stored;
    std::shared_ptr<WavetableTemplate> table;
    std::optional<WavetableMixturePlan> plan;
};

struct FrameOptions {
    std::uint64_t cells = 64;
    bool tree = true;
    bool point = true;
    double derivative_bound = 0.0;
    bool phase_variation = true;  // false: a zero phase variation bound
};

// One level, one frame: the sine fixture's records and bands with random continuous cells in
// place of its (absent) cell table. The phase variation bound is the cells' largest slope per cycle.
CellFrame cell_frame(const FrameOptions& o, std::uint32_t seed = 7) {
    CellFrame f;
    std::mt19937_64 rng(seed);
    std::uniform_real_distribution<double> coefficient(-0.5, 0.5);
    const auto dyadic = [&] { return std::ldexp(std::round(std::ldexp(coefficient(rng), 20)), -20); };
    f.cells.resize(o.cells);
    // Continuous over the cycle, so that the phase variation bound holds across cell edges: each
    // cell starts where the one before ends (all sums exact with these coefficients).
    const double first = dyadic();
    double at = first;
    for (std::size_t i = 0; i < f.cells.size(); ++i) {
        auto& c = f.cells[i].c;
        const double end = i + 1 == f.cells.size() ? first : dyadic();
        c[0] = at;
        double rest = 0.0;
        for (std::size_t j = 2; j < 8; ++j) rest += (c[j] = dyadic());
        c[1] = end - at - rest;
        at = end;
    }
    f.stored = testing::moment_data(f.cells, o.tree);
    // The point bounds also bound every cell's values and slope.
    const double value = f.stored.point->bp, slope = f.stored.point->bd;
    if (!o.point) f.stored.point.reset();
    f.table = testing::make_template({testing::sine_wave()}, {64});
    f.table->levels[0].frames[0].cells = f.cells;
    f.table->derivative_bound = o.derivative_bound;
    f.table->phase_variation_bound = o.phase_variation ? slope * static_cast<double>(o.cells) * 1.000001 : 0.0;
    f.table->magnitude_bound = value * 1.000001;
    f.table->moment_list = {{f.stored}};
    f.plan = *WavetableMixturePlan::bind({f.table, 48000.0, 1, 32}, std::nullopt);
    return f;
}

struct ReaderRun {
    CarrierOutcome outcome;
    PhaseMixtureWork work;
};

constexpr double reader_amplitude = 0.5;

ReaderRun run_reader(const CellFrame& f, double start, double increment, std::uint64_t first, std::uint64_t end,
                     double target = 1e-9, double bound = 0.0) {
    const IntegrationSettings s = testing::constant_settings(target);
    PhaseWindow window;
    ReaderRun r{NotApplicable{}, {}};
    const IntegratorContext context{&*f.plan, &s, &window, &r.work};
    const auto classification = MixtureClassification::classify(*f.plan, iv::point(0.0), iv::point(440.0),
                                                                iv::point(440.0), true, 0.0, true, 440.0);
    const AffinePhase phase{iv::point(start), increment, reader_amplitude, 0.0, 440.0};
    r.outcome = AffineReader::read_cells(context, phase, classification, first, end, bound);
    return r;
}

// amplitude·∫_0^1 B_k(x)·f(w·(φ0 + d·(j + x)/32)) dx for the cell table f, exactly but for 256-bit
// rounding, compared with the enclosure: -1 below, 0 inside, 1 above.
std::array<int, 8> compare_exact(const CellFrame& f, double phi0, double d, std::uint64_t panel,
                                 const BernsteinMoments8& reading) {
    const auto w = static_cast<long>(f.cells.size());
    ReaderReal p, v, t, x0, x1, a, term, sum[8], powers[16], q[8];
    // p = w·(φ0 + d·j/32), v = w·d/32, both exact at this precision.
    mpfr_set_d(p.v, d, MPFR_RNDN);
    mpfr_mul_ui(p.v, p.v, panel, MPFR_RNDN);
    mpfr_div_ui(p.v, p.v, 32, MPFR_RNDN);
    mpfr_add_d(p.v, p.v, phi0, MPFR_RNDN);
    mpfr_mul_si(p.v, p.v, w, MPFR_RNDN);
    mpfr_set_d(v.v, d, MPFR_RNDN);
    mpfr_mul_si(v.v, v.v, w, MPFR_RNDN);
    mpfr_div_ui(v.v, v.v, 32, MPFR_RNDN);
    mpfr_add(t.v, p.v, v.v, MPFR_RNDN);
    const long lo = mpfr_get_si(mpfr_cmp(p.v, t.v) <= 0 ? p.v : t.v, MPFR_RNDD);
    const long hi = mpfr_sgn(v.v) == 0 ? lo : mpfr_get_si(mpfr_cmp(p.v, t.v) <= 0 ? t.v : p.v, MPFR_RNDU);
    for (long cell = lo; cell <= std::max(lo, hi - 1); ++cell) {
        // The panel times at which the phase is inside cell `cell`.
        if (mpfr_sgn(v.v) == 0) {
            mpfr_set_ui(x0.v, 0, MPFR_RNDN);
            mpfr_set_ui(x1.v, 1, MPFR_RNDN);
        } else {
            for (int side = 0; side < 2; ++side) {
                mpfr_t& x = side == 0 ? x0.v : x1.v;
                mpfr_set_si(x, cell + side, MPFR_RNDN);
                mpfr_sub(x, x, p.v, MPFR_RNDN);
                mpfr_div(x, x, v.v, MPFR_RNDN);
                if (mpfr_cmp_ui(x, 0) < 0) mpfr_set_ui(x, 0, MPFR_RNDN);
                if (mpfr_cmp_ui(x, 1) > 0) mpfr_set_ui(x, 1, MPFR_RNDN);
            }
            if (mpfr_cmp(x0.v, x1.v) > 0) mpfr_swap(x0.v, x1.v);
        }
        // q(x) = c(p − cell + v·x) in powers of x.
        const auto& c = f.cells[static_cast<std::size_t>(((cell % w) + w) % w)].c;
        mpfr_sub_si(a.v, p.v, cell, MPFR_RNDN);
        for (int m = 0; m < 8; ++m) {
            mpfr_set_ui(q[m].v, 0, MPFR_RNDN);
            for (int i = m; i < 8; ++i) {
                mpfr_pow_ui(term.v, a.v, static_cast<unsigned long>(i - m), MPFR_RNDN);
                mpfr_pow_ui(t.v, v.v, static_cast<unsigned long>(m), MPFR_RNDN);
                mpfr_mul(term.v, term.v, t.v, MPFR_RNDN);
                mpfr_mul_d(term.v, term.v, c[static_cast<std::size_t>(i)] * reader_binomial(i, m), MPFR_RNDN);
                mpfr_add(q[m].v, q[m].v, term.v, MPFR_RNDN);
            }
        }
        // ∫ x^n over [x0, x1] = (x1^(n+1) − x0^(n+1))/(n+1), n = 0..14.
        for (int n = 0; n < 15; ++n) {
            mpfr_pow_ui(powers[n].v, x1.v, static_cast<unsigned long>(n + 1), MPFR_RNDN);
            mpfr_pow_ui(t.v, x0.v, static_cast<unsigned long>(n + 1), MPFR_RNDN);
            mpfr_sub(powers[n].v, powers[n].v, t.v, MPFR_RNDN);
            mpfr_div_ui(powers[n].v, powers[n].v, static_cast<unsigned long>(n + 1), MPFR_RNDN);
        }
        for (int k = 0; k < 8; ++k) {
            for (int m = 0; m < 8; ++m) {
                for (int s = 0; s <= 7 - k; ++s) {
                    const double b = reader_binomial(7, k) * reader_binomial(7 - k, s) * ((s % 2) != 0 ? -1.0 : 1.0);
                    mpfr_mul(term.v, q[m].v, powers[m + k + s].v, MPFR_RNDN);
                    mpfr_mul_d(term.v, term.v, b, MPFR_RNDN);
                    mpfr_add(sum[k].v, sum[k].v, term.v, MPFR_RNDN);
                }
            }
        }
    }
    std::array<int, 8> out{};
    for (std::size_t k = 0; k < 8; ++k) {
        mpfr_mul_d(sum[k].v, sum[k].v, reader_amplitude, MPFR_RNDN);
        out[k] = mpfr_cmp_d(sum[k].v, reading[k].lower) < 0 ? -1 : mpfr_cmp_d(sum[k].v, reading[k].upper) > 0 ? 1 : 0;
    }
    return out;
}

const MixtureReading* reading_of(const ReaderRun& r) { return std::get_if<MixtureReading>(&r.outcome); }

TEST(AffineReaderCells, ZeroIncrementReadsOnePiecePerPanel) {
    const CellFrame f = cell_frame({64, true, false});
    const ReaderRun r = run_reader(f, 0.3, 0.0, 0, 32);
    const MixtureReading* reading = reading_of(r);
    ASSERT_NE(reading, nullptr);
    EXPECT_EQ(r.work.reader_affine_attempts, 1u);
    EXPECT_EQ(r.work.reader_cell_pieces, 32u);
    EXPECT_EQ(r.work.reader_cell_boundaries, 0u);
    EXPECT_EQ(r.work.reader_moment_blocks, 0u);
    EXPECT_EQ(r.work.affine_admitted_intervals, 32u);
    EXPECT_EQ(r.work.reader_affine_admitted_intervals, 32u);
    for (std::uint64_t j = 0; j < 32; ++j) {
        EXPECT_EQ(reading->panels[j].pieces, 1u);
        EXPECT_EQ(compare_exact(f, 0.3, 0.0, j, reading->panels[j].moments), (std::array<int, 8>{})) << j;
    }
}

TEST(AffineReaderCells, GridSizesAndSpanLengths) {
    struct Case {
        const char* name;
        std::uint64_t cells;
        double start, increment;
        bool read;
        bool tree;
    };
    // One panel of a 1024-cell grid sweeps 32·d·1024/32 cells: 127.5 from a quarter cell gives a
    // run of 128, 128 from half a cell one of 129.
    const Case cases[] = {
        {"grid of 4 cells", 4, 0.3, 0.01, false, false},
        {"grid of 131072 cells", 131072, 0.3, 1e-5, false, false},
        {"grid of 8 cells", 8, 0.3, 0.01, true, true},
        {"run of 128 cells", 1024, 0.25 / 1024, 127.5 / 1024, true, true},
        {"run of 129 cells", 1024, 0.5 / 1024, 128.0 / 1024, false, true},
    };
    for (const Case& c : cases) {
        const CellFrame f = cell_frame({c.cells, c.tree, true});
        const ReaderRun r = run_reader(f, c.start, c.increment * 32.0, 0, 1);
        const MixtureReading* reading = reading_of(r);
        ASSERT_EQ(reading != nullptr, c.read) << c.name;
        EXPECT_EQ(r.work.reader_affine_attempts, 1u) << c.name;
        if (!reading) {
            EXPECT_EQ(r.work.reader_cell_pieces, 0u) << c.name;
            continue;
        }
        EXPECT_EQ(compare_exact(f, c.start, c.increment * 32.0, 0, reading->panels[0].moments), (std::array<int, 8>{}))
            << c.name;
    }
}

TEST(AffineReaderCells, RetriesOnlyAfterStoredData) {
    struct Case {
        const char* name;
        bool tree, point;
        double increment;  // per sample
        std::uint32_t fallbacks;
        bool blocks;
    };
    // A target no reading can meet, with a panel tolerance of exactly 0: every attempt is rejected.
    const Case cases[] = {
        {"no tree block, no point data: no retry", false, false, 0.0, 0, false},
        {"a tree block: one retry", true, false, 32.0 * 40.5 / 64, 1, true},
        {"point data: one retry", false, true, 0.0, 1, false},
    };
    for (const Case& c : cases) {
        const CellFrame f = cell_frame({64, c.tree, c.point, 0.0, false});
        const ReaderRun r = run_reader(f, 0.001, c.increment, 0, 1, 1e-300);
        EXPECT_TRUE(std::holds_alternative<NotApplicable>(r.outcome)) << c.name;
        EXPECT_EQ(r.work.reader_moment_fallbacks, c.fallbacks) << c.name;
        EXPECT_EQ(r.work.reader_moment_blocks > 0, c.blocks) << c.name;
    }
}

TEST(AffineReaderCells, RefusesBeforeReadingAnything) {
    // A derivative bound that puts the panel tolerance above the target.
    const CellFrame loose = cell_frame({64, true, true, 1.0});
    ReaderRun r = run_reader(loose, 0.3, 0.01, 0, 32);
    EXPECT_TRUE(std::holds_alternative<NotApplicable>(r.outcome));
    EXPECT_EQ(r.work.reader_cell_pieces, 0u);
    // The sine fixture alone carries no cells.
    CellFrame none = cell_frame({64, false, false});
    none.table->levels[0].frames[0].cells = {};
    r = run_reader(none, 0.3, 0.01, 0, 32);
    EXPECT_TRUE(std::holds_alternative<NotApplicable>(r.outcome));
    EXPECT_EQ(r.work.reader_affine_attempts, 1u);
    // More than 16384 cells over the sample: 32 panels of 600 cells.
    const CellFrame wide = cell_frame({8192, false, false});
    r = run_reader(wide, 0.0, 600.0 * 32 / 8192, 0, 32);
    EXPECT_TRUE(std::holds_alternative<NotApplicable>(r.outcome));
    // A counter at its largest value is an error naming the first panel.
    const CellFrame f = cell_frame({64, true, true});
    const IntegrationSettings s = testing::constant_settings(1e-9);
    PhaseWindow window;
    PhaseMixtureWork work;
    work.reader_affine_attempts = UINT32_MAX;
    const IntegratorContext context{&*f.plan, &s, &window, &work};
    const auto classification = MixtureClassification::classify(*f.plan, iv::point(0.0), iv::point(440.0),
                                                                iv::point(440.0), true, 0.0, true, 440.0);
    const auto out = AffineReader::read_cells(context, {iv::point(0.3), 0.01, 0.5, 0.0, 440.0}, classification, 5, 9, 0.0);
    const auto* e = std::get_if<PhaseMixtureIntegrationError>(&out);
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->failure, PhaseMixtureFailure::WorkBudgetExceeded);
    EXPECT_EQ(e->interval_index, 5u);
}

// Random starts and increments both ways, across the cycle's end, with each kind of stored data.
TEST(AffineReaderCells, ReadingsContainTheExactMoments) {
    std::mt19937_64 rng(11);
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    const FrameOptions kinds[] = {{256, true, true}, {256, true, false}, {256, false, true}, {256, false, false}};
    int readings = 0;
    for (const FrameOptions& kind : kinds) {
        const CellFrame f = cell_frame(kind, 3);
        std::uint32_t blocks = 0;
        for (int trial = 0; trial < 12; ++trial) {
            const double start = unit(rng);
            // Up to about 126 cells per panel, either way.
            const double d = (unit(rng) < 0.5 ? -1.0 : 1.0) * std::pow(10.0, -3.0 + 5.1 * unit(rng)) * 32.0 / 256.0;
            const ReaderRun r = run_reader(f, start, d, 0, 32, 1e-6);
            const MixtureReading* reading = reading_of(r);
            if (!reading) continue;
            ++readings;
            blocks += r.work.reader_moment_blocks;
            for (std::uint64_t j = 0; j < 32; ++j) {
                ASSERT_EQ(compare_exact(f, start, d, j, reading->panels[j].moments), (std::array<int, 8>{}))
                    << "start " << start << " increment " << d << " panel " << j;
                for (double radius : reading->panels[j].radii) EXPECT_LE(radius, 1e-6);
            }
        }
        EXPECT_EQ(blocks > 0, kind.tree) << "tree " << kind.tree << " point " << kind.point;
    }
    EXPECT_GT(readings, 30);
}

// The integrator's carrier reads a frame with cells through the reader, before its harmonic
// series, and allocates nothing doing so.
TEST(AffineReaderCells, CarrierReadsTheCellsWithoutAllocating) {
    const CellFrame f = cell_frame({256, true, true});
    const IntegrationSettings s = testing::constant_settings(1e-9);
    PhaseWindow w;
    w.linear = 1;
    w.increment = 1000.0 / 48000.0;
    for (std::size_t r = 0; r < 20; ++r) w.rows[r] = {0.2 + w.increment * (static_cast<double>(r) - 9.0), 0.0, 0.5, 0.0, 440.0};
    PhaseMixtureWork work;
    const auto first = mixture_integrator::render_source(s, w, *f.plan, work);
    ASSERT_TRUE(first.has_value());
    EXPECT_EQ(work.reader_affine_admitted_intervals, 32u);
    EXPECT_EQ(work.affine_harmonics, 0u);
    for (std::uint64_t j = 0; j < 32; ++j) {
        EXPECT_EQ(compare_exact(f, 0.2, w.increment, j, first->panels[j].moments), (std::array<int, 8>{})) << j;
    }
    int read = 0;
    const velmora::testing::AllocationCounter counter;
    for (int n = 0; n < 10000; ++n) {
        for (auto& row : w.rows) row[0] += w.increment;
        read += mixture_integrator::render_source(s, w, *f.plan, work).has_value();
    }
    EXPECT_EQ(counter.allocations(), 0u);
    EXPECT_EQ(read, 10000);
}

}  // namespace
}  // namespace velmora::synth::phase_reconstruction
