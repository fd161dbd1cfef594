#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <utility>

#include "velmora/fx/dynamics/compressor_band.hpp"
#include "velmora/fx/multiband/crossover.hpp"

namespace velmora::fx {

// The nine values of one band, narrowed to f32 in this order.
struct BandSettings {
    float threshold_db = -24.0f;
    float ratio = 2.5f;
    float attack_ms = 24.0f;
    float release_ms = 160.0f;
    float knee_db = 6.0f;
    float reduction_cap_db = 12.0f;  // 0 switches the band's compression off
    float makeup_db = 0.0f;
    float rms_blend = 0.8f;
    float rms_ms = 18.0f;
};

// One band's dynamics and the floor that caps its reduction at the cap below its makeup.
struct MultibandBand {
    CompressorBand dynamics;
    float floor_gain = 1.0f;  // linear
    float cap_db = 0.0f;      // the pair the floor was last computed from
    float makeup_db = 0.0f;
};

// The multiband compressor node: each channel split into low, mid and high by a
// Linkwitz–Riley crossover, each band compressed by its own CompressorBand, then summed with a
// parallel mix and per-band solo gains. Built on the control side; process, update_parameters
// and reset run on the render thread and never allocate.
struct Multiband {
    static constexpr std::size_t value_count = 32;
    using Values = std::array<double, value_count>;

    std::array<MultibandBand, 3> bands;
    std::pair<double, double> frequencies{180.0, 2800.0};  // clamped, in use
    Crossover left;
    Crossover right;
    double parallel_mix = 1.0;
    std::uint64_t solo_band = 0;  // 0 all, 1 low, 2 mid, 3 high
    std::array<Glide, 3> solo;    // 4 ms time constant
    Values values{};
    float sample_rate = 48000.0f;

    // Exactly 32 values, else the program stops with "multiband descriptor shape".
    static Multiband create(float sample_rate, std::span<const double> values);

    // A band at the default dynamics, then configured from `settings`.
    static MultibandBand make_band(float sample_rate, const BandSettings& settings, float link);
    // Dynamics (only when they differ), the detector and the floor gain of an existing band.
    static void configure_band(MultibandBand& band, const BandSettings& settings, float link);

    std::pair<float, float> process(float l, float r);
    void update_parameters(std::span<const double> values);
    void reset();
    // Only the crossovers hold a tail: the band dynamics are gains, not signal memory.
    bool is_idle() const { return left.is_idle() && right.is_idle(); }
};

}  // namespace velmora::fx
