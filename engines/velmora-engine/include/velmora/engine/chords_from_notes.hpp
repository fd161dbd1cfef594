#pragma once

#include "velmora/project/project.hpp"

namespace velmora::harmony {

// The notes road of the harmony service: a key from the notes' pitch-class durations and chords
// from eighth-note windows of the sounding notes, with equal neighbours merged and one-quarter
// interruptions between equal chords removed. Replaces the project's chords and key; never fails.
// Work is linear in the notes: stretches of windows in which no note starts or ends are one step.
void chords_from_notes(project::Project& project);

}  // namespace velmora::harmony
