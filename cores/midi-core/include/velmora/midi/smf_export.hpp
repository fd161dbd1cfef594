#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "velmora/midi/smf_file.hpp"
#include "velmora/project/tempo_map.hpp"

// The format-1 export: a conductor track with tempo and meter changes, then one note track per
// staff. `encode` checks the request against the file format's bounds before building tracks.
namespace velmora::smf {

struct SmfExportSettings {
    std::uint64_t end_tick = 0;  // every track ends here
    std::uint32_t micros = 0;    // opening tempo, microseconds per quarter
    std::uint16_t ppq = 0;
};

struct SmfNote {
    std::uint64_t start = 0;
    std::uint64_t end = 0;
    std::uint8_t pitch = 0;
    std::uint8_t velocity = 0;
    friend bool operator==(const SmfNote&, const SmfNote&) = default;
};

struct SmfNoteTrack {
    std::string name;
    std::vector<SmfNote> notes;
    std::optional<std::uint8_t> program;  // 0-based General MIDI program
    std::uint8_t channel = 0;             // 0..15
};

struct OpeningMeter {
    std::uint8_t beats = 0;
    std::uint8_t unit = 0;
};

enum class SmfExportErrorCode : std::uint8_t { Invalid, TooLarge, Encoding };

struct SmfExportError {
    SmfExportErrorCode code = SmfExportErrorCode::Invalid;
    std::string detail;  // the fixed rule for Invalid, the writer's reason for Encoding
    friend bool operator==(const SmfExportError&, const SmfExportError&) = default;
};

// "invalid SMF export: …", "SMF export exceeds its supported size bounds" or
// "SMF encoding failed: …".
std::string message(const SmfExportError& error);

inline constexpr std::size_t max_note_tracks = 128;
inline constexpr std::size_t max_export_notes = 262'144;
inline constexpr std::size_t max_track_name_bytes = 1024;

// Checks the meter changes (strictly after the opening, in tick order, within the file, each a
// representable signature), then `encode_tracks`.
std::expected<std::vector<std::uint8_t>, SmfExportError> encode(const SmfExportSettings& settings,
                                                                std::span<const SmfNoteTrack> note_tracks,
                                                                std::span<const project::Tempo> tempos,
                                                                std::optional<OpeningMeter> opening_meter,
                                                                std::span<const project::Meter> meter_changes);

// Bounds, tempo points, then the conductor track and one track per note track, serialised.
std::expected<std::vector<std::uint8_t>, SmfExportError> encode_tracks(const SmfExportSettings& settings,
                                                                      std::span<const SmfNoteTrack> note_tracks,
                                                                      std::span<const project::Tempo> tempos,
                                                                      std::optional<OpeningMeter> opening_meter,
                                                                      std::span<const project::Meter> meter_changes);

std::expected<void, SmfExportError> check_bounds(const SmfExportSettings& settings,
                                                 std::span<const SmfNoteTrack> note_tracks);

// "Tempo": name, opening tempo and meter, the changes stably sorted by tick (tempo before
// meter at one tick), End of Track at the end tick.
Track conductor_track(const SmfExportSettings& settings, std::span<const project::Tempo> tempos,
                      std::optional<OpeningMeter> opening_meter, std::span<const project::Meter> meter_changes);

// Name, program, then Note On/Off pairs sorted by tick with every Note Off of a tick before its
// Note Ons. The track's events refer to `track.name`.
Track note_track(const SmfNoteTrack& track, std::uint64_t end_tick);

// Appends `event` at `tick`, after an empty Text filler per 0x0FFFFFFF ticks when the gap from
// `previous_tick` does not fit in 28 bits.
void push_event(Track& track, std::uint64_t previous_tick, std::uint64_t tick, const Event& event);

}  // namespace velmora::smf
