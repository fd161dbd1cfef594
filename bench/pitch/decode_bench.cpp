// Note decoding of ten minutes of activations at high sensitivity (onset and note inference
// on): the inferred-notes loop with the indexed maximum beside the same loop scanning all of
// the remaining energy per note.
#include <random>
#include <vector>

#include <benchmark/benchmark.h>

#include "velmora/pitch/note_decoding.hpp"

namespace {

using namespace velmora::pitch;

constexpr std::size_t frames = 10 * 60 * 22050 / 256;  // ten minutes of model frames

// Notes of random length on random keys, with onsets on only half of them, so that the
// inference finds many notes.
KeyActivations ten_minutes() {
    KeyActivations a;
    a.note.assign(frames * key_count, 0.0f);
    a.onset.assign(frames * key_count, 0.0f);
    std::mt19937 rng(9);
    std::uniform_real_distribution<float> level(0.0f, 1.0f);
    for (std::size_t k = 0; k < key_count; ++k) {
        std::size_t f = rng() % 100;
        while (f < frames) {
            const std::size_t len = 10 + rng() % 60;
            const float v = 0.35f + 0.6f * level(rng);
            for (std::size_t i = f; i < std::min(frames, f + len); ++i) a.note[i * key_count + k] = v * (0.9f + 0.1f * level(rng));
            if (rng() % 2) a.onset[f * key_count + k] = 0.6f + 0.4f * level(rng);
            f += len + 20 + rng() % 400;
        }
    }
    return a;
}

NoteDecodeParams high_sensitivity() {
    const float d = 0.5f;  // sensitivity 1
    NoteDecodeParams p;
    p.onset_threshold = 0.5f - 0.26f * d;
    p.frame_threshold = 0.3f - 0.16f * d;
    p.infer_onsets = true;
    p.infer_notes = true;
    return p;
}

void BM_DecodeTenMinutesHighSensitivity(benchmark::State& state) {
    const auto a = ten_minutes();
    const auto p = high_sensitivity();
    std::size_t notes = 0;
    for (auto _ : state) {
        auto got = basic_pitch::decode_notes(a, p, nullptr);
        notes = got->size();
        benchmark::DoNotOptimize(notes);
    }
    state.counters["notes"] = static_cast<double>(notes);
}
BENCHMARK(BM_DecodeTenMinutesHighSensitivity)->Unit(benchmark::kMillisecond);

// The same decoding with a full scan of the remaining energy per inferred note.
void BM_DecodeTenMinutesScanPerNote(benchmark::State& state) {
    const auto a = ten_minutes();
    const auto p = high_sensitivity();
    const KeyRange keys;
    std::size_t notes = 0;
    for (auto _ : state) {
        auto adjusted = onsets::infer_onsets(a.note, a.onset, frames, keys, true, nullptr);
        auto candidates = onsets::pick_peaks(*adjusted, frames, keys, p.onset_threshold, nullptr);
        std::vector<float> energy = decoder::copy_energy(a.note, frames);
        std::vector<TranscribedNote> out;
        const decoder::Tracking t{a.note, energy, frames};
        for (const auto& c : *candidates) (void)decoder::track_from_onset(t, c.frame, c.key, p, nullptr, out);
        while (true) {
            auto peak = *decoder::strongest_remaining(energy, frames, keys, nullptr);
            if (!peak || !(peak->value > p.frame_threshold)) break;
            (void)decoder::track_from_peak(t, peak->frame, peak->key, p, nullptr, out);
        }
        decoder::sort_notes(out);
        notes = out.size();
        benchmark::DoNotOptimize(notes);
    }
    state.counters["notes"] = static_cast<double>(notes);
}
BENCHMARK(BM_DecodeTenMinutesScanPerNote)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace
