// Speed of the spectral layer: the FFTs beside FFTW's planned transform, the prepared FFT per
// unit step, and the tonal features of ten minutes of audio.
#include <benchmark/benchmark.h>
#include <fftw3.h>

#include <bit>
#include <chrono>
#include <cmath>
#include <random>
#include <vector>

#include "velmora/fft/prepared_fft.hpp"
#include "velmora/fft/radix.hpp"
#include "velmora/fft/stft.hpp"
#include "velmora/spectrum/tonal_features.hpp"

namespace {

constexpr std::size_t fft_size = 4096;

// Uniform noise between -1 and 1 that depends only on the seed, so each benchmark gets the same
// input in every run.
std::vector<float> noise(std::size_t n, std::uint32_t seed) {
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> dist(-1.0f, 1.0f);
    std::vector<float> x(n);
    for (float& v : x) v = dist(rng);
    return x;
}

// Seconds per transform of FFTW's measured, in-place complex plan of the same size.
double fftw_seconds_per_transform() {
    // Measured once, on the first call, and then reused, so the benchmarks that show a ratio
    // compare against the same FFTW figure. They call this after their own timed loops.
    static const double seconds = [] {
        auto* data = fftwf_alloc_complex(fft_size);
        // FFTW_MEASURE runs trial transforms and overwrites the array, so the plan has to be made
        // before the input is filled in.
        fftwf_plan plan = fftwf_plan_dft_1d(static_cast<int>(fft_size), data, data, FFTW_FORWARD, FFTW_MEASURE);
        const auto x = noise(2 * fft_size, 1);
        for (std::size_t i = 0; i < fft_size; ++i) {
            data[i][0] = x[2 * i];
            data[i][1] = x[2 * i + 1];
        }
        const int reps = 20000;
        const auto t0 = std::chrono::steady_clock::now();
        for (int r = 0; r < reps; ++r) {
            fftwf_execute(plan);
            benchmark::DoNotOptimize(data[0][0]);
        }
        const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count() / reps;
        fftwf_destroy_plan(plan);
        fftwf_free(data);
        return s;
    }();
    return seconds;
}

// Counter "ratio" = FFTW's time per transform / ours (higher is faster; shown as a rate, "/s").

void BM_FftwPlanned4096(benchmark::State& state) {
    auto* data = fftwf_alloc_complex(fft_size);
    fftwf_plan plan = fftwf_plan_dft_1d(static_cast<int>(fft_size), data, data, FFTW_FORWARD, FFTW_MEASURE);
    // Filled after planning, since measuring overwrites the buffer. The 8,192 values become 4,096
    // pairs of real and imaginary parts.
    const auto x = noise(2 * fft_size, 1);
    for (std::size_t i = 0; i < fft_size; ++i) {
        data[i][0] = x[2 * i];
        data[i][1] = x[2 * i + 1];
    }
    for (auto _ : state) {
        fftwf_execute(plan);
        benchmark::DoNotOptimize(data[0][0]);
    }
    fftwf_destroy_plan(plan);
    fftwf_free(data);
}
BENCHMARK(BM_FftwPlanned4096);

void BM_PreparedFft4096(benchmark::State& state) {
    const velmora::fft::PreparedFft fft(fft_size);
    // The work of a whole transform: the swaps plus N/2 butterflies for each of log2(N) stages,
    // here 2,048 * 12 = 24,576. Counting trailing zero bits gives log2 only because the size is a
    // power of two. Passed as the budget, it lets a single call finish the transform.
    const std::uint64_t units = fft.swaps().size() + fft_size / 2 * std::countr_zero(fft_size);
    auto re = noise(fft_size, 2), im = noise(fft_size, 3);
    for (auto _ : state) {
        // Progress starts anew in each iteration; a finished one would leave nothing to do.
        velmora::fft::FftProgress progress;
        fft.process(re, im, progress, units);
        benchmark::DoNotOptimize(re.data());
    }
    const double fftw = fftw_seconds_per_transform();
    state.counters["fftw_ns"] = fftw * 1e9;
    // The rate divides FFTW's time * iterations by our elapsed time, which leaves FFTW's time per
    // transform over ours: 10 µs against 20 µs shows as 0.5.
    state.counters["ratio"] = benchmark::Counter(fftw * static_cast<double>(state.iterations()),
                                                 benchmark::Counter::kIsRate);
}
BENCHMARK(BM_PreparedFft4096);

void BM_RecursiveFft4096(benchmark::State& state) {
    const auto x_re = noise(fft_size, 4), x_im = noise(fft_size, 5);
    std::vector<float> re(fft_size), im(fft_size);
    for (auto _ : state) {
        // The transform overwrites its arrays, so the input is restored each time. The copies
        // reuse the existing storage but are part of the measured time.
        re = x_re;
        im = x_im;
        velmora::fft::recursive_fft(re, im, -1.0f);
        benchmark::DoNotOptimize(re.data());
    }
    const double fftw = fftw_seconds_per_transform();
    state.counters["fftw_ns"] = fftw * 1e9;
    state.counters["ratio"] = benchmark::Counter(fftw * static_cast<double>(state.iterations()),
                                                 benchmark::Counter::kIsRate);
}
BENCHMARK(BM_RecursiveFft4096);

// The effect processors' pattern: budget 128 per call until the transform completes.
void BM_PreparedFftPerUnitStep(benchmark::State& state) {
    const velmora::fft::PreparedFft fft(fft_size);
    const std::uint64_t units = fft.swaps().size() + fft_size / 2 * std::countr_zero(fft_size);
    auto re = noise(fft_size, 6), im = noise(fft_size, 7);
    std::uint64_t steps = 0;
    for (auto _ : state) {
        velmora::fft::FftProgress progress;
        // The progress object carries the position from call to call until process reports
        // completion. With 24,576 butterflies and a budget of 128, that takes at least 192 calls.
        while (!fft.process(re, im, progress, 128)) {
        }
        // Counts units of work, not calls, so the inverted rate below is the time per unit with
        // the overhead of the repeated calls spread over it.
        steps += units;
        benchmark::DoNotOptimize(re.data());
    }
    // Shown in seconds per unit step (an "n" suffix means nanoseconds).
    state.counters["per_step"] =
        benchmark::Counter(static_cast<double>(steps), benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_PreparedFftPerUnitStep);

void BM_StftFrame4096(benchmark::State& state) {
    // The plan is made once, outside the loop, so only the work per frame is timed.
    const auto plan = velmora::fft::StftPlan::create(fft_size);
    const auto x = noise(fft_size, 8);
    for (auto _ : state) {
        auto m = plan->frame_magnitudes(x, fft_size);
        benchmark::DoNotOptimize(m->data());
    }
}
BENCHMARK(BM_StftFrame4096);

// Ten minutes of a few mixed tones with noise at 44.1 kHz.
const std::vector<float>& ten_minutes() {
    static const std::vector<float> x = [] {
        const std::size_t n = 44100u * 600u;
        std::vector<float> s(n);
        std::mt19937 rng(9);
        std::uniform_real_distribution<float> dist(-0.05f, 0.05f);
        for (std::size_t i = 0; i < n; ++i) {
            // Time restarts every ten seconds to keep the float precise. Near 600 s neighbouring
            // floats are about 61 µs apart, more than the 23 µs between samples; near 10 s they
            // are about 1 µs apart. The 261.63 Hz tone jumps in phase at each restart, as ten
            // seconds hold 2,616.3 of its cycles.
            const float t = static_cast<float>(i % 441000) / 44100.0f;
            s[i] = 0.3f * std::sin(6.2831855f * 261.63f * t) + 0.2f * std::sin(6.2831855f * 392.0f * t) + dist(rng);
        }
        return s;
    }();
    return x;
}

void BM_TonalFeaturesTenMinutes(benchmark::State& state) {
    const velmora::fft::FrameParams params{static_cast<std::uint64_t>(state.range(0)),
                                           static_cast<std::uint64_t>(state.range(1)), 44100};
    // Built before the loop, so its set-up is not part of the measured time.
    const velmora::spectrum::FrameExtractor extractor(params);
    const auto& x = ten_minutes();
    for (auto _ : state) {
        auto frames = velmora::tonal::spectral_features(extractor, x);
        benchmark::DoNotOptimize(frames->data());
    }
}
// The harmony service's two extractions of one recording, one after the other.
void BM_TonalFeaturesBothTenMinutes(benchmark::State& state) {
    const velmora::spectrum::FrameExtractor short_frames({4096, 512, 44100});
    const velmora::spectrum::FrameExtractor long_frames({8192, 2048, 44100});
    const auto& x = ten_minutes();
    for (auto _ : state) {
        // Both results stay alive until the iteration ends, so the second extraction runs while
        // the first one's memory is still held.
        auto a = velmora::tonal::spectral_features(short_frames, x);
        auto b = velmora::tonal::spectral_features(long_frames, x);
        benchmark::DoNotOptimize(a->data());
        benchmark::DoNotOptimize(b->data());
    }
}
BENCHMARK(BM_TonalFeaturesBothTenMinutes)->Unit(benchmark::kMillisecond)->Iterations(2);

// Each pair of arguments runs as a benchmark of its own. The pairs match the two extractors of the
// combined benchmark, so the sum of these times can be set against it.
BENCHMARK(BM_TonalFeaturesTenMinutes)->Args({4096, 512})->Args({8192, 2048})->Unit(benchmark::kMillisecond)->Iterations(2);

}  // namespace
