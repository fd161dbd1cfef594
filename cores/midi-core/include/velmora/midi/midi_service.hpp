#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "velmora/midi/smf_export.hpp"
#include "velmora/midi/smf_import.hpp"
#include "velmora/project/project.hpp"

// Project-level MIDI export and import. The staff tracks and the chord derivation come from the
// caller (the engine's rhythm and harmony services), so this core needs neither.
namespace velmora::midi {

// The file of a project: the conductor track from the clock up to end_tick, then `staff_tracks`
// ("Upper staff" on channel 0 and "Lower staff" on channel 1, in project note order). Two
// overlapping notes of one pitch in a track are written with the earlier one ending where the
// later one starts (two starting together sound as one, the longer). Fails with the display
// text of the encoder's refusal.
std::expected<std::vector<std::uint8_t>, std::string> export_project(const project::Project& project,
                                                                     std::vector<smf::SmfNoteTrack> staff_tracks);

// A MIDI key is a single sounding slot, so a note of a pitch that sounds again is cut where the
// next one starts. Keeps the note order; notes must be sorted by start.
void cut_overlapping_notes(std::vector<smf::SmfNote>& notes);

inline constexpr std::uint64_t max_import_bytes = 32ull * 1024 * 1024;

// The bytes of a MIDI file to import: a regular file of at most `max_import_bytes`, read
// through one descriptor so that what is checked is what is read. Fails with the text to show.
std::expected<std::vector<std::uint8_t>, std::string> read_import_bytes(const std::filesystem::path& path);

// `smf::validate_import` of the bytes read from `path`; reading failures are `MidiError::Io`.
std::expected<smf::ImportedSmf, project::MidiError> parse_file(const std::filesystem::path& path);

// Replaces the project's chords with those its notes imply.
using ChordsFromNotes = void (*)(project::Project& project);

// A new project from a MIDI file: its clock, its keyboard tracks' notes with their hands, and
// chords from `chords_from_notes` (skipped when null). Fails with the text to show.
std::expected<project::Project, std::string> import_file(const std::filesystem::path& path,
                                                         ChordsFromNotes chords_from_notes);

// The project of an already parsed file, titled `title`.
std::expected<project::Project, std::string> project_from_import(std::string title, const smf::ImportedSmf& file,
                                                                 ChordsFromNotes chords_from_notes);

// Programs that count as a keyboard: none, 0..23 and 80..95.
bool keyboard_like(std::optional<std::uint8_t> program);

// The hand a track name asks for ("rh", "Left Hand", "Upper staff", …), compared lower-cased
// and trimmed.
std::optional<project::Hand> hand_hint(const std::optional<std::string>& name);

}  // namespace velmora::midi
