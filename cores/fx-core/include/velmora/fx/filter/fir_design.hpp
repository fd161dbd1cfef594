#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <utility>
#include <vector>

namespace velmora::fx {

// A Kaiser-windowed (β = 7) lowpass at 0.435 of the Nyquist frequency, in single precision.
// Construction step; allocates the list.
struct KaiserSinc {
    // n taps around `centre` (in taps); `normaliser` is the caller's I0(7), so the window is 1
    // at the centre. Taps farther than `centre` from it get the window I0(0) / normaliser.
    static std::vector<float> table(std::uint64_t n, float centre, float normaliser);
    // The same taps written into `taps` (n = its length), without allocating.
    static void fill(std::span<float> taps, float centre, float normaliser) noexcept;
};

// The oversampling lowpass: 79 taps symmetric around tap 39, 316 bytes at four per tap.
struct OversampleFir {
    static constexpr std::pair<std::uint64_t, std::uint64_t> size() { return {79, 316}; }
    static std::vector<float> design();
    // The same taps in place.
    static std::array<float, 79> design_array() noexcept;
};

// The 47-tap half-band lowpass (Kaiser β = 8). Its centre tap is 0.5 and its even offsets are 0;
// design() gives the 24 odd-offset taps for offsets −23, −21, ..., 23, in that order.
struct HalfbandFilter {
    static constexpr float centre_tap = 0.5f;
    static std::array<float, 24> design();
};

}  // namespace velmora::fx
