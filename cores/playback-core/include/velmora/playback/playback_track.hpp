#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "velmora/playback/frame_layout.hpp"
#include "velmora/playback/playback_error.hpp"
#include "velmora/playback/playback_source.hpp"

namespace velmora::playback {

// One source of the live mix as the audio thread reads it. A Shared track reads its source's
// buffer in place (the source is at the output rate); a Prepared track holds a copy converted
// to the output rate as a left and a right channel of equal length. Nothing of a track changes
// after it is built.
class PlaybackTrack {
public:
    enum class Kind : std::uint8_t { Shared, Prepared };

    // Control side. Checks the buffer, then reads it in place when its rate is the output rate
    // and converts it through `prepare` (the resampler when empty) otherwise.
    static std::expected<PlaybackTrack, PlaybackError> from_shared_source(const TrackSource& entry,
                                                                          std::uint32_t output_rate,
                                                                          const PlaybackPreparation& prepare);
    // Control side. Converts `source` to the output rate as two channels; the longer converted
    // channel is cut to the length of the shorter.
    static std::expected<PlaybackTrack, PlaybackError> prepare(std::optional<std::string> name,
                                                               const pcm::AudioBuffer& source,
                                                               std::uint32_t output_rate,
                                                               const PlaybackPreparation& prepare);

    // Audio thread; never allocates. The stereo pair at the fractional output frame `x`, read
    // with linear interpolation; silence outside the track and for a negative, infinite or NaN x.
    StereoFrame sample_at(double x) const noexcept {
        if (!(x >= 0.0)) return {};  // NaN and negatives; +inf lies past every track
        return kind_ == Kind::Shared ? shared_sample_at(x) : prepared_sample_at(x);
    }

    // Output frames.
    std::uint64_t length() const { return kind_ == Kind::Shared ? layout_.frames : left_.size(); }
    Kind kind() const { return kind_; }
    const FrameLayout& layout() const { return layout_; }
    const std::optional<std::string>& name() const { return name_; }
    // The source buffer's samples of a Shared track (read in place), null for Prepared.
    const float* shared_samples() const { return samples_; }
    const std::vector<float>& left() const { return left_; }
    const std::vector<float>& right() const { return right_; }

private:
    PlaybackTrack() = default;
    StereoFrame shared_sample_at(double x) const noexcept;
    StereoFrame prepared_sample_at(double x) const noexcept;

    Kind kind_ = Kind::Prepared;
    std::shared_ptr<const PlaybackSource> source_;  // keeps `samples_` alive
    const float* samples_ = nullptr;
    FrameLayout layout_;
    std::vector<float> left_;
    std::vector<float> right_;
    std::optional<std::string> name_;
};

// The layout through which a Shared track reads `audio`: frame count by integer division, so
// every index stays inside the buffer.
FrameLayout frame_layout_for(const pcm::AudioBuffer& audio);

}  // namespace velmora::playback
