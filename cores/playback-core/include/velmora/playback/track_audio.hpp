#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "velmora/playback/playback_error.hpp"

namespace velmora::playback {

// Channel arrangement of a source: Mono, Stereo (left, right) or a count of channels in the
// source's own order.
struct SourceLayout {
    enum class Kind : std::uint8_t { Mono, Stereo, Count };
    Kind kind = Kind::Mono;
    std::uint64_t channels = 1;  // the count for Kind::Count

    static constexpr SourceLayout mono() { return {Kind::Mono, 1}; }
    static constexpr SourceLayout stereo() { return {Kind::Stereo, 2}; }
    static constexpr SourceLayout count(std::uint64_t n) { return {Kind::Count, n}; }
};

// The samples a playback track reads: 32-bit floats, interleaved frames or one block per
// channel when planar. Prepared on the control side and immutable while shared.
struct TrackAudio {
    SourceLayout layout = SourceLayout::mono();
    std::vector<float> samples;
    std::uint32_t sample_rate = 0;
    bool planar = false;
};

// A shared, read-only audio source. Its buffer must not change while any handle lives.
class PlaybackSource {
public:
    virtual ~PlaybackSource() = default;
    virtual const TrackAudio& buffer() const = 0;
};

// A source that owns its buffer.
std::shared_ptr<const PlaybackSource> make_playback_source(TrackAudio audio);

// One entry of the track build, in the player's track order.
struct TrackSource {
    std::optional<std::string> name;
    std::shared_ptr<const PlaybackSource> source;
};
using TrackSources = std::vector<TrackSource>;

// A source converted to the output rate as two channels.
struct PreparedChannels {
    std::vector<float> left;
    std::vector<float> right;
};

// Converts a source whose rate differs from the output rate; supplied by the caller of the
// build (the resampler) and run on the control side only. Its failures pass through unchanged.
using PlaybackPreparation =
    std::function<std::expected<PreparedChannels, PlaybackError>(const TrackAudio& source, std::uint32_t output_rate)>;

}  // namespace velmora::playback
