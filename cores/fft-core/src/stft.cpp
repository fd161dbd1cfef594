/*
 * Turns a signal into windowed magnitude spectra with single-precision FFTW. StftPlan::create
 * checks the length and builds the FFTW plan and the window once. frame_magnitudes then runs that
 * plan on buffers of its own, so it takes no lock. stft cuts the signal into frames, sends each
 * through frame_magnitudes and attaches its time. Failures travel back as StftError values.
 */
#include "velmora/fft/stft.hpp"

#include <fftw3.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <mutex>

namespace velmora::fft {

namespace detail {

// FFTW's planner and plan destruction are not thread-safe; executing a plan on new arrays is.
std::mutex& planner_mutex() {
    // One mutex for the whole process, because the planner's state is global; code that creates or
    // destroys plans has to take this same lock.
    static std::mutex m;
    return m;
}

// Memory from fftwf_alloc_* must go back through fftwf_free, not delete.
struct FftwFree {
    void operator()(void* p) const { fftwf_free(p); }
};

// Sole owner of an FFTW plan. Copying is deleted because two destructors would destroy the same
// plan. A null plan, left by failed planning, is skipped without locking.
struct RealPlan {
    fftwf_plan plan = nullptr;
    std::uint64_t n = 0;

    RealPlan() = default;
    RealPlan(const RealPlan&) = delete;
    RealPlan& operator=(const RealPlan&) = delete;
    ~RealPlan() {
        if (plan == nullptr) return;
        const std::lock_guard lock(planner_mutex());
        fftwf_destroy_plan(plan);
    }
};

// hypot of two floats: the exact double products summed and rooted once, rounded to float
// (infinities stay infinite). Written out, with errno left alone for this file, so that the loop
// over the bins vectorises.
inline float magnitude(float re, float im) {
    // Squares of floats cannot overflow in double: 3e30 and 4e30 give 5e30, while float squares
    // would already be infinite.
    const double r = re, i = im;
    return static_cast<float>(std::sqrt(r * r + i * i));
}

}  // namespace detail

std::string message(const StftError& error) {
    switch (error.code) {
        case StftErrorCode::ZeroFrameSize:
            return "STFT frame size must be nonzero";
        case StftErrorCode::InputLimitExceedsPlan:
            return "STFT input limit " + std::to_string(error.requested) + " exceeds planned frame size " +
                   std::to_string(error.planned);
        case StftErrorCode::Transform:
            return "FFT failed: " + error.detail;
    }
    // Reached only when the code matches none of the cases.
    return "FFT failed: unknown error";
}

std::string debug_form(const StftError& error) {
    switch (error.code) {
        case StftErrorCode::ZeroFrameSize:
            return "ZeroFrameSize";
        case StftErrorCode::InputLimitExceedsPlan:
            return "InputLimitExceedsPlan { requested: " + std::to_string(error.requested) +
                   ", planned: " + std::to_string(error.planned) + " }";
        case StftErrorCode::Transform:
            return "Transform(\"" + error.detail + "\")";
    }
    return "Unknown";
}

std::expected<StftPlan, StftError> StftPlan::create(std::uint64_t frame_len) {
    if (frame_len == 0) return std::unexpected(StftError{});
    // FFTW takes the length as an int, so 2147483647 is the largest accepted; a larger value would
    // be changed by the cast below.
    if (frame_len > static_cast<std::uint64_t>(std::numeric_limits<int>::max())) {
        return std::unexpected(StftError{StftErrorCode::Transform, 0, 0,
                                         "length " + std::to_string(frame_len) + " is too large to plan"});
    }
    const auto n = static_cast<std::size_t>(frame_len);
    auto real = std::make_shared<detail::RealPlan>();
    real->n = frame_len;
    {
        // Planned on fftwf_malloc'd arrays so that every later run on such arrays may use SIMD.
        std::unique_ptr<float, detail::FftwFree> in(fftwf_alloc_real(n));
        std::unique_ptr<fftwf_complex, detail::FftwFree> out(fftwf_alloc_complex(n / 2 + 1));
        if (!in || !out) {
            return std::unexpected(StftError{StftErrorCode::Transform, 0, 0, "out of memory while planning"});
        }
        const std::lock_guard lock(detail::planner_mutex());
        // FFTW_ESTIMATE chooses a plan without running trials or touching the arrays, so they can
        // stay uninitialised. The lock ends with this block; RealPlan's destructor takes the same
        // non-recursive mutex and must not run on a live plan while it is held.
        real->plan = fftwf_plan_dft_r2c_1d(static_cast<int>(n), in.get(), out.get(), FFTW_ESTIMATE);
    }
    if (real->plan == nullptr) {
        return std::unexpected(StftError{StftErrorCode::Transform, 0, 0,
                                         "no plan for a real transform of " + std::to_string(frame_len) + " points"});
    }
    StftPlan plan;
    plan.window_ = hann_window(frame_len);
    // Shared ownership keeps the FFTW plan alive until its last holder is gone.
    plan.plan_ = std::move(real);
    plan.frame_len_ = frame_len;
    return plan;
}

// Uses at most limit samples and zero-fills the rest, so the result has frame_len_ / 2 + 1 bins
// whatever the input length. The window keeps the planned length: a shorter limit uses only its
// first part and does not rescale it.
std::expected<std::vector<float>, StftError> StftPlan::frame_magnitudes(std::span<const float> samples,
                                                                        std::uint64_t limit) const {
    if (limit > frame_len_) {
        return std::unexpected(StftError{StftErrorCode::InputLimitExceedsPlan, limit, frame_len_, {}});
    }
    const auto n = static_cast<std::size_t>(frame_len_);
    const std::size_t bins = n / 2 + 1;
    // New-array execution needs the alignment the plan was made with, hence the same allocator as
    // in create.
    std::unique_ptr<float, detail::FftwFree> in(fftwf_alloc_real(n));
    std::unique_ptr<fftwf_complex, detail::FftwFree> out(fftwf_alloc_complex(bins));
    if (!in || !out) {
        return std::unexpected(StftError{StftErrorCode::Transform, 0, 0, "out of memory for a transform"});
    }
    float* x = in.get();
    // The limit check above keeps m within n, and so within both the window and the buffer. With
    // frame length 8, limit 6 and 4 samples, m is 4 and x[4..7] become zero.
    const std::size_t m = std::min<std::size_t>(static_cast<std::size_t>(limit), samples.size());
    for (std::size_t i = 0; i < m; ++i) x[i] = samples[i] * window_[i];
    std::fill(x + m, x + n, 0.0f);
    fftwf_execute_dft_r2c(plan_->plan, x, out.get());
    std::vector<float> mags(bins);
    const fftwf_complex* y = out.get();
    for (std::size_t k = 0; k < bins; ++k) mags[k] = detail::magnitude(y[k][0], y[k][1]);
    return mags;
}

}  // namespace velmora::fft

namespace velmora::spectrum {

// params.frame_len may be shorter than the plan; frames are then padded to the plan's length,
// which also sets the bin count. A longer one is refused before any frame is cut, even for an
// empty signal. An error in one frame drops the frames already made.
std::expected<std::vector<fft::SpectrumFrame>, fft::StftError> stft(const fft::StftPlan& plan,
                                                                    std::span<const float> signal,
                                                                    const fft::FrameParams& params) {
    if (params.frame_len > plan.frame_len()) {
        return std::unexpected(fft::StftError{fft::StftErrorCode::InputLimitExceedsPlan, params.frame_len,
                                              plan.frame_len(), {}});
    }
    const std::uint64_t count = fft::frame_count(signal.size(), params);
    std::vector<fft::SpectrumFrame> frames;
    frames.reserve(count);
    std::vector<float> samples;
    for (std::uint64_t i = 0; i < count; ++i) {
        const std::uint64_t start = fft::copy_frame(signal, params, i, samples);
        auto mags = plan.frame_magnitudes(samples, params.frame_len);
        if (!mags) return std::unexpected(std::move(mags.error()));
        frames.push_back(fft::SpectrumFrame{std::move(*mags), fft::frame_time(start, params.sample_rate)});
    }
    return frames;
}

}  // namespace velmora::spectrum
