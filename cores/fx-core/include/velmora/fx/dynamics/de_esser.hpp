#pragma once

#include <array>
#include <span>
#include <utility>

#include "velmora/fx/dynamics/compressor.hpp"
#include "velmora/fx/filter/tpt_svf.hpp"

namespace velmora::fx {

// Band-passes each channel around the sibilance frequency; the band's energy drives one
// compressor gain stage per channel, whose reduction (never below the floor) is applied to the
// whole signal, to the band alone or to a blend. Built on the control side; process,
// update_parameters and reset run on the render thread and never allocate.
struct DeEsser {
    static constexpr std::size_t value_count = 13;
    using Values = std::array<double, value_count>;

    TptSvf64 band_left, band_right;
    Compressor stage_left, stage_right;
    float energy_left = 0.0f, energy_right = 0.0f;  // mean squares of the bands
    Values values{};                                // as last received; NaN at build
    float sample_rate = 48000.0f;
    float energy_coefficient = 1.0f;
    float floor_gain = 1.0f;  // linear, from the maximum reduction

    // Exactly 13 values, else the program stops with "de-esser descriptor shape".
    static DeEsser create(float sample_rate, std::span<const double> values);

    void update_parameters(std::span<const double> values);
    std::pair<float, float> process(float left, float right);
    void reset();
    // All four band-filter states exactly 0.
    bool is_idle() const {
        return band_left.ic1 == 0.0 && band_left.ic2 == 0.0 && band_right.ic1 == 0.0 && band_right.ic2 == 0.0;
    }

    // The sibilance step of one channel: input x, its band b, its own and the common energy.
    float channel_step(Compressor& stage, float x, float band, float energy, float common) const;
};

}  // namespace velmora::fx
