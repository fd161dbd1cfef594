#pragma once

#include "velmora/dsp/periodic.hpp"

namespace velmora::dsp::periodic::detail {

// The series exactly as its steps are written, one enclosure operation at a time: the form every
// faster path must match bit for bit, and the path for angles whose chains change sign or leave
// the normal range.
SineCosine sin_cos_series_stepwise(Enclosure theta);

}  // namespace velmora::dsp::periodic::detail
