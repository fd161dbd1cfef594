#pragma once

#include <cstddef>
#include <cstdint>

#include "velmora/fx/history/history_buffer.hpp"
#include "velmora/fx/history/wet_stage.hpp"

namespace velmora::fx {

// What the echo takes of the graph's layout: the length of each history (its capacity plus a
// margin, at least 16 samples) and the graph's rate.
struct EchoLayout {
    std::uint64_t history_length = 16;
    float sample_rate = 48000.0f;
};

// The echo's first six values.
struct EchoSettings {
    double delay_ms = 350.0;
    double feedback = 0.35;
    double dry_wet = 0.25;
    double feedback_lowpass_hz = 4500.0;
    double delay_time_constant_ms = 80.0;
    bool ping_pong = false;
};

// A stereo feedback delay: one gliding delay for both channels (at most half a sample per frame,
// which bounds the pitch bend), an optional left/right offset, a one-pole low-pass in the
// feedback, optional ping-pong feedback and a wet stage before the dry/wet mix. Signal
// arithmetic is f64, histories f32. Setters are control side; process runs on the render thread
// and never allocates.
struct Echo {
    std::uint64_t position = 0;  // write slot of both histories
    double sample_rate = 48000.0;
    double delay = 1.0;  // samples, current
    double delay_target = 1.0;
    double delay_coefficient = 1.0;
    double feedback = 0.35;
    double feedback_target = 0.35;
    double feedback_coefficient = 1.0;
    double dry_wet = 0.25;
    double dry_wet_target = 0.25;
    double dry_wet_coefficient = 1.0;
    double lowpass_coefficient = 1.0;
    double lowpass_left = 0.0;
    double lowpass_right = 0.0;
    HistoryBuffer left;
    HistoryBuffer right;
    double samples_per_ms = 48.0;
    double offset_coefficient = 1.0;
    double offset = 0.0;  // samples, current; positive delays the right channel
    double offset_target = 0.0;
    bool offset_started = false;
    WetStage wet;
    bool ping_pong = false;
    bool started = false;

    static Echo create(const EchoLayout& layout, const EchoSettings& settings);

    // Delay, feedback, dry/wet, low-pass, glide time and ping-pong; non-finite values take their
    // defaults. Before the first frame the delay jumps to its target.
    void set_parameters(const EchoSettings& settings);

    // A finite offset, clamped to ±100 ms, becomes the target; before the first frame it applies
    // at once. A non-finite one changes nothing.
    void set_offset_ms(double ms);

    // In place, `count` frames.
    void process(float* left_samples, float* right_samples, std::size_t count);

    void reset();

    // Both histories silent, both low-pass states and the wet stage's tone states exactly 0.
    bool is_idle() const {
        return left.nonzero == 0 && right.nonzero == 0 && lowpass_left == 0.0 && lowpass_right == 0.0 &&
               wet.is_silent();
    }

    double max_delay() const { return static_cast<double>(left.length()) - 2.0; }
};

}  // namespace velmora::fx
