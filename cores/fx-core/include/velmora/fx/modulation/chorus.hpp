#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <utility>

#include "velmora/dsp/kernel_tier.hpp"
#include "velmora/fx/history/history_buffer.hpp"

namespace velmora::fx {

// What the chorus takes of the graph's layout: ceil(0.06 · fs) + 8 samples at 8000..384000 Hz.
struct ChorusLayout {
    std::uint64_t history_length = 0;
    float sample_rate = 48000.0f;
};

// One channel's settings; sanitised copies only (voices 1..4, the rest clamped to their rows).
struct ChorusSettings {
    std::uint64_t voices = 3;
    float rate_hz = 0.8f;
    float depth = 0.5f;
    float phase_spread = 0.7f;  // fraction of a cycle spread over the voices
    float dry_wet = 0.35f;
    float base_delay_ms = 14.0f;
    float max_excursion_ms = 6.0f;

    // Non-finite values take their defaults, then every value its range.
    ChorusSettings sanitised() const;

    // The node's seven values in row order; the voice count truncated with saturation.
    static ChorusSettings from_values(std::span<const double> values);
};

// Up to four Catmull-Rom taps of one history, each at base · (1, 1.27, 1.54, 1.81) and swung by
// one sine LFO with a phase offset per voice; all f32. process runs on the render thread and
// never allocates.
struct ChorusChannel {
    HistoryBuffer history;
    std::uint64_t write_index = 0;
    ChorusSettings settings;
    float phase = 0.0f;  // radians in [0, 2π)
    float sample_rate = 48000.0f;
    float depth = 0.0f;  // current
    float depth_target = 0.0f;
    float depth_coefficient = 1.0f;  // 25 ms
    float dry_wet = 0.0f;            // current
    float dry_wet_target = 0.0f;
    float dry_wet_coefficient = 1.0f;  // 15 ms

    // A history shorter than 6 samples stops the program.
    static ChorusChannel create(const ChorusLayout& layout, const ChorusSettings& settings);

    // New settings; depth and dry/wet glide to theirs, the rest apply at the next sample.
    void set_parameters(const ChorusSettings& settings);

    // In place, one channel.
    void process(std::span<float> samples);

    void reset();
};

// The LFO sweep of the next frames of two channels in step, made ahead on the vector tiers from
// the left channel's state: each frame's delay (whole and fraction) per voice, and the LFO phase
// and depth before each frame. It holds while that state and what the sweep reads stay as they
// were made from.
struct ChorusSweepAhead {
    static constexpr std::size_t frames = 16;
    std::array<std::int32_t, frames * 4> whole{};
    std::array<float, frames * 4> fraction{};
    std::array<float, frames + 1> phase{};  // [k] before frame k, [frames] after the last
    std::array<float, frames + 1> depth{};
    ChorusSettings settings;
    float depth_target = 0.0f;
    float depth_coefficient = 0.0f;
    float sample_rate = 0.0f;
    std::uint64_t length = 0;
    std::size_t next = frames;  // the next frame to take; `frames` when none is left
};

// The graph's chorus node: two channels with the same settings and phase.
struct Chorus {
    ChorusChannel left;
    ChorusChannel right;
    std::array<float, 7> values{};  // as last received, for change detection
    // The vector tier the frame step runs on, chosen at build; every tier gives the same bits.
    dsp::KernelTier tier = dsp::KernelTier::Portable;
    ChorusSweepAhead ahead;

    // `values`: the node's seven values in row order (fewer stops the program).
    static Chorus create(const ChorusLayout& layout, std::span<const double> values);

    // Does nothing when all seven values, as f32, equal the kept ones.
    void update(std::span<const double> values);

    // One frame: the same bits as the left and right channels' own process, sharing the LFO
    // while the channels are in step (then the voices' sines and taps of both channels run as
    // lanes on the vector tiers).
    std::pair<float, float> process_frame(float left_sample, float right_sample);

    void reset() {
        left.reset();
        right.reset();
    }

    bool is_idle() const { return left.history.nonzero == 0 && right.history.nonzero == 0; }
};

}  // namespace velmora::fx
