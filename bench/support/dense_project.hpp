#pragma once

// The large project the benchmarks share. At 300 BPM 1800 s hold 9000 beats, so 120,000 notes
// are about 14 a beat: a right-hand melody in sixteenths over a four-note chord on every beat, a
// left-hand bass and chord on the beat and an off-beat eighth. Detected onsets jitter by a few
// ticks and a tenth of the notes are entered by hand (no confidence).
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <random>

#include "velmora/project/project.hpp"

namespace velmora::bench {

inline project::Project dense_project(std::size_t count, bool with_chords = false) {
    using project::Hand;
    project::Project p = project::Project::create("Benchmark");
    p.clock = project::ClockData::with_tempo(300.0f, 4, 4);
    std::mt19937_64 rng(120'000);
    std::uniform_int_distribution<int> jitter(-40, 40);
    std::uniform_int_distribution<int> step(-2, 2);
    std::uniform_int_distribution<int> tenth(0, 9);
    std::uniform_real_distribution<float> confidence(0.3f, 1.0f);
    const std::uint64_t quarter = 960;
    int melody = 76;
    const auto add = [&](std::uint64_t start, std::uint64_t length, int pitch, Hand hand) {
        if (p.notes.size() >= count) return;
        project::Note n;
        n.start = static_cast<std::uint64_t>(std::max<std::int64_t>(static_cast<std::int64_t>(start) + jitter(rng), 0));
        n.end = n.start + length + static_cast<std::uint64_t>(jitter(rng) + 60);
        n.pitch = static_cast<std::uint8_t>(pitch);
        n.velocity = 80;
        n.hand = hand;
        if (tenth(rng) != 0) n.confidence = confidence(rng);
        p.add_note(n);
    };
    for (std::uint64_t beat = 0; p.notes.size() < count; ++beat) {
        const std::uint64_t t = beat * quarter;
        for (std::uint64_t k = 0; k < 4; ++k) {
            melody = std::clamp(melody + step(rng), 72, 96);
            add(t + k * quarter / 4, quarter / 4, melody, Hand::Right);
        }
        for (int tone : {0, 4, 7, 11}) add(t, quarter, 60 + tone, Hand::Right);
        add(t, quarter, 36 + static_cast<int>(beat % 12), Hand::Left);
        for (int tone : {48, 52, 55, 59}) add(t, quarter / 2, tone, Hand::Left);
        add(t + quarter / 2, quarter / 2, 50, Hand::Left);
        if (with_chords && beat % 4 == 0) {
            p.chords.push_back({t, t + 4 * quarter, beat % 8 == 0 ? "Cmaj7" : "Am7/G", 0.5f});
        }
    }
    p.end_tick = 0;
    p.normalize_notes();
    if (!p.validate()) {
        std::fprintf(stderr, "benchmark project fails validation\n");
        std::abort();
    }
    return p;
}

}  // namespace velmora::bench
