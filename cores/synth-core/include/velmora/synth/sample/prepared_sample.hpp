#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <string_view>
#include <vector>

namespace velmora::synth {

struct StereoFrame {
    float left = 0.0f;
    float right = 0.0f;
};

enum class SampleError : std::uint8_t { NoFrames };

// "sample region requires source frames".
std::string_view sample_error_message(SampleError error) noexcept;

// A read-only stereo sample asset shared by the sample sources, at its own frame rate. Built
// cold; reads never allocate and are safe from any thread.
class PreparedSample {
public:
    // Refuses a sample without frames; a mono source passes the same channel twice.
    static std::expected<std::shared_ptr<const PreparedSample>, SampleError> create(std::vector<float> left,
                                                                                   std::vector<float> right,
                                                                                   double frame_rate);

    std::uint64_t frame_count() const noexcept { return left_.size(); }
    double frame_rate() const noexcept { return frame_rate_; }
    const std::vector<float>& left() const noexcept { return left_; }
    const std::vector<float>& right() const noexcept { return right_; }

    // The frame at a fractional position (four-point cubic, ends repeated); `speed` is the
    // reader's step in frames per output sample.
    StereoFrame read(double position, double speed) const noexcept;

private:
    PreparedSample(std::vector<float> left, std::vector<float> right, double frame_rate)
        : left_(std::move(left)), right_(std::move(right)), frame_rate_(frame_rate) {}

    std::vector<float> left_;
    std::vector<float> right_;
    double frame_rate_ = 48000.0;
};

// A source region in frames: at least one frame, `end` exclusive.
struct SampleRegion {
    std::uint64_t first = 0;
    std::uint64_t end = 1;
    // The region's last offset, end − first − 1.
    std::uint64_t last_offset() const noexcept { return end - first - 1; }
};

// The region of fractions `start`..`end` of `frames` frames; stops the program for 0 frames.
SampleRegion sample_region(float start, float end, std::uint64_t frames) noexcept;

// Playback speed as the sources take it: clamped to ±1e6, non-finite 0.
double sanitize_speed(double speed) noexcept;

}  // namespace velmora::synth
