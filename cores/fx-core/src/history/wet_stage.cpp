/*
 * Creates the wet signal's tone and width state, and on reset snaps smoothed values to their
 * targets.
 */
#include "velmora/fx/history/wet_stage.hpp"

#include <algorithm>
#include <cmath>

namespace velmora::fx {

WetStage WetStage::create(double sample_rate) {
    WetStage s;
    s.tone = ToneFilter::create(sample_rate);
    s.width_coefficient = s.tone.low_cut.mix_smoothing;  // the same 12 ms
    return s;
}

void WetStage::set_width(double w) {
    // A non-finite width is ignored and the previous target stays.
    if (!std::isfinite(w)) return;
    width_target = std::clamp(w, 0.0, 2.0);
    // While inactive, the width jumps, so no glide from an old value remains.
    if (!active) width = width_target;
}

void WetStage::reset() {
    for (ToneSection* s : {&tone.low_cut, &tone.high_cut}) {
        s->state_left = 0.0;
        s->state_right = 0.0;
        if (std::isfinite(s->coefficient_target)) s->coefficient = s->coefficient_target;
        if (std::isfinite(s->mix_target)) s->mix = s->mix_target;
    }
    if (std::isfinite(width_target)) width = width_target;
    active = false;
}

}  // namespace velmora::fx
