#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <vector>

#include "velmora/demix/separation.hpp"
#include "velmora/demix/separation_error.hpp"
#include "velmora/demix/stem_kind.hpp"
#include "velmora/pcm/audio_buffer.hpp"

namespace velmora::demix {

// The six stem files of one separation in the model's order, with the frame count they all
// have. Refers to files in the caller's scratch folder; owns nothing on disk.
struct StemFileSet {
    std::vector<StemFile> files;
    std::uint32_t frames = 0;

    // Checks the list, sorts it into drums, bass, other, vocals, guitar, piano and reads each
    // file's header: 2 channels, 44,100 Hz, 16-bit integer, at least one frame, all equally long.
    static std::expected<StemFileSet, SeparationError> from_outputs(std::vector<StemFile> stems);
};

struct DecodedStem {
    pcm::AudioBuffer audio;  // stereo, interleaved, 44,100 Hz
    std::optional<float> confidence;
};

namespace universal {

// Decodes the stem of `kind` from disk again and checks its shape and samples.
std::expected<DecodedStem, SeparationError> decode_stem(const StemFileSet& set, const StemKind& kind);

}  // namespace universal
}  // namespace velmora::demix
