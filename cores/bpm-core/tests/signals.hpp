/*
 * Generates the test signals with known tempo: bare clicks at a fixed spacing, and a piano-like
 * piece with melody, bass and off-beat notes. Both add decaying sounds into a zeroed buffer, so
 * overlapping sounds sum and whatever reaches past the end is cut off.
 */
#pragma once

#include <cmath>
#include <cstdint>
#include <vector>

namespace velmora::tempo::test {

// Short decaying 1 kHz clicks every `period_frames`, the first at `first_frame`.
inline std::vector<float> click_track(double period_frames, std::uint32_t rate, double seconds,
                                      double first_frame = 0.0, std::size_t click_frames = 64) {
    std::vector<float> x(static_cast<std::size_t>(seconds * rate));
    // The position is kept as a double and cut to a whole frame per click, so rounding does not
    // add up: 165 BPM at 44.1 kHz is 16036.36 frames. The period must be above zero, or the loop
    // never gets on.
    for (double t = first_frame; t < static_cast<double>(x.size()); t += period_frames) {
        const auto start = static_cast<std::size_t>(t);
        for (std::size_t i = 0; i < click_frames && start + i < x.size(); ++i) {
            // The level falls by e every quarter of the click, to about 2 % at its end, so that
            // cutting it there makes no second onset.
            const float decay = std::exp(-static_cast<float>(i) / (static_cast<float>(click_frames) / 4.0f));
            x[start + i] += 0.8f * decay *
                            std::sin(6.2831855f * 1000.0f * static_cast<float>(i) / static_cast<float>(rate));
        }
    }
    return x;
}

inline std::vector<float> click_track_bpm(double bpm, std::uint32_t rate, double seconds) {
    return click_track(60.0 / bpm * rate, rate, seconds, 0.25 * rate, rate / 100);
}

// A piano-like piece: notes of decaying harmonics on every beat, with an accent on the
// first beat of each bar and an eighth note after every second beat.
inline std::vector<float> piano_piece(double bpm, std::uint32_t rate, double seconds) {
    std::vector<float> x(static_cast<std::size_t>(seconds * rate));
    const int melody[] = {60, 64, 67, 72, 71, 67, 64, 62, 65, 69, 72, 69, 67, 64, 60, 55};
    auto add_note = [&](double start_s, int key, float amplitude) {
        const float f = 440.0f * std::pow(2.0f, static_cast<float>(key - 69) / 12.0f);
        const auto start = static_cast<std::size_t>(start_s * rate);
        // A note rings for 1.2 s, longer than a beat at any tempo above 50 BPM, so neighbouring
        // notes overlap.
        const auto length = static_cast<std::size_t>(1.2 * rate);
        for (std::size_t i = 0; i < length && start + i < x.size(); ++i) {
            const float t = static_cast<float>(i) / static_cast<float>(rate);
            float v = 0.0f;
            // Harmonic h starts at 1/h of the level and decays at a rate of 2.5 + h per second, so
            // the tone is brightest at its onset.
            for (int h = 1; h <= 6; ++h)
                v += std::sin(6.2831855f * f * static_cast<float>(h) * t) / static_cast<float>(h) *
                     std::exp(-t * (2.5f + static_cast<float>(h)));
            x[start + i] += amplitude * v;
        }
    };
    const double beat = 60.0 / bpm;
    int k = 0;
    for (double t = 0.2; t < seconds; t += beat, ++k) {
        add_note(t, melody[k % 16], k % 4 == 0 ? 0.45f : 0.3f);
        // 24 keys lower is two octaves, a bass note that strengthens the first beat of the bar.
        if (k % 4 == 0) add_note(t, melody[k % 16] - 24, 0.3f);
        // The eighth is at half or less of the level of the beats, so the beat stays the strongest
        // pulse. Near the end its start can lie past the buffer, where add_note writes nothing.
        if (k % 2 == 1) add_note(t + beat / 2.0, melody[(k + 3) % 16], 0.15f);
    }
    return x;
}

}  // namespace velmora::tempo::test
