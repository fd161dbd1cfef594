#pragma once

#include <array>
#include <cstdint>
#include <expected>

#include "velmora/fx/graph/storage_plan.hpp"

namespace velmora::fx {

// The plate reverb's delay lengths at its working rate, each a sample count derived from a
// length at 48 kHz as max(round(L48 · fs / 48000), 1).
struct PlateLayout {
    float sample_rate = 48000.0f;                // working rate, 8000..384000 Hz
    std::array<std::uint64_t, 4> input_diffusers{};   // A: 147, 112, 384, 282
    std::array<std::uint64_t, 4> tank_allpasses{};    // B: 142, 107, 379, 277, each + excursion + 1
    std::array<std::uint64_t, 4> tank_delays{};       // C: 672, 4453, 1800, 3720
    std::array<std::uint64_t, 2> output_allpasses{};  // D: 677, 913; one pair per output channel
    std::uint64_t predelay = 0;   // 3072 at 48 kHz plus the 200 ms of the predelay range
    std::uint64_t excursion = 0;  // peak modulation of the B lines: 4 at 48 kHz
    std::array<float, 4> modulation_increments{};  // radians per sample, about 4.05 to 9.24 Hz

    // Bytes (4 per sample) and histories of each group; D counts its four histories.
    StorageTotals input_diffuser_storage;
    StorageTotals tank_allpass_storage;
    StorageTotals tank_delay_storage;
    StorageTotals output_allpass_storage;
    StorageTotals predelay_storage;
    StorageTotals total;  // every history of the plate
};

// A length of 2^61 samples or more, or a byte total that overflows. The graph reports it as
// "reverb histories must have addressable storage layouts".
enum class PlateLayoutError : std::uint8_t { Unaddressable };

struct DattorroReverb {
    // The layout at a rate clamped to 8000..384000 Hz (48000 when not finite). Control side;
    // within the graph's rate range it never fails.
    static std::expected<PlateLayout, PlateLayoutError> create(float sample_rate);
};

}  // namespace velmora::fx
