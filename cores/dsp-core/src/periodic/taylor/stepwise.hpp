#pragma once

#include "velmora/dsp/periodic.hpp"

namespace velmora::dsp::periodic::detail {

// The forms exactly as their steps are written: what every faster path must match bit for bit.

// The series exactly as its steps are written, one enclosure operation at a time: the form every
// faster path must match bit for bit, and the path for angles whose chains change sign or leave
// the normal range.
SineCosine sin_cos_series_stepwise(Enclosure theta);

// The harmonic's 25 terms one enclosure operation at a time, in the order of the orders.
void harmonic_terms_stepwise(ComplexPoint c, const ComplexBox& z, const HarmonicRow& row, TaylorTerms& acc);

}  // namespace velmora::dsp::periodic::detail
