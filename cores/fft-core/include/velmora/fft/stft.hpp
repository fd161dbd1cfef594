#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "velmora/fft/frames.hpp"

namespace velmora::fft {

// Magnitude spectrum of one frame: frame_len / 2 + 1 entries, entry k at k · rate / frame_len Hz.
struct SpectrumFrame {
    std::vector<float> magnitudes;
    float time = 0.0f;
};

enum class StftErrorCode { ZeroFrameSize, InputLimitExceedsPlan, Transform };

struct StftError {
    StftErrorCode code = StftErrorCode::ZeroFrameSize;
    std::uint64_t requested = 0;  // InputLimitExceedsPlan
    std::uint64_t planned = 0;    // InputLimitExceedsPlan
    std::string detail;           // Transform: the FFT library's message
};

std::string message(const StftError& error);
// Variant name with its fields, for invariant stops: "InputLimitExceedsPlan { requested: 2, planned: 1 }".
std::string debug_form(const StftError& error);

namespace detail {
struct RealPlan;
}

// A Hann window and a forward real-input FFT plan of one frame length. Immutable once made;
// copies share the plan. Planning is serialised process-wide; running a plan is thread-safe.
class StftPlan {
public:
    static std::expected<StftPlan, StftError> create(std::uint64_t frame_len);

    std::uint64_t frame_len() const { return frame_len_; }
    std::span<const float> window() const { return window_; }

    // frame_len() / 2 + 1 magnitudes of the first min(limit, samples.size()) samples, windowed
    // and zero-padded to the plan's length.
    std::expected<std::vector<float>, StftError> frame_magnitudes(std::span<const float> samples,
                                                                  std::uint64_t limit) const;

private:
    StftPlan() = default;
    std::vector<float> window_;
    std::shared_ptr<const detail::RealPlan> plan_;
    std::uint64_t frame_len_ = 0;
};

}  // namespace velmora::fft

namespace velmora::spectrum {

// One SpectrumFrame per frame of fft::slice_frames, in order, or the first error; fails before
// any work when params.frame_len exceeds the plan's length.
std::expected<std::vector<fft::SpectrumFrame>, fft::StftError> stft(const fft::StftPlan& plan,
                                                                    std::span<const float> signal,
                                                                    const fft::FrameParams& params);

}  // namespace velmora::spectrum
