#pragma once

#include <cstdint>
#include <string>

#include "velmora/resample/uint128.hpp"

namespace velmora::resample {

// The same variants, payloads and texts as the buffer errors of pcm-core, so that a caller can
// pass a conversion failure on unchanged.
enum class ResampleErrorCode : std::uint8_t {
    UnsupportedSampleRate,
    UnsupportedChannelLayout,
    ResampleFailed,
    AllocationFailed,
};

// `rate` belongs to UnsupportedSampleRate, `label` and `bytes` to AllocationFailed, `detail` to
// the other two.
struct ResampleError {
    ResampleErrorCode code = ResampleErrorCode::ResampleFailed;
    std::string detail;
    std::uint32_t rate = 0;
    std::string label;
    uint128 bytes = 0;

    static ResampleError unsupported_sample_rate(std::uint32_t rate);
    static ResampleError unsupported_channel_layout(std::string detail);
    static ResampleError resample_failed(std::string detail);
    static ResampleError allocation_failed(std::string label, uint128 bytes);
};

std::string message(const ResampleError& error);

}  // namespace velmora::resample
