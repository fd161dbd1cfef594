// Packed Horner steps and the Gauss row step with the AVX2 flag beside the baseline kernels on
// the same arrays (the results are checked for identical bits first), and
// AffineMomentCell::evaluate per cell beside a plain-double 8-point Gauss quadrature of the same
// cell, which has no error bound at all.
#include <benchmark/benchmark.h>

#include <array>
#include <cstdint>
#include <cstring>
#include <vector>

#include "velmora/dsp/affine_moments.hpp"
#include "velmora/dsp/kernel_tier.hpp"
#include "velmora/dsp/packed_horner.hpp"

namespace {

using namespace velmora::dsp;

// Times packed interval kernels with the AVX2 flag on and off, and whole cell evaluations beside a
// plain-double quadrature. Inputs come from fixed seeds, so every run and both flag settings see
// the same numbers. Each kernel benchmark first asks whether the processor can run the requested
// variant, then compares its bits with a baseline run, and only then enters the timed loop; a
// failure in either step ends it with an error. The cell benchmarks take another path: they build
// random cells and the moment table up front and time the evaluation alone.
double next_unit(std::uint64_t& seed) {
    seed = seed * 6364136223846793005ull + 1442695040888963407ull;
    return static_cast<double>(seed >> 11) * 0x1.0p-53;
}

// Lower bounds fall in [-scale/2, scale/2) and widths stay below 1e-6. The seed is taken by value,
// so the same arguments give the same lanes again.
std::vector<Enclosure> random_lanes(std::size_t n, std::uint64_t seed, double scale) {
    std::vector<Enclosure> v;
    for (std::size_t i = 0; i < n; ++i) {
        const double a = (next_unit(seed) - 0.5) * scale;
        v.push_back({a, a + next_unit(seed) * 1e-6});
    }
    return v;
}

// Stricter than comparing values: 0.0 and -0.0 differ here, while NaNs with equal bits match. The
// size test comes first so that memcmp cannot read past the shorter vector.
bool same_bits(const std::vector<Enclosure>& a, const std::vector<Enclosure>& b) {
    return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size() * sizeof(Enclosure)) == 0;
}

// Whether AVX2 may be used; the benchmark is skipped for the AVX2 flag without it.
bool usable(benchmark::State& state, bool avx2) {
    // SkipWithError does not leave the benchmark function, so callers must return on false; going
    // on would execute AVX2 instructions on a processor without them.
    if (avx2 && !kernel_tier_supported(KernelTier::Avx2)) {
        state.SkipWithError("no AVX2 on this processor");
        return false;
    }
    return true;
}

void per_lane_step(benchmark::State& state, std::size_t lanes, std::size_t steps) {
    state.counters["ns_per_lane_step"] = benchmark::Counter(static_cast<double>(state.iterations() * lanes * steps),
                                                            benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

// Checks the AVX2 result against the baseline from the same start, then times `run` from that
// start per iteration; `steps` lane steps per lane and run.
template <typename Run>
void time_from_start(benchmark::State& state, bool avx2, const std::vector<Enclosure>& start, std::size_t steps, Run run) {
    std::vector<Enclosure> acc = start;
    std::vector<Enclosure> check = start;
    // With the flag off both runs take the baseline path, so the comparison only has something to
    // find when the flag is on.
    run(false, check);
    run(avx2, acc);
    if (!same_bits(acc, check)) {
        state.SkipWithError("AVX2 and baseline bits differ");
        return;
    }
    for (auto _ : state) {
        // Resets the accumulators, which run updates in place; otherwise each iteration would go
        // on from the previous result and work on other values. The copy is timed, equally for
        // both flags, and reuses the storage because the sizes match.
        acc = start;
        run(avx2, acc);
        benchmark::DoNotOptimize(acc.data());
        benchmark::ClobberMemory();
    }
    per_lane_step(state, start.size(), steps);
}

// A degree-7 polynomial per lane at one argument: eight Horner steps.
void horner_steps(bool avx2, Enclosure x, const std::array<std::vector<Enclosure>, 8>& coef, std::vector<Enclosure>& acc) {
    // Starts from the top coefficients and also gives acc its size, so callers may pass an empty
    // vector.
    acc = coef[7];
    // The test decrements j before the body, which therefore sees 6 down to 0: seven interval
    // steps after the copy. An unsigned j could not be tested with j >= 0.
    for (std::size_t j = 7; j-- > 0;) {
        packed::real_enclosure(avx2, x, coef[j], acc);
    }
}

void BM_packed_horner(benchmark::State& state) {
    const auto lanes = static_cast<std::size_t>(state.range(0));
    const bool avx2 = state.range(1) != 0;
    if (!usable(state, avx2)) {
        return;
    }
    std::array<std::vector<Enclosure>, 8> coef;
    for (std::size_t j = 0; j < 8; ++j) {
        // A separate seed per row, 11 to 18, keeps the eight coefficient rows from being copies of
        // each other.
        coef[j] = random_lanes(lanes, 11 + j, 2.0);
    }
    const Enclosure x{0.3, 0.30000001};
    std::vector<Enclosure> acc;
    std::vector<Enclosure> check;
    horner_steps(false, x, coef, check);
    horner_steps(avx2, x, coef, acc);
    if (!same_bits(acc, check)) {
        state.SkipWithError("AVX2 and baseline bits differ");
        return;
    }
    for (auto _ : state) {
        horner_steps(avx2, x, coef, acc);
        benchmark::DoNotOptimize(acc.data());
        benchmark::ClobberMemory();
    }
    // Seven matches the steps in horner_steps; the initial copy is in the time but not in the
    // count.
    per_lane_step(state, lanes, 7);
}

// The per-lane argument form: the baseline is one one-lane step per lane.
void BM_packed_horner_lanes(benchmark::State& state) {
    const auto lanes = static_cast<std::size_t>(state.range(0));
    const bool avx2 = state.range(1) != 0;
    if (!usable(state, avx2)) {
        return;
    }
    const std::vector<Enclosure> x = random_lanes(lanes, 3, 1.0);
    const std::vector<Enclosure> coef = random_lanes(lanes, 5, 2.0);
    const std::vector<Enclosure> start = random_lanes(lanes, 7, 2.0);
    const auto run = [&](bool vector, std::vector<Enclosure>& acc) {
        if (vector) {
            packed::horner_lanes_avx2(x, coef, acc);
        } else {
            for (std::size_t i = 0; i < lanes; ++i) {
                // One-element views let the shared-argument kernel take a different x for each
                // lane, writing through the view into acc.
                packed::horner_step(x[i], std::span(coef).subspan(i, 1), std::span(acc).subspan(i, 1));
            }
        }
    };
    time_from_start(state, avx2, start, 1, run);
}

void BM_packed_accumulate(benchmark::State& state) {
    const auto lanes = static_cast<std::size_t>(state.range(0));
    const bool avx2 = state.range(1) != 0;
    if (!usable(state, avx2)) {
        return;
    }
    const std::vector<Enclosure> v = random_lanes(lanes, 13, 2.0);
    const std::vector<Enclosure> start = random_lanes(lanes, 17, 2.0);
    const auto run = [&](bool vector, std::vector<Enclosure>& acc) {
        // The count must stay equal to the 8 passed to time_from_start below, or the time per lane
        // step is scaled wrongly.
        for (int step = 0; step < 8; ++step) {
            packed::complex_enclosure(vector, {0.25, 0.2500001}, v, acc);
        }
    };
    time_from_start(state, avx2, start, 8, run);
}

// One node's powers and weighted value, as the Gauss branch forms them.
struct Node {
    Enclosure w;
    MomentRow v, r;
};

std::vector<Node> nodes(std::size_t n) {
    std::vector<Node> out;
    std::uint64_t seed = 23;
    for (std::size_t i = 0; i < n; ++i) {
        const double v = next_unit(seed);
        const Enclosure ve{v, v + 1e-12};
        const Enclosure re{1.0 - v - 1e-12, 1.0 - v};
        Node node{{next_unit(seed), 0.0}, {}, {}};
        // The upper bound depends on the random lower one, so it is filled in after the
        // initializer has drawn it.
        node.w.upper = node.w.lower + 1e-9;
        // Power zero is exactly 1 and seeds the recurrence below, where power k is built from
        // power k - 1 and its interval widens on the way.
        node.v[0] = node.r[0] = {1.0, 1.0};
        for (std::size_t k = 1; k < 8; ++k) {
            node.v[k] = interval::mul_unless_zero(node.v[k - 1], ve);
            node.r[k] = interval::mul_unless_zero(node.r[k - 1], re);
        }
        out.push_back(node);
    }
    return out;
}

void BM_gauss_row_step(benchmark::State& state) {
    const bool avx2 = state.range(0) != 0;
    if (!usable(state, avx2)) {
        return;
    }
    const std::vector<Node> all = nodes(64);
    const auto run = [&](bool vector) {
        // Fresh sums on every call, so each timed run repeats exactly the work whose bits were
        // compared.
        MomentRow sums{};
        for (const Node& n : all) {
            gauss_rows::accumulate(n.w, n.v, n.r, gauss_rows::binomial7, sums, vector);
        }
        return sums;
    };
    const MomentRow a = run(false);
    const MomentRow b = run(avx2);
    if (std::memcmp(a.data(), b.data(), sizeof(a)) != 0) {
        state.SkipWithError("AVX2 and baseline bits differ");
        return;
    }
    for (auto _ : state) {
        benchmark::DoNotOptimize(run(avx2));
    }
    // One row step is one node, so an iteration counts as 64.
    state.counters["ns_per_row_step"] = benchmark::Counter(static_cast<double>(state.iterations() * all.size()),
                                                           benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

struct CellCase {
    AffineMomentCell cell;
    // Ends of a straight path: u goes from u0 to u1 while v goes from v0 to v1.
    double u0, u1, v0, v1;
};

// Random degree-7 cells on paths in both directions; Gauss paths over a part of the basis range
// or Taylor paths over the whole of it.
std::vector<CellCase> cells(bool full_range) {
    std::vector<CellCase> out;
    std::uint64_t seed = full_range ? 31 : 37;
    for (int i = 0; i < 256; ++i) {
        CellCase c{};
        for (double& x : c.cell.c) {
            x = next_unit(seed) - 0.5;
        }
        // The two u ends are drawn independently, so u may rise or fall along the path, whereas v
        // never falls.
        c.u0 = next_unit(seed);
        c.u1 = next_unit(seed);
        c.v0 = full_range ? 0.0 : next_unit(seed) * 0.5;
        // On a partial range v0 is below 0.5 and the length is below 0.5 too, so v1 stays under 1.
        // Draws of 0.4 and 0.6 give the path from 0.2 to 0.5.
        c.v1 = full_range ? 1.0 : c.v0 + next_unit(seed) * 0.5;
        out.push_back(c);
    }
    return out;
}

void per_cell(benchmark::State& state, std::size_t n) {
    state.counters["ns_per_cell"] = benchmark::Counter(static_cast<double>(state.iterations() * n),
                                                       benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

// Args: full range (Taylor branch) or not, packed flag.
void BM_affine_cell_evaluate(benchmark::State& state) {
    const std::vector<CellCase> all = cells(state.range(0) != 0);
    const bool packed = state.range(1) != 0;
    const AffineMomentTable table = AffineMomentTable::build();
    for (auto _ : state) {
        for (const CellCase& c : all) {
            // Each path end is passed as an interval of zero width, so the input adds no
            // uncertainty of its own.
            benchmark::DoNotOptimize(c.cell.evaluate(table, {c.u0, c.u0}, {c.u1, c.u1}, {c.v0, c.v0}, {c.v1, c.v1}, packed));
        }
    }
    per_cell(state, all.size());
}

// The same moments in plain doubles: 8-point Gauss-Legendre, no enclosure, no checks.
void BM_affine_cell_plain_gauss(benchmark::State& state) {
    const std::vector<CellCase> all = cells(state.range(0) != 0);
    const AffineMomentTable table = AffineMomentTable::build();
    std::array<double, 8> t{};
    std::array<double, 8> w{};
    for (std::size_t i = 0; i < 8; ++i) {
        // The midpoints of the table's enclosures serve as plain nodes and weights, computed once
        // outside the timing.
        t[i] = 0.5 * (table.nodes[i].lower + table.nodes[i].upper);
        w[i] = 0.5 * (table.weights[i].lower + table.weights[i].upper);
    }
    for (auto _ : state) {
        for (const CellCase& c : all) {
            std::array<double, 8> m{};
            for (std::size_t i = 0; i < 8; ++i) {
                // The same node position moves u and v together, which keeps the sample on the
                // straight path. With u0 = 0.8, u1 = 0.4 and a node at 0.25, u is 0.7.
                const double u = c.u0 + (c.u1 - c.u0) * t[i];
                const double v = c.v0 + (c.v1 - c.v0) * t[i];
                double p = c.cell.c[7];
                for (std::size_t j = 7; j-- > 0;) {
                    p = p * u + c.cell.c[j];
                }
                std::array<double, 8> vp{};
                std::array<double, 8> rp{};
                vp[0] = rp[0] = 1.0;
                for (std::size_t n = 1; n < 8; ++n) {
                    vp[n] = vp[n - 1] * v;
                    rp[n] = rp[n - 1] * (1.0 - v);
                }
                const double pw = p * w[i];
                for (std::size_t k = 0; k < 8; ++k) {
                    // The polynomial and the basis factor are each of degree 7 along the path, 14
                    // together. Eight Gauss-Legendre points integrate up to degree 15 exactly, so
                    // only rounding and the rounded nodes and weights are left as error.
                    m[k] += gauss_rows::binomial7[k] * vp[k] * rp[7 - k] * pw;
                }
            }
            for (double& x : m) {
                // The nodes cover a unit interval, so the sum is scaled by the length in v, for
                // instance 0.3 for a path from 0.2 to 0.5. Doing this after the loop saves a
                // product per node.
                x *= c.v1 - c.v0;
            }
            benchmark::DoNotOptimize(m);
        }
    }
    per_cell(state, all.size());
}

void lane_args(benchmark::internal::Benchmark* b) {
    for (int lanes : {8, 16, 64}) {
        for (int avx2 : {0, 1}) {
            // The order is part of the contract: the benchmarks read lanes from range(0) and the
            // flag from range(1). Three widths and two flags make six runs for each benchmark.
            b->Args({lanes, avx2});
        }
    }
    b->ArgNames({"lanes", "avx2"});
}

BENCHMARK(BM_packed_horner)->Apply(lane_args);
BENCHMARK(BM_packed_horner_lanes)->Apply(lane_args);
BENCHMARK(BM_packed_accumulate)->Apply(lane_args);
BENCHMARK(BM_gauss_row_step)->Arg(0)->Arg(1)->ArgName("avx2");
BENCHMARK(BM_affine_cell_evaluate)->ArgsProduct({{0, 1}, {0, 1}})->ArgNames({"full_range", "packed"});
BENCHMARK(BM_affine_cell_plain_gauss)->Arg(0)->Arg(1)->ArgName("full_range");

}  // namespace
