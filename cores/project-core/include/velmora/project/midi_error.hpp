#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <system_error>

namespace velmora::project {

// The error of the clock maps and of the MIDI file reader and writer built on them.
enum class MidiErrorCode : std::uint8_t {
    Io,     // reading or writing failed; `detail` is the system's cause
    Parse,  // the input breaks a rule; `detail` names it
};

struct MidiError {
    MidiErrorCode code = MidiErrorCode::Parse;
    std::string detail;

    static MidiError parse(std::string_view text) { return {MidiErrorCode::Parse, std::string(text)}; }
    static MidiError io(const std::error_code& cause) { return {MidiErrorCode::Io, cause.message()}; }

    friend bool operator==(const MidiError&, const MidiError&) = default;
};

// "io error: <cause>" or "midi parse failed: <text>".
std::string message(const MidiError& error);

// The rule texts that `MidiErrorCode::Parse` carries for the clock maps.
inline constexpr std::string_view ppq_out_of_range_text = "MIDI ticks per quarter must be in 1..=32767";
inline constexpr std::string_view bad_tempo_points_text =
    "MIDI tempo points need ordered ticks and a representable tempo";
inline constexpr std::string_view bad_meter_points_text =
    "MIDI meters need ordered ticks and a representable signature";
inline constexpr std::string_view bad_position_text = "MIDI position must be finite and nonnegative";
inline constexpr std::string_view tick_out_of_range_text = "MIDI tick is outside the supported range";

}  // namespace velmora::project
