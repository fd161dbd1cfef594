#pragma once

#include <cstdint>
#include <limits>

namespace velmora::codec {

// Bounds on one decode; every count is checked against them before memory is reserved for it.
struct DecodeLimits {
    std::uint64_t max_encoded_bytes;
    std::uint64_t max_channels;
    std::uint64_t max_duration_seconds;   // compared as frames against rate × seconds
    std::uint64_t max_frames;
    std::uint64_t max_samples;            // frames × channels
    std::uint32_t min_sample_rate;        // Hz
    std::uint32_t max_sample_rate;        // Hz, inclusive

    // Every recording the user opens and every bundle asset.
    static const DecodeLimits RECORDING;
    // The stem files of the separator.
    static const DecodeLimits UNLIMITED;

    // All 64-bit fields non-zero, min rate at least 1 and not above max rate.
    constexpr bool valid() const {
        return max_encoded_bytes != 0 && max_channels != 0 && max_duration_seconds != 0 && max_frames != 0 &&
               max_samples != 0 && min_sample_rate >= 1 && min_sample_rate <= max_sample_rate;
    }
};

inline constexpr DecodeLimits DecodeLimits::RECORDING{805'306'368, 2, 1800, 180'000'000, 180'000'000, 8000, 192'000};

inline constexpr DecodeLimits DecodeLimits::UNLIMITED{
    std::numeric_limits<std::uint64_t>::max(), std::numeric_limits<std::uint64_t>::max(),
    std::numeric_limits<std::uint64_t>::max(), std::numeric_limits<std::uint64_t>::max(),
    std::numeric_limits<std::uint64_t>::max(), 1, std::numeric_limits<std::uint32_t>::max()};

}  // namespace velmora::codec
