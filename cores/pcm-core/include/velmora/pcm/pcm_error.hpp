#pragma once

#include <cstdint>
#include <string>

#include "velmora/pcm/uint128.hpp"

namespace velmora::pcm {

enum class PcmErrorCode : std::uint8_t {
    UnsupportedSampleRate,
    UnsupportedChannelLayout,
    ResampleFailed,
    AllocationFailed,
    BackendUnavailable,
};

// The failures of the buffer conversions. `rate` belongs to UnsupportedSampleRate, `label` and
// `bytes` to AllocationFailed, `detail` to the other variants.
struct PcmError {
    PcmErrorCode code = PcmErrorCode::UnsupportedChannelLayout;
    std::string detail;
    std::uint32_t rate = 0;
    std::string label;
    uint128 bytes = 0;

    static PcmError unsupported_sample_rate(std::uint32_t rate);
    static PcmError unsupported_channel_layout(std::string detail);
    static PcmError resample_failed(std::string detail);
    static PcmError allocation_failed(std::string label, uint128 bytes);
    static PcmError backend_unavailable(std::string detail);
};

std::string message(const PcmError& error);

}  // namespace velmora::pcm
