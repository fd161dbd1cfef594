#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "velmora/project/midi_error.hpp"
#include "velmora/project/tempo_map.hpp"

// Reading a format 0 or 1 file with metrical timing: its clock and the notes of every channel
// of every track.
namespace velmora::smf {

struct ImportedNote {
    std::uint64_t start = 0;
    std::uint64_t end = 0;
    std::uint8_t pitch = 0;
    std::uint8_t velocity = 0;  // of the Note On
    friend bool operator==(const ImportedNote&, const ImportedNote&) = default;
};

// One channel of one file track.
struct ImportedTrack {
    std::vector<ImportedNote> notes;   // by start, then pitch (stable)
    std::optional<std::string> name;   // the file track's first Track Name, shared by its channels
    std::optional<std::uint8_t> channel;  // 0..15; absent only for a track without notes
    std::optional<std::uint8_t> program;  // the channel's first Program Change in this track
    bool is_drum = false;                 // channel index 9
};

struct ImportedSmf {
    project::TempoMap clock;
    std::vector<ImportedTrack> tracks;  // file track order, then order of each channel's first Note On
    std::uint64_t length = 0;           // the longest track in ticks
};

// Every failure is `MidiError::Parse`; the reader's own complaints follow "invalid SMF data: ".
std::expected<ImportedSmf, project::MidiError> validate_import(std::span<const std::uint8_t> bytes);

// The tracks of one "MTrk" chunk body: one per channel that plays, in order of first Note On,
// or one empty track without channel when nothing plays. Fails with the reader's message.
std::expected<std::vector<ImportedTrack>, std::string> extract_track(std::span<const std::uint8_t> track_chunk);

// A channel's notes sorted into an `ImportedTrack`.
ImportedTrack channel_track(std::vector<ImportedNote> notes, const std::optional<std::string>& name,
                            std::uint8_t channel, std::optional<std::uint8_t> program);

// Text from bytes that may not be UTF-8: every invalid sequence becomes U+FFFD.
std::string decode_utf8_lossy(std::string_view bytes);

}  // namespace velmora::smf
