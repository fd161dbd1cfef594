// Cauchy tail bounds as the per-sample phase-reconstruction caller takes them: one phase
// trajectory (20 coefficients, its plan kept for the whole trajectory), eight bounds per sample
// with the sample's amplitude rows, e = 1 and u = 24, the power table emptied at every sample.
// Each bound with no cache, with the table, with the plan and with both; beside them the tail
// itself summed by MPFR at 256 bits for the same series, the cost of computing instead of bounding.
#include <benchmark/benchmark.h>

#include <array>
#include <cmath>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "support/cauchy_tail_oracle.hpp"
#include "velmora/dsp/cauchy/bounds.hpp"

namespace {

using velmora::dsp::CauchyPowerTable;
using velmora::dsp::Enclosure;
using velmora::dsp::PhasePlan;
namespace cauchy = velmora::dsp::cauchy;

constexpr std::size_t bounds_per_sample = 8;
constexpr std::size_t samples = 16;
constexpr std::uint64_t harmonics = 4;
constexpr double scale = 1.0;
constexpr double radius = 1.0;
constexpr std::uint64_t order = 24;

struct Trajectory {
    std::array<Enclosure, 20> phase{};
    // Per sample and bound: three amplitude rows of 20 coefficients.
    std::vector<std::array<std::array<Enclosure, 20>, 3>> rows;
};

const Trajectory& trajectory() {
    static const Trajectory t = [] {
        Trajectory v;
        std::uint64_t seed = 9;
        const auto next = [&seed] {
            seed = seed * 6364136223846793005ull + 1442695040888963407ull;
            return static_cast<double>(seed >> 11) * 0x1.0p-53;
        };
        for (std::size_t k = 0; k < 20; ++k) {
            const double x = (next() - 0.5) * 0.4 * std::pow(0.35, static_cast<double>(k));
            v.phase[k] = {x - std::fabs(x) * 0x1.0p-40, x + std::fabs(x) * 0x1.0p-40};
        }
        v.rows.resize(samples * bounds_per_sample);
        for (auto& triple : v.rows) {
            for (auto& row : triple) {
                for (std::size_t k = 0; k < 20; ++k) {
                    const double x = (next() - 0.5) * std::pow(0.5, static_cast<double>(k));
                    row[k] = {x - std::fabs(x) * 0x1.0p-40, x + std::fabs(x) * 0x1.0p-40};
                }
            }
        }
        return v;
    }();
    return t;
}

enum class Caches { none, table, plan, both };

// One sample's bound b with the given caches; state.range(0) is the number of amplitude rows.
std::optional<double> bound_of(const Trajectory& t, std::size_t i, std::size_t row_count, Caches caches,
                               PhasePlan& plan, CauchyPowerTable& table) {
    const auto& triple = t.rows[i];
    const std::array<cauchy::FactorRow, 3> all{triple[0], triple[1], triple[2]};
    const std::span<const cauchy::FactorRow> rows(all.data(), row_count);
    switch (caches) {
        case Caches::none: return cauchy::tail_bound_plain(t.phase, rows, scale, harmonics, radius, order);
        case Caches::table:
            return cauchy::tail_bound_with_table(t.phase, rows, scale, harmonics, radius, order, table);
        case Caches::plan: return cauchy::tail_bound_with_plan(plan, rows, scale, harmonics, radius, order);
        case Caches::both: return cauchy::tail_bound_with_plan(plan, rows, scale, harmonics, radius, order, &table);
    }
    return std::nullopt;
}

void run_bounds(benchmark::State& state, Caches caches) {
    const Trajectory& t = trajectory();
    const auto row_count = static_cast<std::size_t>(state.range(0));
    PhasePlan plan(t.phase);
    CauchyPowerTable table;
    for (auto _ : state) {
        for (std::size_t s = 0; s < samples; ++s) {
            table.clear();
            for (std::size_t b = 0; b < bounds_per_sample; ++b) {
                std::optional<double> bound = bound_of(t, s * bounds_per_sample + b, row_count, caches, plan, table);
                benchmark::DoNotOptimize(bound);
            }
        }
    }
    // Seconds per (bounds / 10^6): microseconds per bound.
    state.counters["us_per_bound"] =
        benchmark::Counter(static_cast<double>(state.iterations() * samples * bounds_per_sample) * 1e-6,
                           benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    // The mean bound, outside the timing: the same for every variant.
    double sum = 0.0;
    for (std::size_t i = 0; i < samples * bounds_per_sample; ++i) {
        sum += bound_of(t, i, row_count, caches, plan, table).value_or(-1.0);
    }
    state.counters["mean_bound"] = sum / static_cast<double>(samples * bounds_per_sample);
}

void BM_cauchy_bound_no_cache(benchmark::State& s) { run_bounds(s, Caches::none); }
void BM_cauchy_bound_table(benchmark::State& s) { run_bounds(s, Caches::table); }
void BM_cauchy_bound_plan(benchmark::State& s) { run_bounds(s, Caches::plan); }
void BM_cauchy_bound_plan_and_table(benchmark::State& s) { run_bounds(s, Caches::both); }

// The tail of one of the same integrands (midpoint coefficients, waveform 4 harmonics) summed
// at 256 bits until the rest is below 2^-200 of it.
void BM_cauchy_tail_mpfr_direct_sum(benchmark::State& state) {
    const Trajectory& t = trajectory();
    velmora::dsp::oracle::TailSeries series;
    for (const Enclosure& a : t.phase) {
        series.phase.push_back(0.5 * (a.lower + a.upper));
    }
    for (const auto& row : t.rows[0]) {
        std::vector<double> points;
        for (const Enclosure& a : row) {
            points.push_back(0.5 * (a.lower + a.upper));
        }
        series.rows.push_back(points);
    }
    series.c = scale;
    series.d = harmonics;
    series.shift = 0.3;
    series.e = radius;
    series.order = order;
    std::size_t terms = 0;
    double tail = 0.0;
    for (auto _ : state) {
        const auto sum = velmora::dsp::oracle::cauchy_tail(series);
        terms = sum.terms;
        tail = sum.up;
        benchmark::DoNotOptimize(tail);
    }
    state.counters["us_per_sum"] = benchmark::Counter(static_cast<double>(state.iterations()) * 1e-6,
                                                      benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    state.counters["terms"] = static_cast<double>(terms);
    state.counters["tail"] = tail;
}

BENCHMARK(BM_cauchy_bound_no_cache)->Arg(1)->Arg(3);
BENCHMARK(BM_cauchy_bound_table)->Arg(1)->Arg(3);
BENCHMARK(BM_cauchy_bound_plan)->Arg(1)->Arg(3);
BENCHMARK(BM_cauchy_bound_plan_and_table)->Arg(1)->Arg(3);
BENCHMARK(BM_cauchy_tail_mpfr_direct_sum);

}  // namespace
