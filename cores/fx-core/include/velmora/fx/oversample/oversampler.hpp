#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <vector>

namespace velmora::fx {

// One factor-of-two half-band stage: a 47-tap half-band low-pass whose even taps are 0 but the
// centre (0.5), so each output sums only the 24 odd taps.
struct HalfbandStage {
    std::array<float, 64> decimation{};
    std::array<float, 32> interpolation{};
    std::uint64_t interpolation_index = 0;  // 0..31
    std::uint64_t decimation_index = 0;     // 0..63

    using Taps = std::array<float, 24>;

    // Two outputs per input, (interpolated, delayed input), for min(in.size(), out.size() / 2)
    // inputs.
    void upsample(const Taps& c, std::span<const float> in, std::span<float> out);

    // The decimated sample at the decimation write index; the caller writes the history and moves
    // the index.
    float decimate(const Taps& c) const;
};

// Four-times oversampling around a caller's shaping function: two half-band interpolations up,
// one half-band decimation and a 79-tap low-pass down. With the identity as shaper the path is
// linear-phase with a delay of exactly 42 base-rate samples. All signal arithmetic is f32; the
// sums run in tap order. Built on the control side (the one allocation is the FIR's taps); the
// step runs per sample and never allocates.
struct Oversampler {
    static constexpr std::uint64_t delay = 42;

    std::vector<float> fir;  // 79 taps
    std::array<float, 128> fir_history{};
    std::uint64_t fir_index = 0;  // 0..127
    HalfbandStage::Taps halfband{};
    HalfbandStage first;   // base rate to twice the rate
    HalfbandStage second;  // twice to four times the rate

    static Oversampler create();

    // x at four times the rate, in time order.
    std::array<float, 4> upsample(float x);
    // Four shaped samples back to one base-rate sample.
    float downsample(const std::array<float, 4>& w);

    template <typename Shape>
    float step(float x, Shape&& shape) {
        std::array<float, 4> t = upsample(x);
        for (float& v : t) v = shape(v);
        return downsample(t);
    }

    // Every history and index zero; the taps stay.
    void reset();

    // The histories a signal can reach: the FIR's, the first stage's interpolation and both of
    // the second stage's (the first stage never decimates).
    bool is_idle() const;
};

}  // namespace velmora::fx
