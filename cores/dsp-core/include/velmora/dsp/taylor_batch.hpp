#pragma once

#include <array>
#include <cstddef>
#include <functional>

#include "velmora/dsp/periodic.hpp"

namespace velmora::dsp::taylor_batch {

// One to four waveforms read along the same phase interval, in a fixed order.
template <std::size_t N>
using Waveforms = std::array<std::reference_wrapper<const PeriodicSeries>, N>;

template <std::size_t N>
using Accumulators = std::array<TaylorTerms, N>;

// Enclosures of f^(n)(x)/n!, n = 0 … 24, holding for every phase x in [a, b], one result per
// waveform in input order. All absent for a non-finite phase bound; a zero waveform gives 25 × [0, 0];
// a waveform whose sums overflow is absent on its own. Allocation-free; the unit-value powers and
// their boxes are computed once per harmonic for the whole batch.
std::array<TaylorCoefficients, 1> evaluate_d(const Waveforms<1>& waveforms, double a, double b);
std::array<TaylorCoefficients, 2> evaluate_a(const Waveforms<2>& waveforms, double a, double b);
std::array<TaylorCoefficients, 3> evaluate_c(const Waveforms<3>& waveforms, double a, double b);
std::array<TaylorCoefficients, 4> evaluate_b(const Waveforms<4>& waveforms, double a, double b);

// 25 copies of `zero` for a zero waveform; absent for any other.
TaylorCoefficients load_prepared(const PeriodicSeries& waveform, Enclosure zero);

// Finishes waveform j of a batch from its accumulators: zeros for a zero waveform, absent when a
// bound is not finite, else each order clamped into the waveform's order bound. j at or beyond the
// batch size stops the program.
TaylorCoefficients kernel_d(const Waveforms<1>& waveforms, const Accumulators<1>& acc, std::size_t j);
TaylorCoefficients kernel_a(const Waveforms<2>& waveforms, const Accumulators<2>& acc, std::size_t j);
TaylorCoefficients kernel_c(const Waveforms<3>& waveforms, const Accumulators<3>& acc, std::size_t j);
TaylorCoefficients kernel_b(const Waveforms<4>& waveforms, const Accumulators<4>& acc, std::size_t j);

}  // namespace velmora::dsp::taylor_batch
