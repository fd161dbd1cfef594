#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <span>

#include "velmora/fx/dynamics/compressor_settings.hpp"

namespace velmora::fx {

struct CompressorNode;

// The six gain-computer settings, in the graph's order.
struct DynamicsSettings {
    float threshold = -20.0f;  // dB
    float ratio = 4.0f;
    float attack = 10.0f;    // ms
    float release = 120.0f;  // ms
    float knee = 6.0f;       // dB
    float makeup = 0.0f;     // dB

    CompressorSettings stage_settings() const { return {threshold, ratio, attack, release, knee, makeup}; }
};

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
    // Levels below this (linear, a hair under the start of the knee) need no reduction, which
    // saves the logarithm on quiet samples.
    float knee_floor = 0.0f;

    // Non-finite settings take their defaults, then every setting is clamped to its range; the
    // sanitised values are written back into `settings`. A rate below 1000 Hz (or NaN) runs
    // as 1000 Hz.
    static Compressor create(float sample_rate, CompressorSettings& settings);

    // New settings at the stored rate, sanitised in place as in create(); the processing state
    // stays where it is.
    void set_parameters(CompressorSettings& new_settings);

    // The gain computer and ballistics for one detector level (a linear magnitude): returns the
    // gain state in dB after the step. Hold, program level and gain state move.
    float gain_step(float level);

    // gain_step as a linear factor with the makeup applied.
    float step(float level) { return db_to_gain(gain_step(level)) * makeup_gain; }

    // 10^(dB/20) and 20·log10(x) through exp2 and log2, which cost a fraction of pow and log10
    // in the per-sample path.
    static float db_to_gain(float db) { return std::exp2(db * 0.16609640474436813f); }
    static float gain_to_db(float x) { return 6.020599913279624f * std::log2(x); }

    // Clears the ballistics: gain state, program level and hold countdown.
    void clear_state() {
        gain_db = 0.0f;
        program_level = 0.0f;
        hold_countdown = 0;
    }

    // The graph's compressor node (kind 8) from its sixteen values; fewer stop the program.
    static CompressorNode compile(float sample_rate, std::span<const double> values);
    static void update_parameters(CompressorNode& node, std::span<const double> values);
};

inline float Compressor::gain_step(float level) {
    const float floored = std::max(level, 1e-6f);  // NaN stays NaN
    const float l = std::isfinite(level) ? gain_to_db(floored) : -120.0f;
    const float over = l - settings.threshold;
    const float slope = 1.0f / settings.ratio - 1.0f;
    const float knee = settings.knee;
    float r;
    if (floored < knee_floor) {
        r = 0.0f;
    } else if (knee > 0.0f && std::fabs(over) < knee / 2.0f) {
        const float t = over + knee / 2.0f;
        r = slope * t * t / (2.0f * knee);
    } else {
        r = over > 0.0f ? slope * over : 0.0f;
    }
    // Written so that a NaN target takes the floor too.
    if (reduction_limit_db > 0.0f && !(r >= -reduction_limit_db)) r = -reduction_limit_db;
    if (program_release > 0.0f) {
        program_level += (std::clamp(r / -12.0f, 0.0f, 1.0f) - program_level) * detector_coefficient;
    } else {
        program_level = 0.0f;
    }
    float c;
    if (r < 0.0f && gain_db >= r) {
        c = attack_coefficient;
        hold_countdown = hold_samples;
    } else if (hold_countdown > 0) {
        --hold_countdown;
        c = 0.0f;
    } else {
        // Deep sustained reduction releases up to four times more slowly.
        c = release_coefficient + program_level * program_release * (slow_release_coefficient - release_coefficient);
    }
    const float g = gain_db + (r - gain_db) * c;
    // A release toward 0 dB ends at exact zero rather than on subnormals.
    gain_db = std::fabs(g) < 1e-30f ? 0.0f : g;
    return gain_db;
}

}  // namespace velmora::fx
