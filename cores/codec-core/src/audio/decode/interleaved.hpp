#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <vector>

#include "velmora/codec/codec_error.hpp"
#include "velmora/codec/decode_limits.hpp"
#include "velmora/pcm/audio_buffer.hpp"

namespace velmora::codec::decode {

// Sample formats a decoder hands back.
enum class SampleKind : std::uint8_t { U8, S16, S32, S64, F32, F64 };

// One decoded buffer as the decoder library delivers it. Interleaved data is in planes[0];
// planar data has one plane per channel.
struct PacketView {
    std::uint32_t sample_rate = 0;
    std::uint64_t channels = 0;
    std::uint64_t capacity_frames = 0;
    std::uint64_t frames = 0;
    SampleKind kind = SampleKind::F32;
    bool planar = false;
    const std::uint8_t* const* planes = nullptr;
};

// A duration in seconds as ticks × num / den (all positive), the container's own time units.
struct DeclaredDuration {
    std::int64_t ticks;
    std::int64_t num;
    std::int64_t den;
    // Frames at `rate`, rounded to the nearest frame.
    std::uint64_t frames_at(std::uint32_t rate) const;
};

// What the track declares before decoding; an empty field is left open by the container.
// `duration` stands in for `frames` when the rate is known only from the first decoded buffer.
struct TrackDeclaration {
    std::optional<std::uint32_t> sample_rate;
    std::optional<std::uint64_t> channels;
    std::optional<std::uint64_t> frames;
    std::optional<std::uint64_t> max_frames_per_packet;
    std::optional<DeclaredDuration> duration;
};

// Checks what a track declares against the limits (rate, channels, then the two frame counts).
std::expected<void, CodecError> check_declaration(const TrackDeclaration& track, const DecodeLimits& limits);

// The accumulation of one decode: checks every decoded buffer before its samples are stored.
// Samples go into one vector reserved from the declared frame count; beyond that (or without a
// declared count) into bounded chunks that are joined at the end, so that memory never holds
// much more than the decoded samples and never more than the limits allow.
class InterleavedDecode {
public:
    InterleavedDecode(const DecodeLimits& limits, const TrackDeclaration& track);
    InterleavedDecode(const InterleavedDecode&) = delete;
    InterleavedDecode& operator=(const InterleavedDecode&) = delete;

    std::expected<void, CodecError> append_packet(const PacketView& packet);
    std::expected<pcm::AudioBuffer, CodecError> finish() &&;

    std::uint64_t frames() const { return frames_; }
    // Samples the storage can hold without taking more memory.
    std::uint64_t capacity() const;
    std::expected<void, CodecError> reserve(std::uint64_t needed, std::uint64_t bound);

    // Largest chunk in samples: large enough that the allocator always maps it on its own and
    // returns it to the system when it is freed.
    static constexpr std::uint64_t chunk_samples = (std::uint64_t{32} << 20) / sizeof(float) + 1024;
    static constexpr std::uint64_t first_chunk_samples = std::uint64_t{1} << 16;

private:
    void store(const float* data, std::uint64_t count);
    // Reserves the vector for `frames` declared frames of `channels` at `rate`.
    void reserve_declared(std::uint64_t frames, std::uint32_t rate, std::uint64_t channels);

    DecodeLimits limits_;
    std::optional<std::uint32_t> declared_rate_;
    std::optional<std::uint64_t> declared_channels_;
    std::optional<DeclaredDuration> declared_duration_;
    std::optional<std::uint32_t> rate_;       // fixed by the first decoded buffer
    std::optional<std::uint64_t> channels_;   // fixed by the first decoded buffer
    std::uint64_t frames_ = 0;
    std::uint64_t samples_ = 0;

    std::vector<float> head_;
    std::vector<std::unique_ptr<float[]>> chunks_;
    std::vector<std::uint64_t> chunk_sizes_;
    std::vector<float> scratch_;     // one packet converted to float
};

}  // namespace velmora::codec::decode
