#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace velmora::score {

// A tempo mark of the written score.
struct TempoDirection {
    std::optional<std::string> beat_unit;  // MusicXML note type; absent without a metronome
    std::string per_minute;                // the metronome number as written
    std::uint8_t beat_unit_dots = 0;
    std::optional<float> sound_tempo;           // explicit playback tempo, quarters per minute
    std::optional<std::int32_t> sound_offset;   // explicit playback offset, divisions
    std::uint32_t position = 0;                 // divisions
    std::int32_t offset = 0;                    // notated offset from the position, divisions
    bool offset_affects_sound = false;
    // Read only by the MusicXML writer.
    bool print_object = true;
    bool parentheses = false;
    bool placed_below = false;

    // Playback position and quarter tempo, when the mark sets a tempo.
    struct Sounding {
        std::uint32_t position = 0;
        float tempo = 0.0f;
        friend bool operator==(const Sounding&, const Sounding&) = default;
    };
    std::optional<Sounding> sounding_tempo() const;
    // position + offset, whatever the sound settings say.
    std::uint32_t placed_position() const;

    friend bool operator==(const TempoDirection&, const TempoDirection&) = default;
};

namespace metronome {

// Quarter notes per minute of the metronome mark: a known beat unit, a per-minute number that
// parses whole as a float, and a result in 1..1000.
std::optional<float> quarter_bpm(const TempoDirection& direction);

}  // namespace metronome
}  // namespace velmora::score
