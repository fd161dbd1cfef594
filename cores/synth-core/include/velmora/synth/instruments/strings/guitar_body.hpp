#pragma once

#include "velmora/synth/filter/tpt_svf32.hpp"

namespace velmora::synth {

// The body of a guitar: three band-pass resonances (110, 205 and 435 Hz over the body size, Q
// 6.5, 8.5 and 7) mixed beside the direct sound, then a 48 Hz high-pass and a low-pass at
// min(0.32 × rate, 8500) Hz. Never allocates.
class GuitarBody {
public:
    // Cold: the five filters for the rate, the resonances for `size`; states zero.
    void prepare(float sample_rate, float size) noexcept;
    // The resonances follow the body size; the states go on.
    void set_size(float size) noexcept;
    // One sample through the body with resonance amount `amount`.
    float process(float x, float amount) noexcept;
    // The filter states to zero.
    void clear() noexcept;

    const TptSvf32& filter(int index) const noexcept { return filters_[index]; }

private:
    TptSvf32 filters_[5];
};

}  // namespace velmora::synth
