#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <utility>
#include <vector>

namespace velmora::fx {

// What the phaser takes of the graph's layout: 2..12 stages at 8000..384000 Hz.
struct PhaserLayout {
    std::uint32_t stages = 4;
    float sample_rate = 48000.0f;
};

// A chain of second-order all-passes (Q = 1) swept between 200 and 2000 Hz by a sine LFO, mixed
// with the dry input; all f32. States below the smallest normal float are stored as 0, so a
// silent tail reaches exact zeros (the idle test) instead of running on subnormals. process
// runs on the render thread and never allocates.
struct PhaserChannel {
    std::vector<float> x1, x2, y1, y2;  // per stage: the last two inputs and outputs
    std::uint64_t stages = 0;
    float phase = 0.0f;  // radians
    float rate_hz = 0.3f;
    float depth = 0.8f;
    float feedback = 0.5f;  // share of the dry input added to the wet path (× 0.3)
    float dry_wet = 0.6f;
    float sample_rate = 48000.0f;

    // A stage count outside 2..12 stops the program.
    static PhaserChannel create(const PhaserLayout& layout);

    // Rate as given; depth and dry/wet clamped to [0, 1], feedback to [−0.95, 0.95].
    void set_parameters(const std::array<float, 4>& values);

    float process(float x);

    void reset();

    // Every stage state exactly 0 (a NaN is not).
    bool is_silent() const;
};

// The graph's phaser node: two channels with the same settings and phase.
struct Phaser {
    PhaserChannel left;
    PhaserChannel right;
    std::array<float, 4> values{};  // as last received, unclamped
    std::uint32_t stages = 0;

    // `values`: rate, depth, feedback, dry/wet (fewer stops the program).
    static Phaser create(const PhaserLayout& layout, std::span<const double> values);

    // Does nothing when all four values, as f32, equal the kept ones.
    void update(std::span<const double> values);

    // One frame: the same bits as the left and right channels' own process, sharing the sweep
    // while the channels are in step.
    std::pair<float, float> process_frame(float left_sample, float right_sample);

    void reset() {
        left.reset();
        right.reset();
    }

    bool is_idle() const { return left.is_silent() && right.is_silent(); }
};

}  // namespace velmora::fx
