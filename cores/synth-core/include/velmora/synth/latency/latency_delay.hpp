#pragma once

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <optional>

#include "velmora/dsp/delay.hpp"
#include "velmora/synth/stereo_frame.hpp"

namespace velmora::synth {


enum class DelayMode : std::uint8_t { Integer, Fractional };

// What an alignment asks of a delay line.
struct LatencyDelaySpec {
    DelayMode mode = DelayMode::Integer;
    float fraction = 0.0f;     // fractional mode only: strictly inside (0, 1)
    std::uint64_t length = 0;  // ring frames
    std::uint64_t delay = 0;   // fractional mode: the integer part read ahead of the kernel
    // One allocation of 8 bytes per frame.
    std::uint64_t storage_bytes() const { return length * sizeof(StereoFrame); }
};

// The delay line of a track, an old tail or an effect bus. In integer mode a pure delay of
// exactly `length` frames; in fractional mode `delay` frames plus the 64-tap windowed-sinc
// kernel of the fraction (which itself delays by 31 + fraction). Owned by the rendering thread.
class LatencyDelay {
public:
    // Cold: a ring of `length` silent frames, write index 0, nothing sounding. Empty when the
    // ring cannot be allocated. A fraction outside (0, 1) stops in the kernel; a fractional
    // delay longer than the ring stops with the index check.
    static std::optional<LatencyDelay> create(const LatencyDelaySpec& spec);

    // Audio thread; never allocates. One frame in, the delayed frame out. A line of length 0
    // stops with the index check.
    StereoFrame process(StereoFrame frame) noexcept;

    // Frames of the ring that are not silent (a frame is silent when both samples equal 0; NaN
    // sounds): whether the line still sounds, in constant time.
    std::uint64_t sounding_frames() const { return sounding_frames_; }
    std::uint64_t length() const { return length_; }
    std::uint64_t write_index() const { return write_index_; }
    std::uint64_t delay() const { return delay_; }
    DelayMode mode() const { return mode_; }
    const dsp::FractionalDelayKernel& kernel() const { return kernel_; }

private:
    struct FreeRing {
        void operator()(StereoFrame* ring) const noexcept { std::free(ring); }
    };
    LatencyDelay() = default;
    StereoFrame interpolate(std::uint64_t newest) const noexcept;

    std::unique_ptr<StereoFrame[], FreeRing> ring_;
    std::uint64_t length_ = 0;
    std::uint64_t write_index_ = 0;
    std::uint64_t sounding_frames_ = 0;
    std::uint64_t delay_ = 0;
    DelayMode mode_ = DelayMode::Integer;
    dsp::FractionalDelayKernel kernel_{};
};

}  // namespace velmora::synth
