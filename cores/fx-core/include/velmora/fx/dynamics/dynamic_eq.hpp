#pragma once

#include <array>
#include <span>
#include <utility>

#include "velmora/fx/filter/tpt_svf.hpp"

namespace velmora::fx {

struct DynamicEqChannel {
    TptSvf64 detector;
    TptSvf64 bell;
    double mean_square = 0.0;
    float envelope = 0.0f;  // dB of gain change, ≥ 0
};

// One bell per channel whose gain is the static gain plus a dynamic part of up to the dynamic
// range, driven by the level of a band-pass detector at the bell's frequency and Q. Built on
// the control side; process, update_parameters and reset run on the render thread and never
// allocate.
struct DynamicEq {
    static constexpr std::size_t value_count = 13;
    using Values = std::array<double, value_count>;

    DynamicEqChannel left, right;
    Values values{};  // as last received; NaN at build
    double rms_coefficient = 0.0;
    float sample_rate = 48000.0f;
    float attack_coefficient = 0.0f, release_coefficient = 0.0f;
    float slope = 0.0f;  // 1 − 1/ratio

    // Exactly 13 values, else the program stops with "dynamic EQ descriptor shape".
    static DynamicEq create(float sample_rate, std::span<const double> values);

    void update_parameters(std::span<const double> values);
    std::pair<float, float> process(float left, float right);
    void reset();
    // All eight integrator states exactly 0.
    bool is_idle() const {
        for (const DynamicEqChannel* c : {&left, &right})
            if (c->detector.ic1 != 0.0 || c->detector.ic2 != 0.0 || c->bell.ic1 != 0.0 || c->bell.ic2 != 0.0)
                return false;
        return true;
    }

    // The bell stage of one channel: x through its bell at the static plus the dynamic gain.
    float channel_output(DynamicEqChannel& c, double x, double band, float common) const;
};

}  // namespace velmora::fx
