// Our sinc resampler beside libsoxr (VHQ) and libsamplerate (SINC_BEST) on the same ten minutes
// of stereo, 44.1 -> 48 kHz, one core each; plus the stop-band level each leaves of a 23 kHz tone
// taken from 48 to 44.1 kHz.
#include <benchmark/benchmark.h>
#include <samplerate.h>
#include <soxr.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <numbers>
#include <vector>

#include "velmora/base/testing/forced_kernel_tier.hpp"
#include "velmora/resample/finite.hpp"
#include "velmora/resample/prepared.hpp"
#include "velmora/resample/sinc_resampler.hpp"

namespace {

using namespace velmora::resample;

constexpr std::uint32_t from_rate = 44100;
constexpr std::uint32_t to_rate = 48000;
// 26,460,000 frames per channel; the interleaved stereo buffer holds twice as many samples.
constexpr std::size_t minutes_frames = 10 * 60 * from_rate;

// Interleaved stereo: a chord of tones and some noise, like music at a moderate level.
const std::vector<float>& ten_minutes() {
    static const std::vector<float> x = [] {
        std::vector<float> v(2 * minutes_frames);
        std::uint64_t seed = 1;
        for (std::size_t i = 0; i < minutes_frames; ++i) {
            const double t = static_cast<double>(i) / from_rate;
            // A linear congruential step: unsigned overflow wraps modulo 2^64 by definition, and
            // the fixed seed makes the noise identical in every run.
            seed = seed * 6364136223846793005ull + 1442695040888963407ull;
            // The top 53 bits scaled by 2^-53 give a value from 0 up to but not including 1, which
            // is then shifted and scaled to noise between -0.01 and 0.01.
            const double n = (static_cast<double>(seed >> 11) * 0x1.0p-53 - 0.5) * 0.02;
            const double tone = 0.2 * std::sin(2 * std::numbers::pi * 261.63 * t) +
                                0.15 * std::sin(2 * std::numbers::pi * 329.63 * t) +
                                0.1 * std::sin(2 * std::numbers::pi * 3920.0 * t);
            v[2 * i] = static_cast<float>(tone + n);
            // The right channel gets a quieter tone and inverted noise, so the two channels
            // differ. The tones add up to at most 0.45, which keeps both channels well below full
            // scale.
            v[2 * i + 1] = static_cast<float>(0.8 * tone - n);
        }
        return v;
    }();
    return x;
}

// The input of the stop-band check: 23 kHz at 48 kHz, one second, amplitude 0.5, mono.
std::vector<float> stopband_tone() {
    std::vector<float> v(48000);
    for (std::size_t i = 0; i < v.size(); ++i) {
        // 23 kHz fits below the 24 kHz limit of the input rate but lies above the 22.05 kHz limit
        // of a 44.1 kHz output. Whatever a converter lets through therefore folds back, to 44.1 -
        // 23 = 21.1 kHz, and counts as leakage.
        v[i] = static_cast<float>(0.5 * std::sin(2 * std::numbers::pi * 23000.0 * static_cast<double>(i) / 48000.0));
    }
    return v;
}

// Compares the RMS of output and input in decibels: a ratio of 0.001 gives -60 dB. Both vectors
// need more than 8,000 samples, otherwise n stays 0 and the division yields NaN.
double level_db(const std::vector<float>& in, const std::vector<float>& out) {
    auto rms = [](const std::vector<float>& y) {
        double s = 0;
        std::size_t n = 0;
        // Leaves out 4,000 samples at each end, where the filter's start and stop transients would
        // swamp a low residue. Writing the bound as a sum avoids the unsigned wrap that size() -
        // 4000 would have on a short vector.
        for (std::size_t i = 4000; i + 4000 < y.size(); ++i, ++n) {
            s += static_cast<double>(y[i]) * y[i];
        }
        return std::sqrt(s / static_cast<double>(n));
    };
    return 20.0 * std::log10(rms(out) / rms(in));
}

// Converts into `out` (sized once by the caller, so page faults stay out of the timing).
void soxr_convert(const std::vector<float>& in, unsigned channels, double from, double to, std::vector<float>& out) {
    const soxr_quality_spec_t q = soxr_quality_spec(SOXR_VHQ, 0);
    // One thread, to keep the comparison at one core each.
    const soxr_runtime_spec_t rt = soxr_runtime_spec(1);
    const soxr_io_spec_t io = soxr_io_spec(SOXR_FLOAT32_I, SOXR_FLOAT32_I);
    soxr_error_t err = nullptr;
    soxr_t s = soxr_create(from, to, channels, &err, &io, &q, &rt);
    // Fed in blocks, as a stream is: one call over the whole input makes soxr buffer all of it.
    const std::size_t frames = in.size() / channels;
    // The size of `out` on entry is the room available. It is counted in frames, as soxr counts,
    // so each offset into the sample vectors is multiplied by the channel count.
    const std::size_t capacity = out.size() / channels;
    constexpr std::size_t block = 16384;
    std::size_t done_out = 0;
    for (std::size_t p = 0; p < frames; p += block) {
        const std::size_t n = std::min(block, frames - p);
        std::size_t used = 0;
        std::size_t made = 0;
        soxr_process(s, in.data() + p * channels, n, &used, out.data() + done_out * channels, capacity - done_out, &made);
        done_out += made;
    }
    std::size_t tail = 0;
    // A null input tells soxr that the stream has ended, which makes it hand out the frames still
    // held in its filters. Without this call the end of the signal would be missing.
    soxr_process(s, nullptr, 0, nullptr, out.data() + done_out * channels, capacity - done_out, &tail);
    done_out += tail;
    soxr_delete(s);
    // Trims the vector to the frames really produced, so a later level measurement does not read
    // the unused fill at the end.
    out.resize(done_out * channels);
}

// Converts the whole input in a single call. As with soxr, the size of `out` on entry is the
// capacity and on return the length produced; lengths are in frames, and the ratio is output over
// input, 48000 / 44100 or about 1.088.
void lsr_convert(const std::vector<float>& in, int channels, double from, double to, std::vector<float>& out) {
    const long frames = static_cast<long>(in.size()) / channels;
    SRC_DATA d{};
    d.data_in = in.data();
    d.input_frames = frames;
    d.data_out = out.data();
    d.output_frames = static_cast<long>(out.size()) / channels;
    d.src_ratio = to / from;
    src_simple(&d, SRC_SINC_BEST_QUALITY, channels);
    out.resize(static_cast<std::size_t>(d.output_frames_gen) * channels);
}

// Scales the sample count by the rate ratio and adds 4,000 spare samples: 48,000 samples from 48
// to 44.1 kHz give 44,100 + 4,000 = 48,100. Filling with a value writes every element, so the
// pages are already mapped when timing starts.
std::vector<float> output_for(std::size_t in_samples, double from, double to) {
    std::vector<float> out(static_cast<std::size_t>(static_cast<double>(in_samples) * to / from) + 4000, 1.0f);
    return out;
}

void set_rate(benchmark::State& state, double stopband_db) {
    // Counts input samples of both channels, 52.92 million per iteration. The flag multiplies this
    // by the iterations and divides by the elapsed time, so 0.5 s per iteration shows as 105.84.
    state.counters["Msamples/s"] = benchmark::Counter(static_cast<double>(2 * minutes_frames) * 1e-6,
                                                      benchmark::Counter::kIsIterationInvariantRate);
    state.counters["stopband_23k_dB"] = stopband_db;
}

// One core: the chunked path as playback preparation runs it, both channels in one resampler.
void BM_ours_chunked_one_core(benchmark::State& state) {
    const std::vector<float>& x = ten_minutes();
    // Room for the 28,800,000 output frames plus a margin, written once so its pages are mapped.
    // Multiplying before dividing keeps the result exact; minutes_frames is a std::size_t, so on a
    // 64-bit platform the product does not overflow.
    std::vector<float> left(minutes_frames * to_rate / from_rate + 8192, 1.0f);
    std::vector<float> right(left);
    for (auto _ : state) {
        // clear() keeps the capacity, so the inserts below need no new allocation while the output
        // fits in the room reserved above.
        left.clear();
        right.clear();
        // A new resampler for each iteration starts without history from the previous pass; its
        // set-up is part of the measured time.
        auto r = SincResampler::create(from_rate, to_rate, prepared::chunk_frames, 2);
        std::vector<float> in_l(prepared::chunk_frames), in_r(prepared::chunk_frames);
        std::vector<float> out_l(r->output_frames_max()), out_r(r->output_frames_max());
        // The bound lies one chunk beyond the input, so at least a full chunk of zeros follows the
        // last real frame and pushes out samples still delayed in the filter.
        for (std::size_t p = 0; p < minutes_frames + prepared::chunk_frames; p += prepared::chunk_frames) {
            for (std::size_t i = 0; i < prepared::chunk_frames; ++i) {
                const bool inside = p + i < minutes_frames;
                in_l[i] = inside ? x[2 * (p + i)] : 0.0f;
                in_r[i] = inside ? x[2 * (p + i) + 1] : 0.0f;
            }
            const float* ins[2] = {in_l.data(), in_r.data()};
            float* outs[2] = {out_l.data(), out_r.data()};
            const std::size_t n = *r->process(ins, outs, out_l.size());
            left.insert(left.end(), out_l.begin(), out_l.begin() + static_cast<std::ptrdiff_t>(n));
            right.insert(right.end(), out_r.begin(), out_r.begin() + static_cast<std::ptrdiff_t>(n));
        }
        benchmark::DoNotOptimize(left.data());
    }
    const std::vector<float> tone = stopband_tone();
    // The leakage is measured outside the timed loop and through the whole-buffer conversion, not
    // through the chunked resampler timed above.
    set_rate(state, level_db(tone, finite::resample(SampleView{tone, 1, false, 48000}, 44100)->samples));
    // Read while a tier forced by the calling benchmark is still in effect, so the label names the
    // kernels that ran.
    state.SetLabel(velmora::base::kernel_tier_name(velmora::base::active_kernel_tier()));
}

// The whole-buffer conversion, its two channels on two threads (allocation and page faults of its
// buffers included).
void BM_ours_finite_two_threads(benchmark::State& state) {
    const std::vector<float>& x = ten_minutes();
    for (auto _ : state) {
        auto r = finite::resample(SampleView{x, 2, false, from_rate}, to_rate);
        benchmark::DoNotOptimize(r->samples.data());
    }
    set_rate(state, 0);
    // set_rate also writes a stop-band figure; the 0 passed above is only a filler, so the counter
    // is removed again.
    state.counters.erase("stopband_23k_dB");
}

// Playback preparation as Play runs it (allocation and page faults of its vectors included).
void BM_ours_prepare_source(benchmark::State& state) {
    const std::vector<float>& x = ten_minutes();
    for (auto _ : state) {
        auto r = playback::prepare_source(SampleView{x, 2, false, from_rate}, to_rate);
        benchmark::DoNotOptimize(r->left.data());
    }
    set_rate(state, 0);
    state.counters.erase("stopband_23k_dB");
}

void BM_ours_portable_one_core(benchmark::State& state) {
    velmora::base::force_kernel_tier(velmora::base::KernelTier::Portable);
    BM_ours_chunked_one_core(state);
    // Later benchmarks run in the same process and would otherwise keep the forced tier.
    velmora::base::reset_kernel_tier();
}

void BM_ours_avx2_one_core(benchmark::State& state) {
    // Returns before the timed loop if the tier cannot be forced, so the result is reported as an
    // error instead of a time from other kernels.
    if (!velmora::base::force_kernel_tier(velmora::base::KernelTier::Avx2)) {
        state.SkipWithError("no AVX2 on this machine");
        return;
    }
    BM_ours_chunked_one_core(state);
    velmora::base::reset_kernel_tier();
}

void BM_soxr_vhq(benchmark::State& state) {
    const std::vector<float>& x = ten_minutes();
    std::vector<float> y = output_for(x.size(), from_rate, to_rate);
    const std::size_t size = y.size();
    for (auto _ : state) {
        // The conversion shrinks y to what it produced. Growing it back restores the full room for
        // the next pass and reuses the same allocation.
        y.resize(size);
        soxr_convert(x, 2, from_rate, to_rate, y);
        benchmark::DoNotOptimize(y.data());
    }
    const std::vector<float> tone = stopband_tone();
    std::vector<float> t = output_for(tone.size(), 48000, 44100);
    soxr_convert(tone, 1, 48000, 44100, t);
    set_rate(state, level_db(tone, t));
}

void BM_libsamplerate_sinc_best(benchmark::State& state) {
    const std::vector<float>& x = ten_minutes();
    std::vector<float> y = output_for(x.size(), from_rate, to_rate);
    const std::size_t size = y.size();
    for (auto _ : state) {
        y.resize(size);
        lsr_convert(x, 2, from_rate, to_rate, y);
        benchmark::DoNotOptimize(y.data());
    }
    const std::vector<float> tone = stopband_tone();
    std::vector<float> t = output_for(tone.size(), 48000, 44100);
    lsr_convert(tone, 1, 48000, 44100, t);
    set_rate(state, level_db(tone, t));
}

}  // namespace

BENCHMARK(BM_ours_chunked_one_core)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_ours_portable_one_core)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);
BENCHMARK(BM_ours_avx2_one_core)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
// Wall-clock time matters here: CPU time of the calling thread alone would leave out work done on
// another thread.
BENCHMARK(BM_ours_finite_two_threads)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_ours_prepare_source)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_soxr_vhq)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_libsamplerate_sinc_best)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);
