// Enclosure add, mul and div beside the plain double arithmetic they wrap (the same bounds
// without the outward steps) and beside Boost.Interval, which switches the rounding mode for
// every operation; and the uncontended budget reserve + release pair.
#include <benchmark/benchmark.h>

#include <boost/numeric/interval.hpp>

#include <cstdint>
#include <vector>

#include "velmora/dsp/enclosure.hpp"
#include "velmora/dsp/memory.hpp"

namespace {

using velmora::dsp::Enclosure;
namespace interval = velmora::dsp::interval;
using BoostInterval = boost::numeric::interval<double>;

// Times interval add, mul and div over the same 4096 operand pairs in three forms, so the times
// per operation can be compared directly. One generator run fills both operand representations, a
// shared loop applies a single operation to every pair and stores the results, and a counter turns
// the elapsed time into a figure per operation. The budget benchmark at the end stands apart and
// uses none of these operands.
constexpr std::size_t count = 4096;

// Index i holds the same numeric bounds in both representations; a change to one pair of vectors
// has to be made in the other too, or the variants no longer do the same work.
struct Operands {
    std::vector<Enclosure> a, b;
    std::vector<BoostInterval> boost_a, boost_b;
};

// Ordinary finite intervals of both signs; the divisors never contain zero.
const Operands& operands() {
    // Built once, on the first call. The runners call operands() while passing arguments, before
    // the timed loop starts, so generation is not measured.
    static const Operands o = [] {
        Operands v;
        std::uint64_t seed = 5;
        const auto next = [&seed] {
            seed = seed * 6364136223846793005ull + 1442695040888963407ull;
            // The shift leaves 53 bits, which a double holds exactly, so the result lies in [0, 1)
            // and never reaches 1.
            return static_cast<double>(seed >> 11) * 0x1.0p-53;
        };
        for (std::size_t i = 0; i < count; ++i) {
            const double lo = (next() - 0.5) * 100.0;
            const double hi = lo + next();
            const double d = 0.5 + next() * 10.0;
            // With d = 2 the divisor is [2, 2.5] or [-3, -2.5]. As d is at least 0.5, the negative
            // form ends at -1 or below, which keeps zero out.
            const double dlo = next() < 0.5 ? d : -d - 1.0;
            v.a.push_back({lo, hi});
            v.b.push_back({dlo, dlo + 0.5});
            v.boost_a.emplace_back(lo, hi);
            v.boost_b.emplace_back(dlo, dlo + 0.5);
        }
        return v;
    }();
    return o;
}

void per_op(benchmark::State& state) {
    // A rate divides the count by the elapsed time and the inversion turns that into seconds per
    // operation: one pass of 4096 in 8.192 us gives 2e-9, that is 2 ns.
    state.counters["ns_per_op"] = benchmark::Counter(static_cast<double>(state.iterations() * count),
                                                     benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

template <typename T, typename Op>
void run_pairs(benchmark::State& state, const std::vector<T>& a, const std::vector<T>& b, Op op) {
    // Allocated before the loop, so the timed part only writes to it. Both inputs must hold at
    // least count elements, since the loop does not look at their sizes.
    std::vector<T> out(count);
    for (auto _ : state) {
        for (std::size_t i = 0; i < count; ++i) {
            out[i] = op(a[i], b[i]);
        }
        // Letting the pointer escape and then clobbering memory makes the stores count as
        // observed; otherwise the optimizer could drop the whole inner loop.
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
    per_op(state);
}

template <typename Op>
void run_enclosures(benchmark::State& state, Op op) {
    run_pairs(state, operands().a, operands().b, op);
}

template <typename Op>
void run_boost(benchmark::State& state, Op op) {
    run_pairs(state, operands().boost_a, operands().boost_b, op);
}

// The bounds as the nearest-rounded arithmetic gives them, with nothing widened.
Enclosure plain_add(Enclosure a, Enclosure b) { return {a.lower + b.lower, a.upper + b.upper}; }

// Takes the smallest and largest of four candidates; the first comparison serves both bounds. For
// [-2, 3] times [4, 5] the candidates -8, -10, 12 and 15 give [-10, 15].
Enclosure plain_hull(double p0, double p1, double p2, double p3) {
    double lo = p0 < p1 ? p0 : p1;
    double hi = p0 < p1 ? p1 : p0;
    lo = p2 < lo ? p2 : lo;
    hi = p2 > hi ? p2 : hi;
    lo = p3 < lo ? p3 : lo;
    hi = p3 > hi ? p3 : hi;
    return {lo, hi};
}

Enclosure plain_mul(Enclosure a, Enclosure b) {
    return plain_hull(a.lower * b.lower, a.lower * b.upper, a.upper * b.lower, a.upper * b.upper);
}

// The end quotients bound the result only if b does not contain zero: [1, 2] / [-1, 1] would give
// [-2, 2], although 1 / 0.1 is 10. The operand generator keeps to this.
Enclosure plain_div(Enclosure a, Enclosure b) {
    return plain_hull(a.lower / b.lower, a.upper / b.lower, a.lower / b.upper, a.upper / b.upper);
}

void BM_add_enclosure(benchmark::State& s) { run_enclosures(s, [](Enclosure a, Enclosure b) { return interval::add(a, b); }); }
void BM_add_plain(benchmark::State& s) { run_enclosures(s, plain_add); }
void BM_add_boost(benchmark::State& s) { run_boost(s, [](const BoostInterval& a, const BoostInterval& b) { return a + b; }); }
void BM_mul_enclosure(benchmark::State& s) { run_enclosures(s, [](Enclosure a, Enclosure b) { return interval::mul(a, b); }); }
void BM_mul_plain(benchmark::State& s) { run_enclosures(s, plain_mul); }
void BM_mul_boost(benchmark::State& s) { run_boost(s, [](const BoostInterval& a, const BoostInterval& b) { return a * b; }); }
void BM_div_enclosure(benchmark::State& s) { run_enclosures(s, [](Enclosure a, Enclosure b) { return interval::div(a, b); }); }
void BM_div_plain(benchmark::State& s) { run_enclosures(s, plain_div); }
void BM_div_boost(benchmark::State& s) { run_boost(s, [](const BoostInterval& a, const BoostInterval& b) { return a / b; }); }

void BM_budget_reserve_release(benchmark::State& state) {
    velmora::dsp::SynthesisMemoryBudget budget({1 << 30, 1 << 20});
    for (auto _ : state) {
        // The result lives for one iteration, so its destruction belongs to the timed pair. Held
        // outside the loop, the reservations would pile up against the budget.
        auto r = budget.reserve(4096, 1);
        benchmark::DoNotOptimize(r);
    }
}

BENCHMARK(BM_add_enclosure);
BENCHMARK(BM_add_plain);
BENCHMARK(BM_add_boost);
BENCHMARK(BM_mul_enclosure);
BENCHMARK(BM_mul_plain);
BENCHMARK(BM_mul_boost);
BENCHMARK(BM_div_enclosure);
BENCHMARK(BM_div_plain);
BENCHMARK(BM_div_boost);
BENCHMARK(BM_budget_reserve_release);

}  // namespace
