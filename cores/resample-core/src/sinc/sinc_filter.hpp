#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

namespace velmora::resample {

// The interpolation filter of one pair of rates; immutable once built, shared by resamplers.
//
// Output k lies at input time k × step / steps_per (= k × from / to in lowest terms); with
// n = ⌊k × step / steps_per⌋ and the residue r = k × step mod steps_per its 256 taps cover
// input frames n − 127 .. n + 128. Tap t of the phase fraction f = r / steps_per is the
// sinc kernel at 127 − t + f, linearly interpolated between the two nearest of the 256 points
// per input sample. Fewer than `cached_phase_limit` residues have their coefficients computed
// once; otherwise each output interpolates its own, with the same arithmetic.
class SincFilter {
public:
    static constexpr std::uint64_t cached_phase_limit = 4096;

    // Throws std::bad_alloc when the table cannot be allocated.
    static std::shared_ptr<const SincFilter> build(std::uint32_t from_rate, std::uint32_t to_rate);

    std::uint64_t step() const { return step_; }
    std::uint64_t steps_per() const { return steps_per_; }

    bool cached() const { return !cached_.empty(); }
    // The 256 coefficients of residue r: from the cache, or interpolated into `scratch`.
    const float* coefficients(std::uint64_t residue, float* scratch) const;

private:
    void interpolate(std::uint64_t residue, float* out) const;

    std::uint64_t step_ = 1;
    std::uint64_t steps_per_ = 1;
    std::vector<double> table_;   // 257 phases × 256 taps, kept when not cached
    std::vector<float> cached_;   // steps_per × 256 coefficients, or empty
};

// sin(πy) and cos(πy) from a fixed polynomial, so that the table is the same on every machine
// (the C library picks different code per processor).
double sin_pi(double y);
double cos_pi(double y);

}  // namespace velmora::resample
