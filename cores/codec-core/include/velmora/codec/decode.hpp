#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <vector>

#include "velmora/codec/codec_error.hpp"
#include "velmora/codec/decode_limits.hpp"
#include "velmora/pcm/audio_buffer.hpp"

namespace velmora::codec {

// Decodes the default audio track of the file at `path` into one interleaved float buffer.
// The file is read only up to the size it had when it was opened; its extension is a hint to
// the container detection. Runs wholly on the calling thread.
std::expected<pcm::AudioBuffer, CodecError> decode_with_limits(const std::filesystem::path& path,
                                                               const DecodeLimits& limits);

// decode_with_limits with DecodeLimits::UNLIMITED.
std::expected<pcm::AudioBuffer, CodecError> decode_unlimited(const std::filesystem::path& path);

// Decodes encoded bytes held in memory; the vector is taken over and freed on every path.
std::expected<pcm::AudioBuffer, CodecError> decode_source(std::vector<std::uint8_t> bytes,
                                                          const DecodeLimits& limits);

}  // namespace velmora::codec
