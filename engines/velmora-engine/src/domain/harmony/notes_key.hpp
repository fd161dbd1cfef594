#pragma once

#include <array>
#include <cstdint>
#include <optional>

#include "velmora/project/project.hpp"

namespace velmora::harmony {

// What the notes road needs of key estimation: the best of the 24 keys for a pitch-class
// profile, as the analysis ranks it under the source label "piano-notes".
struct NotesKeyEstimate {
    float confidence = 0.0f;
    std::uint8_t mode = 2;  // 0 major, 1 minor, 2 none
    std::uint8_t tonic = 0;
};

NotesKeyEstimate rank_notes_key(const std::array<float, 12>& profile);

// No key for mode none or a confidence below 0.03; otherwise the tonic, the mode and the fifths of
// the relative major key.
std::optional<project::TonalKey> tonal_key_of(const NotesKeyEstimate& estimate);

}  // namespace velmora::harmony
