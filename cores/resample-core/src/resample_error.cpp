/*
 * Builds error values and renders them as text. Each factory fills in the code and just the fields
 * that message reads for that code, so a new code needs a matching change in both places.
 */
#include "velmora/resample/resample_error.hpp"

#include <algorithm>

namespace velmora::resample {

// Digits come out lowest first and are reversed at the end: 120 is collected as 0, 2, 1. Zero has
// its own branch because the loop would leave the string empty. std::to_string has no overload for
// 128-bit integers.
std::string to_decimal(uint128 value) {
    if (value == 0) {
        return "0";
    }
    std::string digits;
    while (value != 0) {
        digits.push_back(static_cast<char>('0' + static_cast<int>(value % 10)));
        value /= 10;
    }
    std::reverse(digits.begin(), digits.end());
    return digits;
}

ResampleError ResampleError::unsupported_sample_rate(std::uint32_t rate) {
    ResampleError e;
    e.code = ResampleErrorCode::UnsupportedSampleRate;
    e.rate = rate;
    return e;
}

ResampleError ResampleError::unsupported_channel_layout(std::string detail) {
    ResampleError e;
    e.code = ResampleErrorCode::UnsupportedChannelLayout;
    e.detail = std::move(detail);
    return e;
}

ResampleError ResampleError::resample_failed(std::string detail) {
    ResampleError e;
    e.code = ResampleErrorCode::ResampleFailed;
    e.detail = std::move(detail);
    return e;
}

// bytes is 128 bits wide so that a request too large for 64 bits is still reported at its real
// size.
ResampleError ResampleError::allocation_failed(std::string label, uint128 bytes) {
    ResampleError e;
    e.code = ResampleErrorCode::AllocationFailed;
    e.label = std::move(label);
    e.bytes = bytes;
    return e;
}

std::string message(const ResampleError& error) {
    switch (error.code) {
    case ResampleErrorCode::UnsupportedSampleRate:
        return "unsupported sample rate: " + std::to_string(error.rate);
    case ResampleErrorCode::UnsupportedChannelLayout:
        return "unsupported channel layout: " + error.detail;
    case ResampleErrorCode::ResampleFailed:
        return "resample failed: " + error.detail;
    case ResampleErrorCode::AllocationFailed:
        return "audio allocation failed for " + error.label + " (" + to_decimal(error.bytes) + " bytes requested)";
    }
    return "resample failed: " + error.detail;
}

}  // namespace velmora::resample
