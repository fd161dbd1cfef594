#pragma once

#include <cstdint>
#include <span>
#include <utility>
#include <vector>

namespace velmora::fft {

// Progress of one incremental transform, owned by the caller; all zero at the start.
struct FftProgress {
    std::uint64_t swap_index = 0;       // swap-table entries done
    std::uint64_t half_span = 0;        // h of the current stage; 0 (not started) counts as 1
    std::uint64_t butterfly_index = 0;  // next butterfly of the current stage, 0..n/2
};

// In-place radix-2 FFT of one power-of-two size with its twiddle and bit-reversal tables built
// at construction (cold). `process` runs on the audio thread: it never allocates and does at
// most `budget` unit steps (one swap or one butterfly each), so a transform can be spread over
// several calls with bit-identical results.
class PreparedFft {
public:
    // Stops the program unless size is a power of two >= 2 whose log2 is at most 32.
    explicit PreparedFft(std::uint64_t size);

    std::uint64_t size() const { return size_; }
    std::span<const float> cosines() const { return cos_; }
    std::span<const float> sines() const { return sin_; }
    std::span<const std::pair<std::uint32_t, std::uint32_t>> swaps() const { return swaps_; }

    // Forward, unnormalised transform of re + i·im (two separate buffers). Returns true once the
    // transform is complete; later calls with the same progress do nothing and return true.
    // Audio thread; never allocates. Buffers of another length than size() stop the program.
    bool process(std::span<float> re, std::span<float> im, FftProgress& progress, std::uint64_t budget) const;

private:
    std::vector<float> cos_;  // n - 1 entries: base block, then every 2^k-th base entry per stage
    std::vector<float> sin_;
    std::vector<std::pair<std::uint32_t, std::uint32_t>> swaps_;  // (i, bit-reverse(i)), i < r
    std::uint64_t size_ = 0;
};

}  // namespace velmora::fft
