#pragma once

#include <array>
#include <span>
#include <utility>

#include "velmora/fx/filter/tone_filter.hpp"
#include "velmora/fx/filter/tpt_svf.hpp"

namespace velmora::fx {

// An auto-wah: a filtered sidechain drives a peak/RMS envelope per channel, whose normalised and
// shaped value sweeps a resonant state-variable filter (low-pass through band-pass to
// high-pass) between a base cutoff and some octaves above it, upward or downward. The wet
// difference is high-passed at the low-end protection frequency so the bass stays dry. Built on
// the control side; process, update_parameters and reset run on the render thread and never
// allocate.
struct EnvelopeFilter {
    static constexpr std::size_t value_count = 18;
    using Values = std::array<double, value_count>;

    struct Detector {
        double peak = 0.0, mean_square = 0.0, envelope = 0.0;
    };
    struct Smoothed {
        double current = 0.0, target = 0.0, coefficient = 1.0;
    };

    Values values{};
    TptSvf64 protection_left, protection_right;
    TptSvf64 swept_left, swept_right;
    Detector left, right;
    double min_cutoff = 20.0, max_cutoff = 20.0;  // Hz
    ToneFilter sidechain;
    double peak_decay = 0.0, attack_coefficient = 1.0, release_coefficient = 1.0, rms_coefficient = 1.0;
    double wet_gain = 1.0, sensitivity_level = 1.0;  // linear
    Smoothed direction, listen;
    std::array<float, 2> cutoffs{};  // Hz, the last frame's, for display
    float sample_rate = 48000.0f;
    double log_span = 0.0;  // ln(max cutoff ÷ min cutoff)

    // Exactly 18 values, else the program stops with "envelope filter descriptor shape".
    static EnvelopeFilter create(float sample_rate, std::span<const double> values);

    void update_parameters(std::span<const double> values);
    std::pair<float, float> process(float left, float right);
    void reset();
    // The tail test with the node's current dry/wet, listen and low-end protection values.
    bool is_idle(double dry_wet, double listen_value, double protection) const;

    // The filter stage of one channel: input x, its sidechain sample, its cutoff.
    double channel_output(TptSvf64& swept, TptSvf64& protection, double x, double side, double cutoff,
                          double amount, double v) const;

private:
    void derive(const Values& v, bool all);
};

}  // namespace velmora::fx
