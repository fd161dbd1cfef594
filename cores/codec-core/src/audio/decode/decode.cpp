/*
 * Gives callers their ways into the decoder, for a file path or for bytes already in memory. Each
 * path checks the limits first, wraps the input in a byte source and leaves container and codec
 * work to `decode_default_track`.
 */
#include "velmora/codec/decode.hpp"

#include "audio/decode/default_track.hpp"
#include "audio/decode/source.hpp"

namespace velmora::codec {

namespace {

constexpr const char* invalid_limits = "audio decode limits must be non-zero and have an ordered sample-rate range";

}  // namespace

std::expected<pcm::AudioBuffer, CodecError> decode_with_limits(const std::filesystem::path& path,
                                                               const DecodeLimits& limits) {
    if (!limits.valid()) return std::unexpected(CodecError::invalid_input(invalid_limits));
    auto source = decode::FileSnapshotSource::open(path, limits);
    if (!source) return std::unexpected(source.error());
    return decode::decode_default_track(*source, decode::extension_hint(path), limits);
}

std::expected<pcm::AudioBuffer, CodecError> decode_unlimited(const std::filesystem::path& path) {
    return decode_with_limits(path, DecodeLimits::UNLIMITED);
}

std::expected<pcm::AudioBuffer, CodecError> decode_source(std::vector<std::uint8_t> bytes, const DecodeLimits& limits) {
    if (!limits.valid()) return std::unexpected(CodecError::invalid_input(invalid_limits));
    // The bytes are handed to a source that is not given the limits, so their size is checked
    // here; a size equal to the maximum passes.
    if (bytes.size() > limits.max_encoded_bytes)
        return std::unexpected(CodecError::limit_exceeded("encoded byte count", bytes.size(), limits.max_encoded_bytes));
    decode::MemorySource source(std::move(bytes));
    // Bytes carry no file name, so detection runs without an extension hint.
    return decode::decode_default_track(source, std::nullopt, limits);
}

}  // namespace velmora::codec
