/*
 * Builds two fixed projects note by note from small pitch tables. The first lays each table row
 * out as one 4/4 bar, normalises the notes and then has chords derived from them. The second fills
 * 160 beats, sets its own end tick and has no chords derived. The notes come from constants alone,
 * so a caller can build the study again and compare it with a stored one.
 */
#include "velmora/engine/demo_study.hpp"

#include <array>
#include <cstdint>

#include "velmora/engine/chords_from_notes.hpp"

namespace velmora::smoke {
namespace {

// Per bar: bass, three chord tones, four melody quarters.
constexpr std::array<std::array<std::uint8_t, 8>, 8> bars{{
    {36, 60, 64, 67, 72, 76, 74, 72},
    {33, 60, 64, 69, 81, 76, 74, 72},
    {41, 60, 65, 69, 77, 76, 72, 69},
    {43, 59, 62, 67, 79, 74, 71, 74},
    {40, 59, 64, 67, 76, 79, 76, 74},
    {33, 60, 64, 69, 72, 76, 81, 84},
    {41, 60, 65, 69, 81, 77, 74, 77},
    {36, 60, 64, 67, 76, 74, 72, 72},
}};

constexpr std::uint8_t bass_velocity = 69;
constexpr std::uint8_t chord_velocity = 54;
constexpr std::uint8_t melody_velocity = 89;

}  // namespace

project::Project demo_study() {
    using project::Hand;
    project::Project study = project::Project::create("First Light");
    study.clock = project::ClockData::with_tempo(104.0f, 4, 4);
    const std::uint64_t quarter = study.clock.ppq();
    const std::uint64_t bar = 4 * quarter;
    for (std::uint64_t k = 0; k < bars.size(); ++k) {
        // A row gives nine notes: the bass and its octave, three chord tones held for the bar, and
        // four melody quarters. Eight rows make 72 notes, the count the smoke report test expects.
        const auto& row = bars[k];
        const std::uint64_t s = k * bar;
        const std::uint64_t e = s + bar;
        study.add_note_at(s, e, row[0], Hand::Left, bass_velocity);
        study.add_note_at(s, e, static_cast<std::uint8_t>(row[0] + 12), Hand::Left, bass_velocity);
        for (std::size_t i = 1; i <= 3; ++i) study.add_note_at(s, e, row[i], Hand::Right, chord_velocity);
        for (std::uint64_t i = 0; i < 4; ++i) {
            study.add_note_at(s + quarter * i, s + quarter * (i + 1), row[4 + i], Hand::Right, melody_velocity);
        }
    }
    study.normalize_notes();
    // The chords are read from the notes, so this comes after the last note is in and the notes
    // are normalised.
    harmony::chords_from_notes(study);
    return study;
}

project::Project two_hand_piece() {
    using namespace project;
    Project p = Project::create("Two hands");
    const std::uint64_t beat = p.clock.ppq();
    const std::uint8_t triads[4][3] = {{48, 52, 55}, {45, 48, 52}, {41, 45, 48}, {43, 47, 50}};
    const std::uint8_t melody[8] = {72, 74, 76, 77, 79, 77, 76, 74};
    for (std::uint64_t b = 0; b < 160; ++b) {
        for (const std::uint8_t k : triads[(b / 4) % 4]) (void)p.add_note_at(b * beat, (b + 1) * beat, k, Hand::Left, 70);
        // Eight eighths fill four beats, so the melody starts over with each new triad. Beat 5
        // with e = 1 gives index 11 % 8 = 3, pitch 77.
        for (std::uint64_t e = 0; e < 2; ++e) {
            const std::uint64_t s = b * beat + e * beat / 2;
            (void)p.add_note_at(s, s + beat / 2, melody[(2 * b + e) % 8], Hand::Right, 90);
        }
    }
    p.end_tick = 160 * beat;
    return p;
}

}  // namespace velmora::smoke
