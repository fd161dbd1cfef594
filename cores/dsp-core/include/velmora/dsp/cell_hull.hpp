#pragma once

#include <optional>
#include <span>

#include "velmora/dsp/affine_moments.hpp"
#include "velmora/dsp/enclosure.hpp"

namespace velmora::dsp::cell_hull {

// Encloses the values of a periodic waveform over the phases [a, b] (in periods). Cell i of the
// N cells covers [i/N, (i + 1)/N) in its local u in [0, 1]. Absent when [a, b] crosses two or
// more period boundaries, touches more than four cells of one period, or a bound is not finite.
std::optional<Enclosure> periodic(std::span<const AffineMomentCell> cells, double a, double b);

// The values over [a, b] measured from the period start c (a − c and b − c in [0, 1]).
std::optional<Enclosure> within_period(std::span<const AffineMomentCell> cells, double a, double b, double c);

// The cell polynomial over [lower_u, upper_u] by interval Horner.
Enclosure cell_range(const AffineMomentCell& cell, double lower_u, double upper_u);

}  // namespace velmora::dsp::cell_hull
