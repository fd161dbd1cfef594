#pragma once

#include <span>

#include "velmora/pcm/audio_buffer.hpp"
#include "velmora/pitch/transcribed_note.hpp"
#include "velmora/project/project.hpp"

namespace velmora::rhythm {

// Fits a steady tempo to the note onsets (notes in start order) by a phase-coherence search
// over eighth-note periods within ±1.2 % of the project's tempo at tick 0. A convincing fit
// replaces the clock (4/4) and end_tick, and puts score_origin on the first onset when it lies on
// the fitted grid and the mono mix `mix` starts sounding within 80 ms of it. Fewer than 16
// onsets, less than 8 s between the first and the last, or a weak fit leave the project as it is.
void fit_clock(project::Project& project, std::span<const pitch::TranscribedNote> notes, const pcm::AudioBuffer& mix);

}  // namespace velmora::rhythm
