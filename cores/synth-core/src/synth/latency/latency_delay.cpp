#include "velmora/synth/latency/latency_delay.hpp"

#include <string>

#include "velmora/synth/support/fatal.hpp"

namespace velmora::synth {

namespace {

constexpr std::uint64_t tap_count = 64;

bool sounds(StereoFrame f) { return !(f.left == 0.0f && f.right == 0.0f); }

[[noreturn]] void index_out_of_bounds(std::uint64_t length, std::uint64_t index) {
    fatal("index out of bounds: the len is " + std::to_string(length) + " but the index is " + std::to_string(index));
}

}  // namespace

std::optional<LatencyDelay> LatencyDelay::create(const LatencyDelaySpec& spec) {
    LatencyDelay line;
    if (spec.mode == DelayMode::Fractional) {
        line.kernel_ = dsp::fractional_delay::kaiser_sinc_kernel(spec.fraction);
        if (spec.delay > spec.length) index_out_of_bounds(spec.length, spec.delay);
    }
    if (spec.length > 0) {
        // calloc: zero frames are silent frames, and the size product is checked.
        void* ring = std::calloc(spec.length, sizeof(StereoFrame));
        if (ring == nullptr) return std::nullopt;
        line.ring_.reset(static_cast<StereoFrame*>(ring));
    }
    line.length_ = spec.length;
    line.delay_ = spec.delay;
    line.mode_ = spec.mode;
    return line;
}

StereoFrame LatencyDelay::process(StereoFrame frame) noexcept {
    const std::uint64_t w = write_index_;
    if (w >= length_) index_out_of_bounds(length_, w);
    const StereoFrame old = ring_[w];
    sounding_frames_ = sounding_frames_ + static_cast<std::uint64_t>(sounds(frame)) - static_cast<std::uint64_t>(sounds(old));
    ring_[w] = frame;
    StereoFrame out = old;
    // (L + w − delay) mod L without a division: the delay never exceeds L.
    if (mode_ == DelayMode::Fractional) out = interpolate(w >= delay_ ? w - delay_ : w + (length_ - delay_));
    write_index_ = w + 1 == length_ ? 0 : w + 1;
    return out;
}

// Σ kernel[j] × ring[(newest − j) mod L] for j = 0 … 63 per channel, in doubles and in this
// order. The ring is walked in at most two runs so that no tap needs a remainder.
StereoFrame LatencyDelay::interpolate(std::uint64_t newest) const noexcept {
    double left = 0.0;
    double right = 0.0;
    const auto tap = [&](std::uint64_t j, const StereoFrame& f) {
        const double k = kernel_[j];
        left = left + k * static_cast<double>(f.left);
        right = right + k * static_cast<double>(f.right);
    };
    if (length_ >= tap_count) {
        const std::uint64_t first_run = newest + 1 < tap_count ? newest + 1 : tap_count;
        const StereoFrame* ring = ring_.get();
        for (std::uint64_t j = 0; j < first_run; ++j) tap(j, ring[newest - j]);
        const std::uint64_t wrapped = newest + length_;
        for (std::uint64_t j = first_run; j < tap_count; ++j) tap(j, ring[wrapped - j]);
    } else {
        for (std::uint64_t j = 0; j < tap_count; ++j) tap(j, ring_[(newest + tap_count * length_ - j) % length_]);
    }
    return {static_cast<float>(left), static_cast<float>(right)};
}

}  // namespace velmora::synth
