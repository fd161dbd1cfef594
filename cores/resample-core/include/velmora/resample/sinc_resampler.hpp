#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <span>
#include <string>
#include <vector>

namespace velmora::resample {

// The one set of windowed-sinc parameters every conversion uses.
inline constexpr std::size_t sinc_taps = 256;
inline constexpr std::size_t sinc_oversampling = 256;   // table points per input sample
inline constexpr double sinc_cutoff = 0.95;              // of the lower rate's Nyquist frequency
inline constexpr double largest_relative_ratio = 2.0;    // sizes the largest output of one chunk

class SincFilter;

// Windowed-sinc conversion of planar channels from one rate to another (256 taps, cutoff 0.95,
// 256-fold oversampled table with linear interpolation, squared Blackman-Harris window).
//
// The filter delay is compensated: output frame k lies at input time k × from / to, so output
// frame 0 corresponds to input frame 0. Output k is produced once the input reaches 128 frames
// past its time; zeros fed after the input flush the tail. Positions are exact rationals, so the
// output depends only on the rates and the samples, never on the processor.
//
// Cold step: `create` (builds the filter). Hot step: `process`, which never allocates.
class SincResampler {
public:
    static std::expected<SincResampler, std::string> create(std::uint32_t from_rate, std::uint32_t to_rate,
                                                            std::size_t chunk_frames, std::size_t channels);

    // A resampler in the starting state over the same filter, for another channel count.
    SincResampler with_channels(std::size_t channels) const;

    double ratio() const { return ratio_; }   // to / from
    std::size_t chunk_frames() const { return chunk_frames_; }
    std::size_t channels() const { return channels_; }

    // The largest output of one chunk, ⌊chunk × ratio × 2.0 + 10⌋, for sizing workspaces.
    std::uint64_t output_frames_max() const;
    // The exact count the next `process` call returns.
    std::uint64_t output_frames_next() const;

    // Consumes `chunk_frames` frames from each channel of `input` and writes every output frame
    // that is complete to the channels of `output`, each holding at least `output_capacity`
    // frames; frame k of channel c goes to output[c][k × output_stride] (a stride of 2 with
    // output[1] = output[0] + 1 writes interleaved stereo). Returns the frames written per
    // channel. The two halves of a long chunk are computed on two threads; the result is the same.
    std::expected<std::size_t, std::string> process(std::span<const float* const> input,
                                                    std::span<float* const> output, std::size_t output_capacity,
                                                    std::size_t output_stride = 1);

    SincResampler(SincResampler&&) noexcept;
    SincResampler& operator=(SincResampler&&) noexcept;
    ~SincResampler();

private:
    SincResampler() = default;

    std::shared_ptr<const SincFilter> filter_;
    double ratio_ = 1.0;
    std::size_t chunk_frames_ = 0;
    std::size_t channels_ = 0;
    std::uint64_t consumed_frames_ = 0;   // input frames seen before the next chunk
    std::uint64_t next_output_ = 0;       // index of the next output frame
    std::vector<float> history_;          // the last 256 input frames of each channel
    std::vector<float> stitch_;           // history then the chunk's first 256 frames, per channel
};

}  // namespace velmora::resample
