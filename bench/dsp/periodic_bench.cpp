// Quarter-phase sine and cosine enclosures beside std::sin + std::cos (no enclosure at all) and
// beside MPFR's directed-rounding sine and cosine in cycles at 53 bits (the same enclosure);
// and the Taylor batch per non-zero harmonic beside a plain complex-double evaluation of the
// same 25 terms.
#include <benchmark/benchmark.h>

#include <mpfr.h>

#include <array>
#include <cmath>
#include <cstdint>
#include <memory>
#include <vector>

#include "support/periodic_fixtures.hpp"
#include "velmora/dsp/periodic.hpp"
#include "velmora/dsp/taylor_batch.hpp"

namespace {

using namespace velmora::dsp;

// Compares the cost of enclosing sine and cosine with that of the plain and the MPFR versions, and
// the cost of a Taylor batch with the same terms in plain doubles. All variants draw on one fixed
// list of phases, measured in cycles, which is built before any timed loop. The trigonometric
// benchmarks walk the whole list in every iteration, while the Taylor ones take a single phase per
// iteration and move through the list as they go. The counters divide accordingly, by phases or by
// harmonics.
constexpr std::size_t count = 1024;

// Advances the caller's seed, so successive calls give successive values in [0, 1) and equal
// starting seeds give equal sequences.
double next_unit(std::uint64_t& seed) {
    seed = seed * 6364136223846793005ull + 1442695040888963407ull;
    return static_cast<double>(seed >> 11) * 0x1.0p-53;
}

// Phases of both signs up to a few hundred cycles, never an exact quarter.
const std::vector<double>& phases() {
    static const std::vector<double> p = [] {
        std::vector<double> v;
        std::uint64_t seed = 7;
        for (std::size_t i = 0; i < count; ++i) {
            v.push_back((next_unit(seed) - 0.5) * 500.0);
        }
        return v;
    }();
    return p;
}

// A call here means one phase with both its sine and its cosine, however many library functions
// that takes: two for the standard library, four for MPFR.
void per_call(benchmark::State& state, std::size_t calls) {
    state.counters["ns_per_call"] = benchmark::Counter(static_cast<double>(state.iterations() * calls),
                                                       benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void BM_quarter_phase_points(benchmark::State& state) {
    const auto& x = phases();
    for (auto _ : state) {
        for (double p : x) {
            benchmark::DoNotOptimize(periodic::quarter_phase_eval(p, p));
        }
    }
    per_call(state, count);
}

void BM_quarter_phase_narrow(benchmark::State& state) {
    const auto& x = phases();
    for (auto _ : state) {
        for (double p : x) {
            // A width of 2^-30 cycle is not lost in rounding, since phases below 256 in size have
            // a spacing of at most 2^-45.
            benchmark::DoNotOptimize(periodic::quarter_phase_eval(p, p + 0x1.0p-30));
        }
    }
    per_call(state, count);
}

void BM_std_sin_cos(benchmark::State& state) {
    const auto& x = phases();
    const double tau = 6.283185307179586;
    for (auto _ : state) {
        for (double p : x) {
            // The phases are in cycles and std::sin wants radians, so the product with tau belongs
            // to the measured work.
            benchmark::DoNotOptimize(std::sin(tau * p));
            benchmark::DoNotOptimize(std::cos(tau * p));
        }
    }
    per_call(state, count);
}

// Lower and upper bounds of sin(2πx) and cos(2πx), each correctly rounded at 53 bits.
void BM_mpfr_sin_cos_directed(benchmark::State& state) {
    const auto& x = phases();
    mpfr_t in, s, c;
    // The argument list is variadic and ends at a null pointer, which needs the cast to be passed
    // with pointer type.
    mpfr_inits2(53, in, s, c, static_cast<mpfr_ptr>(nullptr));
    for (auto _ : state) {
        for (double p : x) {
            mpfr_set_d(in, p, MPFR_RNDN);
            // The unit 1 makes a full turn equal to 1, so no rounded value of 2π enters. Each
            // bound needs its own evaluation, once rounded down and once up.
            mpfr_sinu(s, in, 1, MPFR_RNDD);
            benchmark::DoNotOptimize(mpfr_get_d(s, MPFR_RNDD));
            mpfr_sinu(s, in, 1, MPFR_RNDU);
            benchmark::DoNotOptimize(mpfr_get_d(s, MPFR_RNDU));
            mpfr_cosu(c, in, 1, MPFR_RNDD);
            benchmark::DoNotOptimize(mpfr_get_d(c, MPFR_RNDD));
            mpfr_cosu(c, in, 1, MPFR_RNDU);
            benchmark::DoNotOptimize(mpfr_get_d(c, MPFR_RNDU));
        }
    }
    mpfr_clears(in, s, c, static_cast<mpfr_ptr>(nullptr));
    per_call(state, count);
}

constexpr std::size_t harmonics = 32;

PeriodicSeries waveform(std::uint64_t seed) {
    // Built on the first call and shared by all later waveforms, which differ only in their
    // coefficients.
    static const auto rows = fixtures::harmonic_rows(harmonics);
    std::vector<ComplexPoint> c;
    for (std::size_t i = 0; i < harmonics; ++i) {
        // Braces fix the order of evaluation from left to right, so the real part always takes the
        // first draw and a seed always gives the same waveform.
        c.push_back({next_unit(seed) - 0.5, next_unit(seed) - 0.5});
    }
    return fixtures::series(std::move(c), rows);
}

// Narrow phase intervals, as the phase-reconstruction reader asks for them.
template <std::size_t N>
void run_batch(benchmark::State& state) {
    std::array<PeriodicSeries, N> w;
    for (std::size_t j = 0; j < N; ++j) {
        w[j] = waveform(11 + j);
    }
    // Expands the indices 0 to N - 1 into one reference per waveform. The references point into w,
    // which therefore has to outlive the timed loop.
    taylor_batch::Waveforms<N> refs = [&]<std::size_t... J>(std::index_sequence<J...>) {
        return taylor_batch::Waveforms<N>{std::cref(w[J])...};
    }(std::make_index_sequence<N>{});
    const auto& x = phases();
    std::size_t i = 0;
    for (auto _ : state) {
        // The index carries over between iterations, so the time averages over many phases; after
        // 1024 it wraps round to the first.
        const double a = x[i++ % count];
        if constexpr (N == 1) {
            benchmark::DoNotOptimize(taylor_batch::evaluate_d(refs, a, a + 0x1.0p-20));
        } else {
            benchmark::DoNotOptimize(taylor_batch::evaluate_b(refs, a, a + 0x1.0p-20));
        }
    }
    // A batch of four waveforms counts as 4 * 32 = 128 harmonics per iteration, which makes it
    // comparable with the single one.
    state.counters["ns_per_harmonic"] = benchmark::Counter(static_cast<double>(state.iterations() * harmonics * N),
                                                           benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void BM_taylor_batch_one_waveform(benchmark::State& state) { run_batch<1>(state); }
void BM_taylor_batch_four_waveforms(benchmark::State& state) { run_batch<4>(state); }

// The same 25 terms 2·Re(c·z^k·(2πik)^n/n!) in plain complex doubles: the power z^k by one
// complex product per harmonic, then one complex product by i·2πk/n per order.
void BM_taylor_plain_complex(benchmark::State& state) {
    const PeriodicSeries w = waveform(11);
    std::array<std::array<double, 25>, harmonics> factor{};
    for (std::size_t i = 0; i < harmonics; ++i) {
        for (std::size_t n = 1; n < 25; ++n) {
            // Multiplying these factors in turn builds (2πk)^n/n! without a factorial: for k = 1
            // the first two are 6.283 and 3.142, with product 19.74 = (2π)²/2. Row i belongs to
            // harmonic i + 1.
            factor[i][n] = 6.283185307179586 * static_cast<double>(i + 1) / static_cast<double>(n);
        }
    }
    const auto& x = phases();
    std::size_t i = 0;
    for (auto _ : state) {
        const double a = x[i++ % count] * 6.283185307179586;
        const double ur = std::cos(a);
        const double ui = std::sin(a);
        double zr = 1.0;
        double zi = 0.0;
        std::array<double, 25> acc{};
        for (std::size_t k = 0; k < harmonics; ++k) {
            // The new real part waits in nr because the next line still needs the old zr. The
            // power is advanced before use, so the first pass works with z^1 and not with 1.
            const double nr = zr * ur - zi * ui;
            zi = zr * ui + zi * ur;
            zr = nr;
            const ComplexPoint c = w.coefficients[k];
            double tr = c.re * zr - c.im * zi;
            double ti = c.re * zi + c.im * zr;
            acc[0] += 2.0 * tr;
            for (std::size_t n = 1; n < 25; ++n) {
                // (tr + i·ti)·(0 + i·f), written as the general complex product.
                const double fr = 0.0;
                const double fi = factor[k][n];
                const double pr = tr * fr - ti * fi;
                ti = tr * fi + ti * fr;
                // Assigned last for the same reason: ti above is computed from the old tr.
                tr = pr;
                acc[n] += 2.0 * tr;
            }
        }
        benchmark::DoNotOptimize(acc);
    }
    state.counters["ns_per_harmonic"] = benchmark::Counter(static_cast<double>(state.iterations() * harmonics),
                                                           benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

BENCHMARK(BM_quarter_phase_points);
BENCHMARK(BM_quarter_phase_narrow);
BENCHMARK(BM_std_sin_cos);
BENCHMARK(BM_mpfr_sin_cos_directed);
BENCHMARK(BM_taylor_batch_one_waveform);
BENCHMARK(BM_taylor_batch_four_waveforms);
BENCHMARK(BM_taylor_plain_complex);

}  // namespace
