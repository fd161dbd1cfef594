#pragma once

#include <array>
#include <span>
#include <utility>

namespace velmora::fx {

// The transient shaper node: a fast and a slow envelope of each (optionally low-cut) channel;
// their normalised difference moves the gain toward the attack gain while the fast envelope
// leads and toward the sustain gain while it trails. It has no tail of its own, so it is always
// idle. Built on the control side; process, update_parameters and reset run on the render thread
// and never allocate.
struct TransientShaper {
    static constexpr std::size_t value_count = 8;
    using Values = std::array<double, value_count>;

    Values values{};
    std::array<float, 2> low_cut_state{};
    std::array<float, 2> fast{};
    std::array<float, 2> slow{};
    float sample_rate = 48000.0f;
    float fast_coefficient = 1.0f;
    float slow_coefficient = 1.0f;
    float low_cut = 0.0f;  // 0 = off
    float output_gain = 1.0f;

    // Exactly 8 values, else the program stops with "transient shaper descriptor shape".
    static TransientShaper create(float sample_rate, std::span<const double> values);

    void update_parameters(std::span<const double> values);
    std::pair<float, float> process(float l, float r);
    void reset();
    bool is_idle() const { return true; }

private:
    void apply(std::span<const double> values, bool all);
};

}  // namespace velmora::fx
