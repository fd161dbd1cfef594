// The fast affine moments beside the interval evaluation of the same cells; stereo windowed-sinc
// reads (in place and gathered, eight at once and one by one) beside the floor of a 64-tap stereo
// dot product; and resampling by sinc reads beside soxr, per output sample.
#include <benchmark/benchmark.h>

#include <soxr.h>

#include <array>
#include <cmath>
#include <cstdint>
#include <vector>

#include "support/sinc_bank.hpp"
#include "velmora/dsp/affine_moments.hpp"
#include "velmora/dsp/sample_sinc.hpp"

namespace {

using namespace velmora::dsp;

// Times small numeric kernels on repeatable pseudo-random input. The cells, the filter bank and
// the stereo noise are function-local statics, built on first use and then shared by reference, so
// competing benchmarks see the same data. The two moment benchmarks walk the same cells, the two
// sinc read forms take their positions from one helper, and both resamplers draw on the same
// noise. Read and resampling benchmarks report items (reads or output frames), so their rates
// compare even where the work per iteration differs.
double next_unit(std::uint64_t& seed) {
    // Unsigned arithmetic wraps modulo 2^64, which the generator relies on. The caller's seed is
    // advanced in place, so the order of calls decides which value lands where.
    seed = seed * 6364136223846793005ull + 1442695040888963407ull;
    // Keeping the top 53 bits fits a double's significand exactly, so the result is at least 0 and
    // stays below 1 without rounding.
    return static_cast<double>(seed >> 11) * 0x1.0p-53;
}

struct CellCase {
    AffineMomentCell cell;
    CellBoundPair bounds;
    Enclosure u0, u1, v0, v1;
};

const std::vector<CellCase>& cells() {
    static const std::vector<CellCase> all = [] {
        std::vector<CellCase> v;
        std::uint64_t seed = 11;
        for (int n = 0; n < 256; ++n) {
            CellCase c;
            for (double& x : c.cell.c) {
                x = next_unit(seed) - 0.5;
                // Each coefficient lies in [-0.5, 0.5), so 0.5 bounds its magnitude.
                c.bounds.bp += 0.5;
            }
            c.bounds.bd = 28.0 * 0.5;
            // a falls below 0.5 and b at 0.5 or above, so a < b holds for each cell.
            const double a = 0.5 * next_unit(seed);
            const double b = 0.5 + 0.5 * next_unit(seed);
            c.u0 = {a, a};
            c.u1 = {b, b};
            // The u ends are single points, while the v ends reach one representable double
            // further up.
            c.v0 = {a, std::nextafter(a, 1.0)};
            c.v1 = {b, std::nextafter(b, 1.0)};
            v.push_back(c);
        }
        return v;
    }();
    return all;
}

void BM_MomentsFast(benchmark::State& state) {
    std::size_t i = 0;
    for (auto _ : state) {
        // The index wraps after 256 cells; both moment benchmarks start at cell 0 and pay the same
        // lookup cost.
        const CellCase& c = cells()[i++ % cells().size()];
        benchmark::DoNotOptimize(c.cell.evaluate_fast(c.bounds, c.u0, c.u1, c.v0, c.v1));
    }
}

void BM_MomentsInterval(benchmark::State& state) {
    // Built once, ahead of the timed loop, and reused by both the packed and the unpacked run.
    static const AffineMomentTable table = AffineMomentTable::build();
    const bool packed = state.range(0) != 0;
    std::size_t i = 0;
    for (auto _ : state) {
        const CellCase& c = cells()[i++ % cells().size()];
        benchmark::DoNotOptimize(c.cell.evaluate(table, c.u0, c.u1, c.v0, c.v1, packed));
    }
}

const fixtures::SincTestBank& bank() {
    static const fixtures::SincTestBank b(true);
    return b;
}

struct Stereo {
    std::vector<float> left, right;
};

const Stereo& source() {
    static const Stereo s = [] {
        Stereo out;
        std::uint64_t seed = 5;
        for (int k = 0; k < 48000; ++k) {
            out.left.push_back(static_cast<float>(next_unit(seed) - 0.5));
            out.right.push_back(static_cast<float>(next_unit(seed) - 0.5));
        }
        return out;
    }();
    return s;
}

// Eight positions spread over the source (in place) or near its ends (gathered, wrapped).
std::array<SincRead, 8> positions(bool gathered, double base) {
    std::array<SincRead, 8> reads{};
    const double length = static_cast<double>(source().left.size());
    for (std::size_t k = 0; k < 8; ++k) {
        // Gathered reads alternate between the ends: k = 0 gives 3.3 and k = 1 gives 48000 - 5.7 -
        // 1 = 47993.3; base is ignored there. In place with base 0.37, they run from 1000.37 to
        // 29002.47, and the extra 0.3 per step gives each read a different fraction.
        const double p = gathered ? (k % 2 == 0 ? 3.3 + static_cast<double>(k) : length - 5.7 - static_cast<double>(k))
                                  : 1000.0 + base + 4000.3 * static_cast<double>(k);
        reads[k] = {source().left, source().right, p, 1.0};
    }
    return reads;
}

// Reads per iteration: 8 either way, so the two forms compare per read.
void BM_SincRead8(benchmark::State& state) {
    const bool gathered = state.range(0) != 0;
    const std::array<SincRead, 8> reads = positions(gathered, 0.37);
    std::array<StereoSample, 8> out{};
    for (auto _ : state) {
        sinc_window::read8(bank().bank, reads, true, out);
        benchmark::DoNotOptimize(out);
    }
    state.SetItemsProcessed(state.iterations() * 8);
}

void BM_SincReadAt8(benchmark::State& state) {
    const bool gathered = state.range(0) != 0;
    const std::array<SincRead, 8> reads = positions(gathered, 0.37);
    for (auto _ : state) {
        for (const SincRead& r : reads) {
            benchmark::DoNotOptimize(sinc_window::read_at(bank().bank, r.left, r.right, r.position, r.ratio, true));
        }
    }
    state.SetItemsProcessed(state.iterations() * 8);
}

// The floor: 64 taps against two 64-sample windows, 128 multiply-adds per read.
void BM_StereoDot64(benchmark::State& state) {
    // Starts at element 8192, so the bank must hold at least 8256 taps.
    const float* taps = bank().taps.data() + 128 * 64;
    std::array<std::size_t, 8> at{};
    for (std::size_t k = 0; k < 8; ++k) {
        // The last window covers samples 29000 to 29063, well inside the 48000, so the loop needs
        // no wrapping or bounds checks.
        at[k] = 1000 + 4000 * k;
    }
    const float* left = source().left.data();
    const float* right = source().right.data();
    for (auto _ : state) {
        for (std::size_t k = 0; k < 8; ++k) {
            double l = 0.0, r = 0.0;
            const float* wl = left + at[k];
            const float* wr = right + at[k];
            for (std::size_t n = 0; n < 64; ++n) {
                l += static_cast<double>(taps[n]) * wl[n];
                r += static_cast<double>(taps[n]) * wr[n];
            }
            benchmark::DoNotOptimize(l);
            benchmark::DoNotOptimize(r);
        }
    }
    state.SetItemsProcessed(state.iterations() * 8);
}

constexpr double in_rate = 44100.0;
constexpr double out_rate = 48000.0;
// Must stay a multiple of 8: the sinc loop writes 8 frames a batch but reports exactly this many.
constexpr std::size_t block = 4096;  // output frames per iteration

void BM_ResampleSincReads(benchmark::State& state) {
    // 44100 / 48000 = 0.91875 input samples per output frame; it also serves as each read's ratio.
    const double step = in_rate / out_rate;
    double position = 100.0;
    const double end = static_cast<double>(source().left.size()) - 100.0;
    std::array<SincRead, 8> reads{};
    std::array<StereoSample, 8> out{};
    for (auto _ : state) {
        for (std::size_t n = 0; n < block; n += 8) {
            for (SincRead& r : reads) {
                r = {source().left, source().right, position, step};
                position += step;
            }
            sinc_window::read8(bank().bank, reads, true, out);
            benchmark::DoNotOptimize(out);
            // Checked once per batch, so a batch that starts at the limit of 47900 still reads up
            // to about 47906.4, leaving over 90 samples before the end. The position carries over
            // between iterations.
            if (position > end) {
                position = 100.0;
            }
        }
    }
    state.SetItemsProcessed(state.iterations() * block);
}

void BM_ResampleSoxr(benchmark::State& state) {
    const soxr_io_spec_t io = soxr_io_spec(SOXR_FLOAT32_I, SOXR_FLOAT32_I);
    const soxr_quality_spec_t quality = soxr_quality_spec(static_cast<unsigned long>(state.range(0)), 0);
    soxr_error_t error = nullptr;
    soxr_t soxr = soxr_create(in_rate, out_rate, 2, &error, &io, &quality, nullptr);
    if (error != nullptr) {
        state.SkipWithError(error);
        return;
    }
    // 4096 * 44100 / 48000 = 3763.2, truncated to 3763 input frames.
    const auto in_frames = static_cast<std::size_t>(static_cast<double>(block) * in_rate / out_rate);
    std::vector<float> input(2 * in_frames);
    for (std::size_t k = 0; k < in_frames; ++k) {
        // The spec asks for interleaved floats, so left goes to even slots and right to odd ones.
        input[2 * k] = source().left[k];
        input[2 * k + 1] = source().right[k];
    }
    // Room for 4096 + 256 stereo frames, in floats. It must match the capacity passed to
    // soxr_process, which counts frames per channel.
    std::vector<float> output(2 * block + 512);
    std::size_t produced = 0;
    for (auto _ : state) {
        std::size_t used = 0, done = 0;
        soxr_process(soxr, input.data(), in_frames, &used, output.data(), block + 256, &done);
        // The resampler keeps its state between calls and may return more or fewer than 4096
        // frames, so the rate rests on the frames actually delivered.
        produced += done;
        benchmark::DoNotOptimize(output.data());
    }
    soxr_delete(soxr);
    state.SetItemsProcessed(static_cast<std::int64_t>(produced));
}

}  // namespace

BENCHMARK(BM_MomentsFast);
BENCHMARK(BM_MomentsInterval)->Arg(0)->Arg(1);
BENCHMARK(BM_SincRead8)->Arg(0)->Arg(1);
BENCHMARK(BM_SincReadAt8)->Arg(0)->Arg(1);
BENCHMARK(BM_StereoDot64);
BENCHMARK(BM_ResampleSincReads);
BENCHMARK(BM_ResampleSoxr)->Arg(SOXR_HQ)->Arg(SOXR_VHQ);
