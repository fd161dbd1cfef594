#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <utility>

#include "velmora/fx/loudness/true_peak.hpp"

namespace velmora::fx {

// The limiter's settings in processing order (not the parameter order).
struct LimiterSettings {
    float input_trim_db = 0.0f;
    float ceiling_dbtp = -1.0f;
    float release_ms = 75.0f;
    float hold_ms = 0.0f;
    float program_release = 0.35f;
    float transient_link = 1.0f;
    float release_link = 1.0f;
    float gain_contour = 0.65f;

    // A non-finite value takes its default, any other is clamped to its range.
    LimiterSettings sanitize() const;
    // From the graph's eight values in parameter order.
    static LimiterSettings from_values(std::span<const double> values);
};

// A lookahead true-peak limiter working in blocks of 128 samples. Each sample lowers the
// required gain of the blocks its interpolated peak depends on; each block end turns the
// previous block's required gain into its final gain (hold, program release, links). The
// signal leaves 384 samples late, crossfaded from one block's final gain to the next.
// Built on the control side; process, update_parameters and reset run on the render thread and
// never allocate.
struct Limiter {
    static constexpr std::size_t value_count = 8;
    static constexpr std::uint64_t block = 128;
    static constexpr std::uint64_t delay_frames = 3 * block;
    // cos(π/16) as f32: about 0.17 dB below the ceiling for what the estimate misses.
    static constexpr float ceiling_margin = 0.98078525f;

    struct Slot {
        float required_left = 1.0f, required_right = 1.0f, final_left = 1.0f, final_right = 1.0f;
    };

    TruePeakDetector detector;
    LimiterSettings settings;
    std::array<std::array<float, 4>, delay_frames> delay{};  // (x, y, x·w, y·w)
    std::array<Slot, 8> slots{};                              // slot k: blocks k mod 8
    std::uint64_t sample_counter = 0;
    std::uint64_t delay_nonzero = 0;
    float previous_left = 1.0f, previous_right = 1.0f;
    std::uint32_t hold_left = 0, hold_right = 0;
    float program_left = 0.0f, program_right = 0.0f;
    float sample_rate = 48000.0f;
    float block_ms = 0.0f;
    float envelope_coefficient = 0.0f;  // 120 ms counted in blocks
    float input_gain = 1.0f, input_gain_target = 1.0f;
    float input_gain_coefficient = 0.0f;  // 6 ms per sample
    float ceiling_gain = 0.0f;            // linear, with the margin

    static Limiter create(float sample_rate, const LimiterSettings& settings);
    // Exactly 8 values, else the program stops with "limiter descriptor shape".
    static Limiter create(float sample_rate, std::span<const double> values);

    std::pair<float, float> process(float left, float right);
    void update_parameters(std::span<const double> values);
    void reset();
    bool is_idle() const { return delay_nonzero == 0; }

private:
    void finish_block(std::uint64_t number);
};

}  // namespace velmora::fx
