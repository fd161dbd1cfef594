#pragma once

#include <cstddef>
#include <memory>
#include <random>
#include <vector>

#include "velmora/dsp/affine_moments.hpp"
#include "velmora/dsp/periodic.hpp"

namespace velmora::dsp::fixtures {

// Rows for harmonics 1 … count that enclose 2πk and (2πk)²/(n·(n − 1)), built by outward steps.
std::shared_ptr<const HarmonicRows> harmonic_rows(std::size_t count);

// A prepared waveform over `rows`: order bounds Σ_k 2·(|re| + |im|)·(2πk)^n/n! rounded up, and
// the slope pair of the 2π enclosure.
PeriodicSeries series(std::vector<ComplexPoint> coefficients, std::shared_ptr<const HarmonicRows> rows);

// A zero waveform.
PeriodicSeries zero_series();

// A random endpoint enclosure in [0, 1]: a point one time in three, else a width below
// 2^-lowest down to 2^-(lowest + spread); `at` is one of its bounds, for the oracle.
Enclosure random_endpoint(std::mt19937_64& rng, int lowest, unsigned spread, double& at);

// A cell of random degree 0 … 7 with coefficients in ±2^(e − 1), e drawn from offset … offset + span − 1.
AffineMomentCell random_cell(std::mt19937_64& rng, unsigned span, int offset);

}  // namespace velmora::dsp::fixtures
