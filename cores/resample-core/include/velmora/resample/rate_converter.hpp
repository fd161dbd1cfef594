#pragma once

#include "velmora/pcm/audio_buffer.hpp"

namespace velmora::resample {

// The whole-buffer sinc conversion as the rate step of `AudioBuffer::conform`.
pcm::RateConverter sinc_rate_converter();

}  // namespace velmora::resample
