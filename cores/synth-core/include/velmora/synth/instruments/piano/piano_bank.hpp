#pragma once

#include <cstdint>
#include <memory>
#include <vector>

namespace velmora::synth {

// One recorded stereo sample of a piano bank.
struct PianoSample {
    std::vector<float> left;
    std::vector<float> right;
    std::uint32_t sample_rate = 48000;
};

struct PianoZone {
    std::shared_ptr<const PianoSample> sample;
    float fine_tune_cents = 0.0f;
    float gain = 1.0f;
    std::uint8_t root_key = 60;
};

// The zones of a sampled piano and the zone of every key × velocity step (step =
// round(velocity × 127)). Shared, read-only.
struct PianoBank {
    static constexpr std::size_t map_size = 128 * 128;
    std::vector<PianoZone> zones;
    std::vector<std::uint16_t> zone_map;  // key × 128 + step

    // A non-empty zone list, all 16384 map entries, each naming a zone with a sample.
    bool valid() const noexcept;
};

}  // namespace velmora::synth
