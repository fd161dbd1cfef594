#pragma once

#include <cstdint>
#include <memory>
#include <span>

#include "velmora/synth/modular/nodes/tuning.hpp"
#include "velmora/synth/sample/grain_cloud.hpp"
#include "velmora/synth/sample/sample_playback.hpp"

namespace velmora::synth::modular {

// The SamplePlayer node: settings, playback rate from the tuning law over the sample's root
// frequency, one call into the sample player per frame. Fifteen controls, ten inputs, four
// outputs: left, right, play position 0..1, finished. Render thread; never allocates.
struct SamplePlayerAdapter {
    static constexpr std::size_t controls = 15, inputs = 10, outputs = 4;

    float root_hz = 440.0f;
    TuningCache cache;
    SamplePlayback player;
    std::uint64_t frame_count = 1;
    bool pending_note_start = false;

    // Cold: shares the prepared sample.
    static SamplePlayerAdapter make(std::shared_ptr<const PreparedSample> sample, double sample_rate, float root_hz);
    static SamplePlayerSettings settings_from(std::span<const float> c, std::span<const float> in) noexcept;

    void render(std::span<const float> in, std::span<const float> c, std::span<float> out) noexcept;
    // A note start reaches the node only while its gate port (input 5) has no routed terms; the
    // next render then counts as a rising gate.
    void note_start() noexcept { pending_note_start = true; }
    void reset() noexcept;
};

// What the program's storage builds for a granular node: a window of `length` samples with its
// shape and two shape values, or none (shape `no_window`).
struct GrainWindowPlan {
    static constexpr std::uint8_t no_window = 4;
    std::uint64_t length = 0;
    std::uint8_t shape = no_window;  // 0 Hann, 2 Gaussian, 3 Tukey
    float width = 0.5f;
    float peak = 0.5f;
    friend bool operator==(const GrainWindowPlan&, const GrainWindowPlan&) = default;
};

// The Granular node: grain settings from 27 controls and 12 inputs, one call into the grain
// cloud per frame. Five outputs: left, right, launches since the last restart, launched in
// this frame, scan position. Render thread; never allocates.
struct GranularAdapter {
    static constexpr std::size_t controls = 27, inputs = 12, outputs = 5;

    GrainCloud cloud;
    double root_hz = 440.0;
    TuningCache cache;

    static GranularSettings settings_from(std::span<const float> c, std::span<const float> in) noexcept;
    // Cold: the window cache for `grains` grains (1..64) from the controls alone.
    static GrainWindowPlan prepare(std::uint64_t grains, std::span<const float> c, double sample_rate) noexcept;
    // The window memo a cloud of `grains` grains keeps: no memo below four grains, which always
    // compute their windows directly.
    static GrainMemoPlan memo_plan(std::uint64_t grains) noexcept;
    // Cold: `grains` grain slots over the shared sample, with the prepared window when the
    // program's resources hold one. `salt` keeps voices' random sequences apart.
    static GranularAdapter make(const std::shared_ptr<const PreparedSample>& sample, float root_hz,
                                double sample_rate, std::uint64_t grains,
                                std::shared_ptr<const PreparedGrainWindow> window, std::uint32_t salt);

    void render(std::span<const float> in, std::span<const float> c, std::span<float> out) noexcept;
    // A note start reaches the node only while its gate port (input 7) has no routed terms.
    void note_start() noexcept { cloud.request_restart(); }
    void reset() noexcept { cloud.reset(); }
    static void copy_checkpoint(GranularAdapter& checkpoint, const GranularAdapter& live) noexcept;
};

}  // namespace velmora::synth::modular
