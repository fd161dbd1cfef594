#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "velmora/project/clock_data.hpp"

namespace velmora::project {

// Stored by name; the position is the value.
enum class Grid : std::uint8_t { Eighth, Sixteenth, ThirtySecond, Triplet };
enum class Hand : std::uint8_t { Right, Left };
// The sound of the rendered score; kept beside the project, not in it.
enum class Patch : std::uint8_t { Acoustic, Electric, Synth };

// Quantize divisions per quarter note of a grid: 2, 4, 8 and 6.
std::uint32_t divisions_per_quarter(Grid grid);

struct Note {
    std::uint64_t id = 0;
    std::uint64_t start = 0;  // ticks
    std::uint64_t end = 0;    // ticks, after start
    std::uint8_t pitch = 0;   // MIDI 21..108
    std::uint8_t velocity = 0;
    Hand hand = Hand::Right;
    std::optional<float> confidence;  // absent for notes entered or re-timed by hand

    // Floats compare as floats: NaN equals nothing, 0.0 equals -0.0.
    friend bool operator==(const Note&, const Note&) = default;
    static bool slices_equal(std::span<const Note> a, std::span<const Note> b);
};

struct Chord {
    std::uint64_t start = 0;
    std::uint64_t end = 0;
    std::string label;  // the chord symbol as shown, e.g. "Am7", "F/A"
    float confidence = 0.0f;
    friend bool operator==(const Chord&, const Chord&) = default;
};

struct TonalKey {
    std::uint8_t tonic = 0;  // pitch class, 0 = C
    bool minor = false;
    std::int8_t fifths = 0;  // sharps when positive, flats when negative
    friend bool operator==(const TonalKey&, const TonalKey&) = default;
};

// Limits a valid project keeps.
inline constexpr std::size_t max_notes = 120'000;
inline constexpr std::size_t max_chords = 120'000;
inline constexpr double max_project_seconds = 1800.0;
inline constexpr std::size_t max_title_bytes = 1024;
inline constexpr std::size_t max_chord_label_bytes = 64;
inline constexpr std::uint64_t max_next_id = 18'446'744'073'709'551'613ull;  // 2^64 - 3
inline constexpr std::uint8_t lowest_pitch = 21;                             // A0
inline constexpr std::uint8_t highest_pitch = 108;                           // C8

enum class ProjectErrorCode : std::uint8_t { Limits, InvalidNote, InvalidChordOrKey };

struct ProjectError {
    ProjectErrorCode code = ProjectErrorCode::Limits;
    friend bool operator==(const ProjectError&, const ProjectError&) = default;
};

// The sentence shown to the user for a failed validation.
std::string message(const ProjectError& error);

// The document the user edits. A plain value: edits copy it, change the copy, normalise and
// validate it, and swap it in whole.
struct Project {
    std::string title;
    ClockData clock;
    std::vector<Note> notes;    // sorted by start, pitch, id after every change
    std::vector<Chord> chords;  // sorted by start, not overlapping
    std::optional<TonalKey> key;
    std::uint64_t end_tick = 0;
    std::uint64_t score_origin = 0;  // where the regular measures of the written score begin
    std::uint8_t split = 60;         // notes below it belong to the left hand
    Grid grid = Grid::Sixteenth;
    std::uint64_t next_id = 1;

    // 120 BPM in 4/4 at 960 ticks per quarter, 32 quarters long, split 60, Sixteenth grid.
    // The title is not checked here.
    static Project create(std::string title);

    // Gives the note the id `next_id`, appends it and returns the id; neither sorts nor checks.
    std::uint64_t add_note(Note note);
    std::uint64_t add_note_at(std::uint64_t start, std::uint64_t end, std::uint8_t pitch, Hand hand,
                              std::uint8_t velocity);
    const Note* note_by_id(std::uint64_t id) const;
    // The chord with start <= tick < end; relies on the chord order.
    const Chord* chord_at(std::uint64_t tick) const;
    // The written score's measures, with lead-in measures before `score_origin` when a note
    // starts there.
    std::vector<Measure> measures() const;
    double end_seconds() const { return clock.seconds_at_tick(end_tick); }
    // Stable sort by start, pitch, id; raises `end_tick` to the latest note end. Returns it.
    std::uint64_t normalize_notes();
    // Limits, then notes, then chords and key; the first failing group decides.
    std::expected<void, ProjectError> validate() const;

    friend bool operator==(const Project&, const Project&) = default;
};

}  // namespace velmora::project
