#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <utility>

#include "velmora/fx/distortion/shaping_curves.hpp"
#include "velmora/fx/oversample/oversampler.hpp"

namespace velmora::fx {

struct SaturationChannel {
    Oversampler oversampler;
    std::array<float, Oversampler::delay> dry{};  // the input 42 frames ago
    float low_cut_state = 0.0f;
    float high_cut_state = 0.0f;
};

// The saturation node: a bias plus a blend of the algebraic curve s/√(s² + 1) and a cubic soft
// clipper run at four times the rate, the bias's own output taken off so silence stays silent;
// then a one-pole low and high cut on the wet signal, an output gain that can take back part of a
// positive drive, and a mix with the dry signal delayed by the oversampler's 42 frames. Built
// on the control side; process, update_parameters and reset run on the render thread and never
// allocate.
struct Saturation {
    static constexpr std::size_t value_count = 8;
    using Values = std::array<double, value_count>;

    std::array<SaturationChannel, 2> channels;
    std::uint64_t dry_index = 0;  // 0..41, shared
    Values values{};
    float sample_rate = 48000.0f;
    float drive_gain = 1.0f;
    float output_gain = 1.0f;
    float bias_offset = 0.0f;
    float low_cut = 0.0f;  // 0 = off
    float high_cut = 0.0f;

    // Exactly 8 values, else the program stops with "saturation descriptor shape".
    static Saturation create(float sample_rate, std::span<const double> values);

    void update_parameters(std::span<const double> values);
    std::pair<float, float> process(float l, float r);
    void reset();
    bool is_idle() const;

    // w·cubic(s) + (1 − w)·algebraic(s), in the order that makes the bias offset exact.
    static float curve(float s, float w) {
        const float a = curves::algebraic(s);
        return (curves::cubic(s) - a) * w + a;
    }

private:
    // The wet sample's low and high cut, output gain and dry/wet mix.
    float finish_channel(SaturationChannel& c, float dry, float wet, float mix);
};

}  // namespace velmora::fx
