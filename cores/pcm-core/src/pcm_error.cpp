/*
 * Builds the conversion errors and turns them into text. Each factory sets the code and just the
 * fields that code uses, leaving the rest at their defaults, and the message function picks its
 * fields by the same code. A new code therefore needs a matching factory and a matching case in
 * the switch.
 */
#include "velmora/pcm/pcm_error.hpp"

#include <algorithm>
#include <utility>

namespace velmora::pcm {

std::string to_decimal(uint128 value) {
    std::string digits;
    // Testing after the body gives zero its one digit. Digits come out lowest first, so 120 is
    // collected as "021" and then reversed.
    do {
        digits.push_back(static_cast<char>('0' + static_cast<int>(value % 10)));
        value /= 10;
    } while (value != 0);
    std::reverse(digits.begin(), digits.end());
    return digits;
}

PcmError PcmError::unsupported_sample_rate(std::uint32_t rate) {
    PcmError e;
    e.code = PcmErrorCode::UnsupportedSampleRate;
    e.rate = rate;
    return e;
}

PcmError PcmError::unsupported_channel_layout(std::string detail) {
    PcmError e;
    e.code = PcmErrorCode::UnsupportedChannelLayout;
    e.detail = std::move(detail);
    return e;
}

PcmError PcmError::resample_failed(std::string detail) {
    PcmError e;
    e.code = PcmErrorCode::ResampleFailed;
    e.detail = std::move(detail);
    return e;
}

PcmError PcmError::allocation_failed(std::string label, uint128 bytes) {
    PcmError e;
    e.code = PcmErrorCode::AllocationFailed;
    e.label = std::move(label);
    e.bytes = bytes;
    return e;
}

PcmError PcmError::backend_unavailable(std::string detail) {
    PcmError e;
    e.code = PcmErrorCode::BackendUnavailable;
    e.detail = std::move(detail);
    return e;
}

std::string message(const PcmError& error) {
    switch (error.code) {
    case PcmErrorCode::UnsupportedSampleRate:
        return "unsupported sample rate: " + std::to_string(error.rate);
    case PcmErrorCode::UnsupportedChannelLayout:
        return "unsupported channel layout: " + error.detail;
    case PcmErrorCode::ResampleFailed:
        return "resample failed: " + error.detail;
    case PcmErrorCode::AllocationFailed:
        // The byte count is 128 bits wide, which std::to_string has no overload for, hence
        // to_decimal.
        return "audio allocation failed for " + error.label + " (" + to_decimal(error.bytes) + " bytes requested)";
    case PcmErrorCode::BackendUnavailable:
        return "backend unavailable: " + error.detail;
    }
    // Reached only when `code` holds a value outside the enumerators.
    return "unknown pcm error";
}

}  // namespace velmora::pcm
