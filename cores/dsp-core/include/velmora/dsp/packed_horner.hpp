#pragma once

#include <span>

#include "velmora/dsp/enclosure.hpp"

// Packed enclosure steps: one multiply-and-add for a whole array of accumulators, one lane per
// element. All arithmetic is the zero-aware outward arithmetic of `interval::`, so a lane whose
// terms are exactly zero stays exactly [0, 0]. use_avx2 may only be set on a processor with AVX2
// (ask `kernel_tier_supported` once and keep the flag); the AVX2 kernels give the same bits as
// the baseline ones. No allocation, no shared state.
namespace velmora::dsp::packed {

// acc[i] = coef[i] ⊕ (x ⊗ acc[i]); x = [0, 0] copies coef. coef and acc of different lengths
// stop the program.
void real_enclosure(bool use_avx2, Enclosure x, std::span<const Enclosure> coef, std::span<Enclosure> acc);

// acc[i] = acc[i] ⊕ (x ⊗ v[i]); x = [0, 0] changes nothing. Lengths must match.
void complex_enclosure(bool use_avx2, Enclosure x, std::span<const Enclosure> v, std::span<Enclosure> acc);

// acc[i] = acc[i] ⊕ x·(left[i] ⊕ right[i]) with a point x; x = 0 changes nothing. Unlike ⊗, an
// infinite or NaN x times a [0, 0] sum is the whole line. All three lengths must match.
void point_enclosure(bool use_avx2, double x, std::span<const Enclosure> left, std::span<const Enclosure> right,
                     std::span<Enclosure> acc);

// The kernels behind the dispatchers; each works on the first min(lengths) lanes.
void horner_step(Enclosure x, std::span<const Enclosure> coef, std::span<Enclosure> acc);
void accumulate(Enclosure x, std::span<const Enclosure> v, std::span<Enclosure> acc);
void symmetric_accumulate(double x, std::span<const Enclosure> left, std::span<const Enclosure> right,
                          std::span<Enclosure> acc);
void horner_step_avx2(Enclosure x, std::span<const Enclosure> coef, std::span<Enclosure> acc);
void accumulate_avx2(Enclosure x, std::span<const Enclosure> v, std::span<Enclosure> acc);
void symmetric_accumulate_avx2(double x, std::span<const Enclosure> left, std::span<const Enclosure> right,
                               std::span<Enclosure> acc);

// acc[i] = coef[i] ⊕ (x[i] ⊗ acc[i]), one argument per lane. AVX2 code only: debug builds stop
// when the processor lacks AVX2. x and coef must cover every whole block of four accumulators.
void horner_lanes_avx2(std::span<const Enclosure> x, std::span<const Enclosure> coef, std::span<Enclosure> acc);

}  // namespace velmora::dsp::packed
