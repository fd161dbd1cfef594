#pragma once

#include <cstdint>
#include <span>
#include <vector>

namespace velmora::fft {

// How a signal is cut into frames.
struct FrameParams {
    std::uint64_t frame_len = 0;   // samples per frame
    std::uint64_t hop = 0;         // samples between the starts of consecutive frames
    std::uint32_t sample_rate = 0; // 0 is allowed and gives frame times of 0
};

// One frame cut from a signal; positions past the end of the signal hold 0.
struct SignalFrame {
    std::vector<float> samples;  // frame_len entries
    std::uint64_t index = 0;
    std::uint64_t start = 0;     // sample offset of the first sample
    float time = 0.0f;           // start / sample_rate in seconds
};

// Symmetric Hann window of n points; [1.0] for n = 1, empty for n = 0.
std::vector<float> hann_window(std::uint64_t n);

// Number of frames `slice_frames` makes: ceil(length / hop), 0 for an empty signal or a zero
// frame length or hop.
std::uint64_t frame_count(std::uint64_t signal_len, const FrameParams& params);

// Start time of a frame starting at `start`, 0 when the sample rate is 0.
float frame_time(std::uint64_t start, std::uint32_t sample_rate);

// Copies frame `index` of `signal` into `out` (resized to frame_len, zero past the end) and
// returns its start offset. Lets long signals be framed one frame at a time.
std::uint64_t copy_frame(std::span<const float> signal, const FrameParams& params, std::uint64_t index,
                         std::vector<float>& out);

// Frames at offsets 0, hop, 2·hop, ... while the start lies inside the signal.
std::vector<SignalFrame> slice_frames(std::span<const float> signal, const FrameParams& params);

}  // namespace velmora::fft
