#pragma once

#include <vector>

#include "velmora/pitch/key_activations.hpp"
#include "velmora/pitch/transcribed_note.hpp"

namespace velmora::attacks {

// Cleans the notes of a keyboard take (in start order): a note that re-starts a pitch at most
// 35 ms after the same pitch ended is merged into the earlier note unless the onset activation
// confirms a new attack. Returns the kept notes in input order; a merged note only raises the
// earlier note's end. Without activation frames the notes come back unchanged.
std::vector<pitch::TranscribedNote> refine_onsets(std::vector<pitch::TranscribedNote> notes,
                                                  const pitch::KeyActivations& activations);

}  // namespace velmora::attacks
