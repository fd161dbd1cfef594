#pragma once

#include <bit>
#include <cstdint>
#include <span>

namespace velmora::synth::testing {

// 64-bit FNV-1a over the bits of the samples, continued from `hash`: a fixed rendering's
// fingerprint, which any change of a single bit changes.
inline std::uint64_t bits_hash(std::span<const float> samples, std::uint64_t hash = 0xcbf29ce484222325ull) {
    for (float s : samples) {
        hash ^= std::bit_cast<std::uint32_t>(s);
        hash *= 0x100000001b3ull;
    }
    return hash;
}

}  // namespace velmora::synth::testing
