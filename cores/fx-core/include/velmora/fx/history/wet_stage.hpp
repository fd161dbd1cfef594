#pragma once

#include <array>
#include <utility>

#include "velmora/fx/filter/smoothing.hpp"
#include "velmora/fx/filter/tone_filter.hpp"

namespace velmora::fx {

// The wet path's low cut, high cut and stereo width, behind the echo's, the pattern delay's, the
// stereo chorus's and the plate's wet signal. Until the first frame, new cut-offs and widths apply
// at once; afterwards they glide over 12 ms. Setters are control side; process runs per frame on
// the audio thread and never allocates.
struct WetStage {
    ToneFilter tone;
    double width = 1.0;  // current
    double width_target = 1.0;
    double width_coefficient = 1.0;
    bool active = false;  // a frame has been processed since build or reset

    // Both tone sections off, width 1, 12 ms smoothing at the rate.
    static WetStage create(double sample_rate);

    // 0, negative or non-finite frequencies switch a section off.
    void set_cutoffs(double low_cut_hz, double high_cut_hz) { tone.set_cutoffs(low_cut_hz, high_cut_hz, active); }

    // A finite width clamped to [0, 2] becomes the target; a non-finite one changes nothing.
    void set_width(double w);

    // Back to the built state with the current settings: tone states cleared, smoothed values at
    // their targets, not active.
    void reset();

    // Low cut, high cut, then the width, kept in 64 bits.
    std::array<double, 2> process_wide(std::array<double, 2> frame) {
        active = true;
        ToneFilter::process_section(tone.low_cut, frame, true);
        ToneFilter::process_section(tone.high_cut, frame, false);
        // A settled width would step onto itself.
        if (width != width_target) width = smooth_toward(width, width_target, width_coefficient);
        const double w = width;
        if (w == 1.0) return frame;
        if (w == 0.0) {
            const double mid = (frame[0] + frame[1]) * 0.5;
            return {mid, mid};
        }
        // Mid stays, the side is scaled by w.
        const double g = (w - 1.0) * (frame[0] - frame[1]) * 0.5;
        return {frame[0] + g, frame[1] - g};
    }

    std::pair<float, float> process(float left, float right) {
        const auto y = process_wide({left, right});
        return {static_cast<float>(y[0]), static_cast<float>(y[1])};
    }

    // Every tone state exactly 0.
    bool is_silent() const {
        return tone.low_cut.state_left == 0.0 && tone.low_cut.state_right == 0.0 && tone.high_cut.state_left == 0.0 &&
               tone.high_cut.state_right == 0.0;
    }
};

}  // namespace velmora::fx
