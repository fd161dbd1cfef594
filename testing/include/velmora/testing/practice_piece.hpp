#pragma once

// A dense practice piece of any length, the way a pianist plays with the pedal down: at 96 BPM
// in 4/4 each bar holds a left-hand octave in the bass and an eighth-note broken chord whose
// notes ring to the bar's end, and a right hand of three- and four-note chords on beats 1 and 3
// under a melody in eighths and sixteenths that rings on a little too. A chord symbol covers
// every bar (so releases ring on as inside a chord), and the harmony walks a four-bar cycle.
// About 30 notes a bar, 12 a second; with the held notes up to about 40 keys sound at once.
// Header only: its users link project-core.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>

#include "velmora/project/project.hpp"

namespace velmora::testing {

inline project::Project practice_piece(double seconds, std::uint64_t seed = 96) {
    using project::Hand;
    project::Project p = project::Project::create("Practice piece");
    p.clock = project::ClockData::with_tempo(96.0f, 4, 4);
    const std::uint64_t quarter = p.clock.ppq();
    const std::uint64_t bar = 4 * quarter;
    const auto bars = static_cast<std::uint64_t>(std::ceil(seconds / (4 * 60.0 / 96.0)));
    std::mt19937_64 rng(seed);
    std::uniform_int_distribution<int> jitter(-12, 12);
    std::uniform_int_distribution<int> touch(-10, 10);
    const auto add = [&](std::uint64_t start, std::uint64_t end, int pitch, Hand hand, int velocity) {
        const std::uint64_t s = static_cast<std::uint64_t>(std::max<std::int64_t>(static_cast<std::int64_t>(start) + jitter(rng), 0));
        project::Note n;
        n.start = s;
        n.end = std::max(end, s + 1);
        n.pitch = static_cast<std::uint8_t>(std::clamp(pitch, 21, 108));
        n.velocity = static_cast<std::uint8_t>(std::clamp(velocity + touch(rng), 1, 127));
        n.hand = hand;
        (void)p.add_note(n);
    };
    // I - vi - IV - V in C: root, and the chord tones above it.
    struct Harmony {
        int root;
        int third;
        const char* label;
    };
    constexpr Harmony cycle[] = {{48, 4, "C"}, {45, 3, "Am"}, {41, 4, "F"}, {43, 4, "G7"}};
    int melody = 76;
    std::uniform_int_distribution<int> step(-3, 3);
    for (std::uint64_t b = 0; b < bars; ++b) {
        const Harmony& h = cycle[b % 4];
        const std::uint64_t t = b * bar;
        const std::uint64_t held = t + bar + quarter / 8;  // the pedal is changed just after the bar line
        add(t, held, h.root - 12, Hand::Left, 84);
        add(t, held, h.root, Hand::Left, 78);
        const int broken[] = {h.root, h.root + 7, h.root + 12, h.root + 12 + h.third,
                              h.root + 19, h.root + 12 + h.third, h.root + 12, h.root + 7};
        for (std::uint64_t k = 0; k < 8; ++k) add(t + k * quarter / 2, held, broken[k], Hand::Left, 62);
        for (const std::uint64_t beat : {0ull, 2ull}) {
            const int top = h.root + 24 + (beat == 0 ? 7 : 12);
            for (const int tone : {h.root + 24, h.root + 24 + h.third, top, top + (b % 2 == 0 ? 5 : 0)})
                add(t + beat * quarter, t + (beat + 2) * quarter, tone, Hand::Right, 70);
        }
        const bool sixteenths = b % 2 == 1;
        const std::uint64_t unit = sixteenths ? quarter / 4 : quarter / 2;
        for (std::uint64_t at = t; at < t + bar; at += unit) {
            melody = std::clamp(melody + step(rng), 72, 93);
            add(at, at + 3 * unit, melody, Hand::Right, 88);
        }
        p.chords.push_back({t, t + bar, h.label, 0.8f});
    }
    p.end_tick = bars * bar;
    p.normalize_notes();
    if (!p.validate()) {
        std::fprintf(stderr, "practice piece fails validation\n");
        std::abort();
    }
    return p;
}

}  // namespace velmora::testing
