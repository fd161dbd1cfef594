#pragma once

#include <cstdint>
#include <span>
#include <vector>

namespace velmora::fft {

// In-place complex FFT (recursive radix-2, decimation in time) of re + i·im; both have the same
// power-of-two length. sign -1 is the forward, unnormalised transform. Allocates as it recurses.
void recursive_fft(std::span<float> re, std::span<float> im, float sign);

}  // namespace velmora::fft

namespace velmora::spectrum {

// Mean-removed, Hann-windowed magnitude spectrum of `signal` zero-padded to the smallest power of
// two >= length (2 for lengths below 3): size / 2 + 1 values.
std::vector<float> padded_fft(std::span<const float> signal, std::uint64_t length);

}  // namespace velmora::spectrum
