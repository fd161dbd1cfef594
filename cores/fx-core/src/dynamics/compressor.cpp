#include "velmora/fx/dynamics/compressor.hpp"

#include <algorithm>
#include <cmath>

namespace velmora::fx {

namespace {

float sanitised(float v, float fallback, float lo, float hi) {
    return std::clamp(std::isfinite(v) ? v : fallback, lo, hi);
}

void sanitise(CompressorSettings& s) {
    s.threshold = sanitised(s.threshold, -20.0f, -120.0f, 0.0f);
    s.ratio = sanitised(s.ratio, 4.0f, 1.0f, 100.0f);
    s.attack = sanitised(s.attack, 10.0f, 0.01f, 1000.0f);
    s.release = sanitised(s.release, 120.0f, 1.0f, 5000.0f);
    s.knee = sanitised(s.knee, 6.0f, 0.0f, 48.0f);
    s.makeup = sanitised(s.makeup, 0.0f, -24.0f, 48.0f);
}

// The one-pole coefficient whose step response reaches 1 − 1/e after `ms` milliseconds.
float coefficient(float ms, float fs) {
    const float t = std::max(ms / 1000.0f, 0.000001f);
    return 1.0f - std::exp(-1.0f / (t * fs));
}

}  // namespace

Compressor Compressor::create(float sample_rate, CompressorSettings& settings) {
    Compressor c;
    // NaN fails the comparison and takes the floor as well.
    c.sample_rate = sample_rate >= 1000.0f ? sample_rate : 1000.0f;
    c.set_parameters(settings);
    return c;
}

void Compressor::set_parameters(CompressorSettings& new_settings) {
    sanitise(new_settings);
    settings = new_settings;
    const float fs = sample_rate;
    attack_coefficient = coefficient(settings.attack, fs);
    release_coefficient = coefficient(settings.release, fs);
    slow_release_coefficient = coefficient(4.0f * settings.release, fs);
    detector_coefficient = 1.0f - std::exp(-1.0f / (fs * 0.12f));
    makeup_gain = std::pow(10.0f, settings.makeup / 20.0f);
    // The margin of 1e-5 (about 9e-5 dB) keeps every skipped level clear of the knee after the
    // rounding of the logarithm, so skipping gives the same result as the curve.
    knee_floor = std::pow(10.0f, (settings.threshold - settings.knee / 2.0f) / 20.0f) * (1.0f - 1e-5f);
}

}  // namespace velmora::fx
