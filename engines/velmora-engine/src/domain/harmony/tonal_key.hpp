#pragma once

#include <array>
#include <optional>

#include "velmora/project/project.hpp"
#include "velmora/tonality/key_estimate.hpp"

namespace velmora::harmony {

// The best of the 24 keys for the pitch-class durations of notes, under the label "piano-notes".
key::KeyEstimate rank_notes_key(const std::array<float, 12>& profile);

// The project's key of an estimate, as both harmony roads store it: none for mode none or a
// confidence below 0.03; otherwise the tonic, the mode and the fifths of the relative major key.
std::optional<project::TonalKey> tonal_key_of(const key::KeyEstimate& estimate);

}  // namespace velmora::harmony
