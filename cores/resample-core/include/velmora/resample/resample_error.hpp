#pragma once

#include "velmora/pcm/pcm_error.hpp"

namespace velmora::resample {

// Conversion failures are the buffer errors of pcm-core, so a caller passes them on unchanged.
using ResampleError = pcm::PcmError;
using ResampleErrorCode = pcm::PcmErrorCode;
using pcm::to_decimal;
using pcm::uint128;

}  // namespace velmora::resample
