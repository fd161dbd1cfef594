#pragma once

#include <array>
#include <optional>
#include <span>

#include "velmora/fx/dynamics/compressor.hpp"
#include "velmora/fx/filter/tone_filter.hpp"

namespace velmora::fx {

struct DetectorSettings {
    float low_cut = 0.0f;   // Hz, 0 = off
    float high_cut = 0.0f;  // Hz, 0 = off
    float rms_ms = 12.0f;
    float blend = 0.0f;            // 0 = peak, 1 = RMS
    float reduction_limit = 0.0f;  // dB, 0 = off
    float hold_ms = 0.0f;
    float program_release = 0.0f;  // 0..1
    float link = 1.0f;             // 0 = independent channels, 1 = linked
    bool listen = false;

    friend bool operator==(const DetectorSettings&, const DetectorSettings&) = default;
};

// What one frame of a band gives: the input, per-channel linear gains, the sidechain signal and
// the listen amount (0..1).
struct BandStep {
    std::array<float, 2> input{};
    std::array<float, 2> gain{};
    std::array<float, 2> sidechain{};
    float listen = 0.0f;
};

// A smoothed f64 value; step() is the shared smoothing step.
struct Glide {
    double current = 0.0;
    double target = 0.0;
    double coefficient = 1.0;

    double step() { return current = smooth_toward(current, target, coefficient); }
    void snap() {
        if (std::isfinite(target)) current = target;
    }
};

// Stereo dynamics of one band: a filtered sidechain, an RMS/peak detector and three gain stages
// (linked, left, right) mixed by the stereo link. Settings change on the control side; process
// runs per frame and never allocates.
struct CompressorBand {
    double mean_square_left = 0.0;
    double mean_square_right = 0.0;
    ToneFilter sidechain_filter;
    double sample_rate = 48000.0;
    Glide rms_coefficient;
    Glide blend;
    Compressor linked;
    Compressor left;
    Compressor right;
    Glide link;
    Glide listen;
    std::optional<DetectorSettings> detector;
    float gain_meter_db = 0.0f;
    bool started = false;

    // A non-finite rate runs at 48000, others are clamped to [8000, 384000].
    static CompressorBand create(float sample_rate, const DynamicsSettings& dynamics);
    void init_detector(double rate);
    void set_dynamics(const DynamicsSettings& dynamics);
    void set_detector(const DetectorSettings& settings);
    BandStep process(float in_left, float in_right);
    // (sidechain left, sidechain right, level left, level right)
    std::array<float, 4> detect(float in_left, float in_right);
    void reset();
};

// The graph's compressor node (kind 8).
struct CompressorNode {
    std::array<float, 16> values{};
    CompressorBand band;
    float dry_wet = 1.0f;

    // One frame through the band, then the dry/wet and listen mix.
    std::array<float, 2> process(float in_left, float in_right);
    void reset() { band.reset(); }
    // Only a listened-to sidechain with filter state left has a tail.
    bool is_idle() const;
};

}  // namespace velmora::fx
