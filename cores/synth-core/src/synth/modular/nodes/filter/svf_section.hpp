#pragma once

#include "velmora/synth/filter/tpt_svf32.hpp"

namespace velmora::synth::modular {

// One trapezoidal state-variable step on a single-precision core.
struct SvfStep {
    float band;
    float low;
};

inline SvfStep svf_step(TptSvf32& f, float x) noexcept {
    const float e = x - f.state2;
    const float band = f.a1 * f.state1 + f.a2 * e;
    const float low = f.state2 + f.a2 * f.state1 + f.a3 * e;
    f.state1 = 2.0f * band - f.state1;
    f.state2 = 2.0f * low - f.state2;
    return {band, low};
}

}  // namespace velmora::synth::modular
