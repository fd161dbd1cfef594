#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <utility>

#include "velmora/fx/filter/tone_filter.hpp"
#include "velmora/fx/gate/lookahead.hpp"

namespace velmora::fx {

// One gate of the expander: hysteresis state, hold and the smoothed attenuation in dB.
struct GateChannel {
    std::uint64_t hold_countdown = 0;
    double target_db = 0.0;
    double smoothed_db = 0.0;
    bool open = false;
};

// A downward expander and gate with hysteresis, hold, optional lookahead, a filtered sidechain
// with a peak/RMS detector, stereo linking, dry/wet and sidechain listen. Built on the control
// side (the lookahead ring is allocated there); process, update_parameters and reset run on the
// render thread and never allocate.
struct Expander {
    static constexpr std::size_t value_count = 16;
    using Values = std::array<double, value_count>;

    GateChannel left, right, linked;
    LookaheadRing lookahead;
    double sample_rate = 48000.0;
    ToneFilter sidechain;
    double peak_left = 0.0, mean_square_left = 0.0, peak_right = 0.0, mean_square_right = 0.0;
    double threshold_db = 0.0, hysteresis_db = 0.0, ratio = 1.0, knee_db = 0.0, max_attenuation_db = 0.0;
    double attack_coefficient = 1.0, release_coefficient = 1.0;
    std::uint64_t hold_length = 0;  // hold samples plus the lookahead frames
    double peak_decay = 0.0, rms_coefficient = 1.0;
    double listen = 0.0, listen_target = 0.0, listen_coefficient = 1.0;
    Values values{};
    // Linear levels at and above which 20·log10 of the level is surely at least the threshold
    // plus half the knee: such a level needs no logarithm to know the gate's state and target.
    double open_floor = 0.0;

    // The lookahead frames of a class: 0, 96, 240 or 480 (a class above 3 counts as 3).
    static std::uint64_t lookahead_frames(std::uint8_t lookahead_class);

    // Exactly 16 values, else the program stops with "expander descriptor shape".
    static Expander create(float sample_rate, std::uint8_t lookahead_class, std::span<const double> values);

    void update_parameters(std::span<const double> values);
    std::pair<float, float> process(float left, float right);
    void reset();
    bool is_idle() const {
        return lookahead.nonzero == 0 && sidechain.low_cut.state_left == 0.0 && sidechain.low_cut.state_right == 0.0 &&
               sidechain.high_cut.state_left == 0.0 && sidechain.high_cut.state_right == 0.0;
    }

private:
    void gate_step(GateChannel& g, double level_db) const;
    void derive_floor();
};

}  // namespace velmora::fx
