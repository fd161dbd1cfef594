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
    harmony::chords_from_notes(study);
    return study;
}

}  // namespace velmora::smoke
