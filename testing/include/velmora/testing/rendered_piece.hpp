#pragma once

#include <cstdint>
#include <filesystem>
#include <span>
#include <vector>

#include "velmora/testing/fixture_tools.hpp"

namespace velmora::testing {

// General MIDI sounds from Debian's fluid-soundfont-gm.
inline constexpr const char* general_midi_font = "/usr/share/sounds/sf2/FluidR3_GM.sf2";

// True when FluidSynth, its General MIDI font and Debian's python3 with mido are installed.
bool can_render_pieces();

// A steady piece at one tempo.
struct SteadyPiece {
    enum class Kind : std::uint8_t {
        Click,  // wood blocks on every beat, the high one on the first beat of the measure
        Piano,  // bass on the first beat, a triad on the others, a melody in eighths
        // Written piano pieces in C major, a fixed number of measures long, the last one a held
        // closing chord:
        MelodyChords,  // a melody over block chords (a waltz bass in 3/4)
        Arpeggio,      // a melody in long notes over a broken-chord accompaniment in eighths
        Counterpoint,  // two voices, eighths against quarters, in contrary motion
    };
    Kind kind = Kind::Piano;
    double bpm = 120.0;
    int beats_per_measure = 4;
    double seconds = 20.0;  // the excerpt of the rendering that holds the piece
    int measures = 0;       // the written kinds' length; the others fill `seconds`
};

// A written piece of `measures` measures; its excerpt holds three seconds more, for the closing
// chord's release and the quiet after it, as a recording ends.
SteadyPiece written_piece(SteadyPiece::Kind kind, double bpm, int beats_per_measure, int measures);

// The kind's name in the fixture script and in test messages: "click", "piano", "chords",
// "arpeggio", "counterpoint".
const char* kind_name(SteadyPiece::Kind kind);

// Seconds of silence between two pieces of one rendering.
inline constexpr double piece_gap_seconds = 2.0;

// Where each piece starts when the pieces are rendered one after another.
std::vector<double> piece_starts(std::span<const SteadyPiece> pieces);

// Renders the pieces one after another, `piece_gap_seconds` apart, as one MIDI file (made by
// mido) through FluidSynth at `rate` Hz: stereo frames of interleaved 32-bit floats. Loading the
// sound font takes most of a rendering, so tests render all their pieces at once.
struct Rendering {
    ToolResult tool;
    std::vector<float> samples;
};
Rendering render_steady_pieces(std::span<const SteadyPiece> pieces, std::uint32_t rate,
                               const std::filesystem::path& folder);

// The frames of one piece of a rendering, as interleaved stereo samples.
std::vector<float> piece_samples(const Rendering& rendering, std::span<const SteadyPiece> pieces, std::size_t index,
                                 std::uint32_t rate);

}  // namespace velmora::testing
