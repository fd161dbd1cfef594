#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "velmora/demix/separation.hpp"
#include "velmora/demix/separation_error.hpp"
#include "velmora/demix/stem_kind.hpp"
#include "velmora/pcm/audio_buffer.hpp"

namespace velmora::demix {

// What a stem file's header says.
struct StemWavHeader {
    std::uint16_t format = 0;  // 1 = integer PCM (also for the extensible form with the PCM subtype)
    std::uint16_t channels = 0;
    std::uint32_t sample_rate = 0;
    std::uint16_t bits = 0;
    std::uint64_t samples = 0;
};

// Reads a stem file's RIFF chunks up to the data chunk; the samples themselves are not read.
std::expected<StemWavHeader, std::string> read_stem_wav_header(const std::filesystem::path& path);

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
