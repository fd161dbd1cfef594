// Per voice-sample costs beside the floor of their design: the additive voice with all 32
// partials sounding beside 32 sinf calls, and the plucked string voice beside its cubic read
// plus three one-pole sections. The guitar voice (string and body) is shown for scale.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <numbers>
#include <vector>

#include "velmora/synth/generation/cubic_read.hpp"
#include "velmora/synth/instruments/additive/additive_model.hpp"
#include "velmora/synth/instruments/strings/string_models.hpp"

namespace {

using namespace velmora;

constexpr float voice_rate = 48000.0f;
constexpr std::size_t block = 256;

void BM_AdditiveVoiceSample(benchmark::State& state) {
    synth::AdditiveSettings settings;
    settings.partials = 32;
    settings.damping = 0.0f;
    synth::AdditiveVoice voice;
    voice.prepare(voice_rate, settings);
    voice.start(36, 0.0f, 0.8f);  // 65 Hz: all 32 partials below 0.45 × rate
    std::vector<float> left(block), right(block);
    for (auto _ : state) {
        voice.render(left.data(), right.data(), block);
        benchmark::DoNotOptimize(left.data());
    }
    state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(block));
}
BENCHMARK(BM_AdditiveVoiceSample);

// The floor: 32 sines of advancing phases per sample, summed.
void BM_ThirtyTwoSinfFloor(benchmark::State& state) {
    float phase[32], increment[32];
    for (int k = 0; k < 32; ++k) {
        phase[k] = 0.0f;
        increment[k] = 0.00136f * static_cast<float>(k + 1);
    }
    std::vector<float> out(block);
    constexpr float two_pi = 2.0f * std::numbers::pi_v<float>;
    for (auto _ : state) {
        for (std::size_t i = 0; i < block; ++i) {
            float sum = 0.0f;
            for (int k = 0; k < 32; ++k) {
                sum += std::sin(two_pi * phase[k]);
                phase[k] += increment[k];
                if (phase[k] >= 1.0f) phase[k] -= 1.0f;
            }
            out[i] = sum;
        }
        benchmark::DoNotOptimize(out.data());
    }
    state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(block));
}
BENCHMARK(BM_ThirtyTwoSinfFloor);

// A string voice re-struck every 1000 blocks (about 5 s), so that it rings throughout.
template <class Voice>
void string_voice_samples(benchmark::State& state, Voice& voice) {
    std::vector<float> left(block), right(block);
    std::int64_t blocks = 0;
    for (auto _ : state) {
        if (blocks++ % 1000 == 0) voice.start(45, 0.0f, 1.0f);
        voice.render(left.data(), right.data(), block);
        benchmark::DoNotOptimize(left.data());
    }
    state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(block));
}

void BM_PluckVoiceSample(benchmark::State& state) {
    synth::PluckSettings settings;
    settings.decay_s = 20.0f;
    synth::PluckVoice voice;
    voice.prepare(voice_rate, settings);
    string_voice_samples(state, voice);
}
BENCHMARK(BM_PluckVoiceSample);

// The floor: a cubic read of a delay line at a fractional position, then three one-pole
// sections, written back.
void BM_CubicReadThreePolesFloor(benchmark::State& state) {
    std::vector<float> line(2048);
    for (std::size_t i = 0; i < line.size(); ++i) line[i] = std::sin(0.01f * static_cast<float>(i));
    std::vector<float> out(block);
    float p1 = 0.0f, p2 = 0.0f, p3 = 0.0f;
    double position = 3.25;
    std::size_t write = 0;
    for (auto _ : state) {
        for (std::size_t i = 0; i < block; ++i) {
            const float s = synth::interpolate_table_cubic(line, position);
            p1 = 0.21f * p1 + 0.79f * s;
            p2 = 0.995f * p2 + 0.5f * p1;
            p3 = 0.3f * p3 + 0.7f * p2;
            line[write] = p3 * 0.999f;
            write = (write + 1) & 2047;
            position += 1.0;
            if (position >= 2040.0) position -= 2036.0;
            out[i] = p3;
        }
        benchmark::DoNotOptimize(out.data());
    }
    state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(block));
}
BENCHMARK(BM_CubicReadThreePolesFloor);

void BM_GuitarVoiceSample(benchmark::State& state) {
    synth::GuitarSettings settings;
    settings.decay_s = 20.0f;
    synth::GuitarVoice voice;
    voice.prepare(voice_rate, 0, settings);
    string_voice_samples(state, voice);
}
BENCHMARK(BM_GuitarVoiceSample);

}  // namespace
