#pragma once

namespace velmora::synth {

// One stereo frame, left then right: 8 bytes.
struct StereoFrame {
    float left = 0.0f;
    float right = 0.0f;
    friend bool operator==(const StereoFrame&, const StereoFrame&) = default;
};

}  // namespace velmora::synth
