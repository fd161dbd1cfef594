// Note events on a full 64-voice pool beside the floor: a bare linear scan of 64 key bytes per
// event with no bookkeeping. Target: at most 100 ns per note event.
#include <benchmark/benchmark.h>

#include <array>
#include <cstdint>
#include <vector>

#include "velmora/synth/voice/voice_pool.hpp"

namespace {

using velmora::synth::VoicePool;

constexpr std::size_t voices = 64;
constexpr std::size_t events = 4096;

// The cheapest voice the pool can drive: its stage is all it has.
struct StageVoice {
    std::uint8_t stage = 0;  // 0 idle, 1 held, 2 releasing
    bool sounding() const { return stage != 0; }
    bool releasing() const { return stage == 2; }
    void release() { stage = 2; }
    void start(std::uint8_t, float, float) { stage = 1; }
};

struct NoteEvent {
    std::uint8_t key;
    bool on;
};

// Three note-ons to two note-offs over 88 keys: the pool stays full and note-ons steal.
const std::vector<NoteEvent>& note_events() {
    static const std::vector<NoteEvent> list = [] {
        std::vector<NoteEvent> v(events);
        std::uint32_t x = 2463534242u;
        for (NoteEvent& e : v) {
            x ^= x << 13;
            x ^= x >> 17;
            x ^= x << 5;
            e = {static_cast<std::uint8_t>(21 + x % 88), (x >> 8) % 5 < 3};
        }
        return v;
    }();
    return list;
}

void per_event(benchmark::State& state) {
    state.counters["ns_per_event"] = benchmark::Counter(static_cast<double>(state.iterations() * events),
                                                        benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void pool_note_events(benchmark::State& state) {
    VoicePool<StageVoice> pool(voices, false);
    for (std::size_t k = 0; k < voices; ++k) pool.note_on(static_cast<std::uint8_t>(21 + k), 0.0f, 1.0f);
    const std::vector<NoteEvent>& list = note_events();
    for (auto _ : state) {
        for (const NoteEvent& e : list) {
            if (e.on) {
                benchmark::DoNotOptimize(pool.note_on(e.key, 0.0f, 0.8f));
            } else {
                pool.note_off(e.key);
            }
        }
        benchmark::ClobberMemory();
    }
    per_event(state);
}

void linear_key_scan(benchmark::State& state) {
    std::array<std::uint8_t, voices> keys{};
    for (std::size_t k = 0; k < voices; ++k) keys[k] = static_cast<std::uint8_t>(21 + k);
    benchmark::DoNotOptimize(keys.data());
    const std::vector<NoteEvent>& list = note_events();
    for (auto _ : state) {
        for (const NoteEvent& e : list) {
            std::size_t found = voices;
            for (std::size_t i = 0; i < voices; ++i) {
                if (keys[i] == e.key) {
                    found = i;
                    break;
                }
            }
            benchmark::DoNotOptimize(found);
        }
    }
    per_event(state);
}

BENCHMARK(pool_note_events);
BENCHMARK(linear_key_scan);

}  // namespace
