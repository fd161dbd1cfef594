/*
 * Cuts a signal into frames of equal length that may overlap, and supplies a window and start
 * times for them. slice_frames takes the number of frames from frame_count, then fills each one
 * through copy_frame and frame_time. None of these functions keeps state between calls.
 */
#include "velmora/fft/frames.hpp"

#include <algorithm>
#include <cmath>

namespace velmora::fft {

namespace {
constexpr float two_pi = 6.2831855f;

std::uint64_t saturating_mul(std::uint64_t a, std::uint64_t b) {
    std::uint64_t r = 0;
    // A wrapped product could land back inside the signal; the largest value lies past its end, so
    // copy_frame gives all zeros.
    return __builtin_mul_overflow(a, b, &r) ? UINT64_MAX : r;
}
}  // namespace

std::vector<float> hann_window(std::uint64_t n) {
    std::vector<float> w(n);
    // With one point the formula below would divide 0 by 0.
    if (n == 1) {
        w[0] = 1.0f;
        return w;
    }
    const auto last = static_cast<float>(n - 1);
    for (std::uint64_t i = 0; i < n; ++i) {
        w[i] = (1.0f - std::cos(static_cast<float>(i) * two_pi / last)) * 0.5f;
    }
    return w;
}

std::uint64_t frame_count(std::uint64_t signal_len, const FrameParams& params) {
    if (signal_len == 0 || params.frame_len == 0 || params.hop == 0) return 0;
    // Rounds up without forming length + hop - 1, which could overflow: 10 samples with hop 4 give
    // 2 + 1 = 3 frames.
    return signal_len / params.hop + (signal_len % params.hop != 0 ? 1 : 0);
}

float frame_time(std::uint64_t start, std::uint32_t sample_rate) {
    if (sample_rate == 0) return 0.0f;
    return static_cast<float>(start) / static_cast<float>(sample_rate);
}

std::uint64_t copy_frame(std::span<const float> signal, const FrameParams& params, std::uint64_t index,
                         std::vector<float>& out) {
    const std::uint64_t start = saturating_mul(index, params.hop);
    // Zeroing first pads a frame that runs past the signal's end.
    out.assign(params.frame_len, 0.0f);
    if (start < signal.size()) {
        const std::uint64_t n = std::min<std::uint64_t>(params.frame_len, signal.size() - start);
        std::copy_n(signal.begin() + static_cast<std::ptrdiff_t>(start), n, out.begin());
    }
    return start;
}

std::vector<SignalFrame> slice_frames(std::span<const float> signal, const FrameParams& params) {
    const std::uint64_t count = frame_count(signal.size(), params);
    std::vector<SignalFrame> frames;
    frames.reserve(count);
    for (std::uint64_t i = 0; i < count; ++i) {
        SignalFrame f;
        f.index = i;
        f.start = copy_frame(signal, params, i, f.samples);
        f.time = frame_time(f.start, params.sample_rate);
        frames.push_back(std::move(f));
    }
    return frames;
}

}  // namespace velmora::fft
