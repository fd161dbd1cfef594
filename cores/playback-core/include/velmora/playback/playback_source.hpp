#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "velmora/pcm/audio_buffer.hpp"
#include "velmora/playback/playback_error.hpp"
#include "velmora/resample/prepared.hpp"

namespace velmora::playback {

// A shared, read-only audio source. Its buffer must not change while any handle lives.
class PlaybackSource {
public:
    virtual ~PlaybackSource() = default;
    virtual const pcm::AudioBuffer& buffer() const = 0;
};

// A source that owns its buffer.
std::shared_ptr<const PlaybackSource> make_playback_source(pcm::AudioBuffer audio);
// A source over a buffer shared with others (a recording's or a rendered clip's), read in
// place; a null buffer reads as an empty one.
std::shared_ptr<const PlaybackSource> share_playback_source(std::shared_ptr<const pcm::AudioBuffer> audio);

// One entry of the track build, in the player's track order.
struct TrackSource {
    std::optional<std::string> name;
    std::shared_ptr<const PlaybackSource> source;
};
using TrackSources = std::vector<TrackSource>;

// Converts a source whose rate differs from the output rate into a left and a right channel at
// the output rate; control side only. An empty one means the windowed-sinc playback
// preparation of the resampler.
using PlaybackPreparation = std::function<std::expected<resample::PreparedSource, PlaybackError>(
    const pcm::AudioBuffer& source, std::uint32_t output_rate)>;

// The resampler's playback preparation, its failures as the playback errors of the same kind.
std::expected<resample::PreparedSource, PlaybackError> sinc_preparation(const pcm::AudioBuffer& source,
                                                                        std::uint32_t output_rate);

}  // namespace velmora::playback
