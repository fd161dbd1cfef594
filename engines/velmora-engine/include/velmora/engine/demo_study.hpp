#pragma once

#include "velmora/project/project.hpp"

namespace velmora::smoke {

// "First Light": eight bars of 4/4 at 104 BPM, nine notes a bar (a bass octave, a held triad and
// four melody quarters), 72 notes in all, normalised, with the chords and key of the notes road.
// Always the same project.
project::Project demo_study();

}  // namespace velmora::smoke
