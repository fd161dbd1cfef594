#pragma once

#include <cstdint>
#include <optional>

namespace velmora::pcm {

// Triangular-PDF dither for quantizing float samples to integer PCM. Off, or on with one
// SplitMix64 state that advances by two steps per sample. One state belongs to one writer.
class Dither {
public:
    static Dither off() { return Dither(std::nullopt); }
    static Dither seeded(std::uint64_t state) { return Dither(state); }

    // round(x × 2^(bits−1) + noise), halves away from zero, clamped to the signed `bits` range;
    // NaN gives 0 and infinities the extremes. `bits` is 1..32.
    std::int32_t quantize(float sample, unsigned bits);

    const std::optional<std::uint64_t>& state() const { return state_; }

private:
    explicit Dither(std::optional<std::uint64_t> state) : state_(state) {}
    std::optional<std::uint64_t> state_;
};

// The SplitMix64 finishing mix of one state value.
std::uint64_t splitmix64_mix(std::uint64_t z);

}  // namespace velmora::pcm
