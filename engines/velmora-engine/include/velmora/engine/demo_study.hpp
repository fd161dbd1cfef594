#pragma once

#include "velmora/project/project.hpp"

namespace velmora::smoke {

// "First Light": eight bars of 4/4 at 104 BPM, nine notes a bar (a bass octave, a held triad and
// four melody quarters), 72 notes in all, normalised, with the chords and key of the notes road.
// Always the same project.
project::Project demo_study();

// An 80 s two-hand piece at 120 BPM: a left-hand triad on every beat and right-hand eighths;
// the long piece of the render checks and benchmarks.
project::Project two_hand_piece();

}  // namespace velmora::smoke
