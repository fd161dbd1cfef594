#pragma once

#include <cstdint>
#include <exception>
#include <expected>
#include <filesystem>
#include <functional>
#include <string>
#include <system_error>
#include <vector>

#include "velmora/demix/separation.hpp"
#include "velmora/demix/separation_error.hpp"
#include "velmora/demix/stem_model.hpp"
#include "velmora/pcm/audio_buffer.hpp"

namespace velmora::demix {

// The size of the six 16-bit stereo stem files and that size with its margin.
struct StorageEstimate {
    std::uint64_t exact_bytes = 0;
    std::uint64_t required_bytes = 0;
};

namespace universal {

// Bytes available to this process on the volume holding a folder.
using FreeSpaceProbe = std::function<std::expected<std::uint64_t, std::error_code>(const std::filesystem::path&)>;
// statvfs: available blocks × fragment size.
std::expected<std::uint64_t, std::error_code> volume_free_space(const std::filesystem::path& folder);

// SixStemExperimental and, when set, an output rate of 44,100 Hz.
std::expected<void, SeparationError> check_request(const SeparationOptions& options);

// Samples / channels as passed (0 without channels).
std::uint64_t input_frames(const pcm::AudioBuffer& input);

// The six files at 44,100 Hz plus an eighth and 16 MiB. Fails on a zero rate, on overflow, and
// when a stem would not fit the 32-bit sizes of a WAV file.
std::expected<StorageEstimate, SeparationError> storage_estimate(std::uint64_t frames, std::uint32_t sample_rate);

// Creates the folder with its parents and checks that `required_bytes` are available there.
std::expected<void, SeparationError> check_scratch(const std::filesystem::path& scratch, std::uint64_t required_bytes,
                                                   const FreeSpaceProbe& free_space = volume_free_space);

// A stereo, interleaved copy at 44,100 Hz of finite, non-empty input.
std::expected<pcm::AudioBuffer, SeparationError> prepare_input(const pcm::AudioBuffer& input,
                                                               const SeparationOptions& options);

// Each of the six kinds exactly once, every file present, every confidence within 0..1.
std::expected<void, SeparationError> check_stems(const std::vector<StemFile>& stems);

// The text of an exception that escaped the model code.
std::string failure_text(std::exception_ptr failure);

// The whole separation in its order: request, estimate, scratch space, input preparation,
// then, guarded against exceptions from the model code, input check and separation, and last
// the stem check. The stems are written into a new private folder inside `scratch`.
std::expected<std::vector<StemFile>, SeparationError> separate_recording(
    const UniversalSeparator& separator, const pcm::AudioBuffer& input, const std::filesystem::path& scratch,
    const SeparationOptions& options, const FreeSpaceProbe& free_space = volume_free_space);

}  // namespace universal

namespace htdemucs {

// 44,100 Hz and two channels.
std::expected<void, SeparationError> check_input(const pcm::AudioBuffer& input);

// Streams the input through the model in overlapping segments and writes drums, bass, other,
// vocals, guitar and piano as 16-bit stereo WAV files into a new folder (mode 0700) inside
// `scratch`. Memory is bounded by the segment, not by the input. A failure leaves what was
// written for the caller, who owns `scratch`.
std::expected<std::vector<StemFile>, SeparationError> separate(const UniversalSeparator& separator,
                                                               const pcm::AudioBuffer& input,
                                                               const std::filesystem::path& scratch,
                                                               const SeparationOptions& options);

}  // namespace htdemucs
}  // namespace velmora::demix
