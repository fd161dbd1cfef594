#pragma once

#include <array>
#include <span>

#include "velmora/fx/dynamics/compressor.hpp"

namespace velmora::fx {

struct StereoBusSettings {
    bool compressor_on = false;
    DynamicsSettings dynamics;
    float ceiling = 0.95f;        // linear
    float guard_release = 60.0f;  // ms
};

// A sample-peak guard: instant attack down to the ceiling, one-pole release back to 1.
struct PeakGuard {
    float sample_rate = 48000.0f;
    float ceiling = 0.95f;
    float release_coefficient = 1.0f;
    float gain = 1.0f;

    static PeakGuard create(float sample_rate);
    // Non-finite values take 0.95 and 60 ms; then [0.01, 1] and [1, 5000] ms.
    void configure(float ceiling, float release_ms);
    std::array<float, 2> process(float in_left, float in_right);
};

// The master-bus processor (graph node kind 7): an optional linked compressor, then the peak
// guard. Everything but construction runs on the render thread without allocating.
struct StereoBus {
    bool compressor_on = false;
    Compressor compressor;  // meaningful only while on
    PeakGuard guard;
    float sample_rate = 48000.0f;  // [1000, 768000]
    std::array<float, 9> values{};  // the graph node's parameter copy
    std::uint64_t updates = 0;      // apply_update calls since the build

    // From the node's nine values; fewer stop the program.
    static StereoBus create(float sample_rate, std::span<const double> values);
    static StereoBus build(float sample_rate, const StereoBusSettings& settings);
    void apply_update(const StereoBusSettings& settings);
    // The graph's transfer: apply_update only when a converted value changed bit for bit.
    void update_parameters(std::span<const double> values);
    std::array<float, 2> compress_frame(float in_left, float in_right);
    void reset();
};

}  // namespace velmora::fx
