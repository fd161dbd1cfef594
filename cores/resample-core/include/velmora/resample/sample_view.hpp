#pragma once

#include <cstdint>
#include <span>

namespace velmora::resample {

// The samples of an audio buffer, borrowed. `channels` is 1 for mono, 2 for stereo and the
// count of a multi-channel layout (possibly 0). Planar: one block per channel, the sample of
// channel c at frame i at c × frames + i; interleaved: at i × channels + c. Samples past the last
// complete frame are ignored.
struct SampleView {
    std::span<const float> samples;
    std::uint64_t channels = 1;
    bool planar = false;
    std::uint32_t sample_rate = 0;

    std::uint64_t frames() const { return channels == 0 ? 0 : samples.size() / channels; }
};

}  // namespace velmora::resample
