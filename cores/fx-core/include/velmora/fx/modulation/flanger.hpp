#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <utility>

#include "velmora/fx/history/history_buffer.hpp"

namespace velmora::fx {

// The flanger's share of the graph's layout: ceil(0.020 · fs) + 3 samples per channel (12 ms of
// base delay plus 8 ms of swing, and the cubic read's margin).
struct FlangerLayout {
    std::uint64_t history_length = 963;
    double sample_rate = 48000.0;

    static FlangerLayout at(double sample_rate);
};

// Centre delay B and swing S in samples; S keeps the shortest delay B − S at 2 samples or more.
std::pair<double, double> flanger_delays(double base_ms, double depth_ms, double sample_rate);

// A stereo flanger: one modulated cubic tap per channel, the right LFO offset in phase, a
// low-passed feedback written back with the input, an optional wet inversion and a dry/wet mix.
// Built on the control side; process, set_parameters and reset run on the render thread and
// never allocate.
struct Flanger {
    enum Value : std::size_t { Rate, BaseMs, DepthMs, Feedback, LowpassHz, RightPhase, Invert, DryWet, Count };

    std::array<DelayLine, 2> lines;
    double sample_rate = 48000.0;
    std::array<float, 2> lowpass{};
    double phase = 0.0;  // cycles, [0, 1)
    double right_sin = 0.0;
    double right_cos = 1.0;
    std::array<double, Count> values{};
    float lowpass_coefficient = 1.0f;

    // Eight values; a different count stops with "flanger descriptor shape".
    static Flanger create(const FlangerLayout& layout, std::span<const double> values);

    // The graph's current (smoothed) values; the low-pass and the phase offset are designed again
    // only when their value changed.
    void set_parameters(std::span<const double> values);

    std::pair<float, float> process(float left, float right);

    void reset();

    bool is_idle() const {
        return lines[0].history.nonzero == 0 && lines[1].history.nonzero == 0 && lowpass[0] == 0.0f &&
               lowpass[1] == 0.0f;
    }

private:
    float process_channel(std::size_t c, float x, double modulation, double centre, double swing);
};

}  // namespace velmora::fx
