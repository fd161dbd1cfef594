#pragma once

#include <cstddef>
#include <memory>
#include <vector>

#include "velmora/dsp/periodic.hpp"

namespace velmora::dsp::fixtures {

// Rows for harmonics 1 … count that enclose 2πk and (2πk)²/(n·(n − 1)), built by outward steps.
std::shared_ptr<const HarmonicRows> harmonic_rows(std::size_t count);

// A prepared waveform over `rows`: order bounds Σ_k 2·(|re| + |im|)·(2πk)^n/n! rounded up, and
// the slope pair of the 2π enclosure.
PeriodicSeries series(std::vector<ComplexPoint> coefficients, std::shared_ptr<const HarmonicRows> rows);

// A zero waveform.
PeriodicSeries zero_series();

}  // namespace velmora::dsp::fixtures
