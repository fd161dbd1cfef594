#pragma once

#include <cstdint>

#include "velmora/fx/dynamics/compressor_settings.hpp"

namespace velmora::fx {

// One dynamics gain stage: sanitised settings, their one-pole coefficients and the processing
// state that the stage step reads and writes. Creation and retuning are control-side steps;
// neither allocates. All arithmetic is f32.
struct Compressor {
    CompressorSettings settings;
    // Processing state: 0 after create(), kept by set_parameters().
    std::uint64_t hold_samples = 0;
    std::uint64_t hold_countdown = 0;
    float reduction_limit_db = 0.0f;
    float program_release = 0.0f;
    float program_level = 0.0f;  // 0..1
    float detector_coefficient = 0.0f;      // program level one-pole, 120 ms
    float slow_release_coefficient = 0.0f;  // four times the release time
    float sample_rate = 1000.0f;            // Hz, at least 1000
    float attack_coefficient = 0.0f;
    float release_coefficient = 0.0f;
    float makeup_gain = 1.0f;  // linear
    float gain_db = 0.0f;

    // Non-finite settings take their defaults, then every setting is clamped to its range; the
    // sanitised values are written back into `settings`. A rate below 1000 Hz (or NaN) runs
    // as 1000 Hz.
    static Compressor create(float sample_rate, CompressorSettings& settings);

    // New settings at the stored rate, sanitised in place as in create(); the processing state
    // stays where it is.
    void set_parameters(CompressorSettings& new_settings);
};

}  // namespace velmora::fx
