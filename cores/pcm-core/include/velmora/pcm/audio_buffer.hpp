#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <vector>

#include "velmora/pcm/pcm_error.hpp"

namespace velmora::pcm {

// Mono (1 channel), Stereo (left, right) or Multi: any other count, in the source's order.
// Decoding never produces a Multi of 1 or 2 channels; `for_channels` picks the variant.
class ChannelLayout {
public:
    enum class Kind : std::uint8_t { Mono, Stereo, Multi };

    static constexpr ChannelLayout mono() { return ChannelLayout(Kind::Mono, 1); }
    static constexpr ChannelLayout stereo() { return ChannelLayout(Kind::Stereo, 2); }
    static constexpr ChannelLayout multi(std::uint64_t count) { return ChannelLayout(Kind::Multi, count); }
    static constexpr ChannelLayout for_channels(std::uint64_t count) {
        return count == 1 ? mono() : count == 2 ? stereo() : multi(count);
    }

    constexpr Kind kind() const { return kind_; }
    constexpr std::uint64_t channels() const { return channels_; }
    friend constexpr bool operator==(const ChannelLayout&, const ChannelLayout&) = default;

private:
    constexpr ChannelLayout(Kind kind, std::uint64_t channels) : kind_(kind), channels_(channels) {}
    Kind kind_;
    std::uint64_t channels_;
};

struct AudioBuffer;

// Converts a whole buffer to `target_rate`; the resampler supplies it to `conform`.
using RateConverter = std::function<std::expected<AudioBuffer, PcmError>(AudioBuffer&& buffer,
                                                                         std::uint32_t target_rate)>;

// What a consumer asks for; an empty field keeps the buffer's own value.
struct AudioTarget {
    std::optional<ChannelLayout> layout;
    std::optional<std::uint32_t> sample_rate;
};

// The one audio container passed around the system. Samples are 32-bit floats, full scale -1..1.
// Interleaved (`planar` false): the sample of channel c at frame i is at i × channels + c.
// Planar: one block per channel, the sample at c × frames + i. Samples past the last complete
// frame are ignored by every conversion.
struct AudioBuffer {
    ChannelLayout layout = ChannelLayout::mono();
    std::vector<float> samples;
    std::uint32_t sample_rate = 0;
    bool planar = false;

    std::uint64_t channels() const { return layout.channels(); }
    // Sample count / channels; 0 for a layout without channels.
    std::uint64_t frames() const;

    // Mean of each frame's channels, added in channel order; a Mono buffer is copied as it is.
    AudioBuffer to_mono() const;
    // Mono is doubled; Multi takes the mean of the even channels left and the odd ones right;
    // a Stereo buffer is copied as it is.
    AudioBuffer to_stereo() const;
    // Planar to interleaved frames; an interleaved buffer is returned unchanged.
    AudioBuffer into_interleaved() &&;

    // Layout first (only Mono and Stereo targets), then rate through `convert_rate`. A rate
    // change without a converter fails with ResampleFailed.
    std::expected<AudioBuffer, PcmError> conform(const AudioTarget& target,
                                                 const RateConverter& convert_rate = {}) &&;
    std::expected<AudioBuffer, PcmError> conformed(const AudioTarget& target,
                                                   const RateConverter& convert_rate = {}) const;
};

// The detail text of the layout error of `conform`.
inline constexpr const char* only_mono_and_stereo_targets = "Only Mono and Stereo target channels are supported";

}  // namespace velmora::pcm
