#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <vector>

#include "velmora/synth/sample/grain_window.hpp"
#include "velmora/synth/sample/prepared_sample.hpp"

namespace velmora::synth {

// The Granular node's settings, in the node's order. Non-finite values take the default, then
// every value is clamped to its range; seed and bytes are kept as given.
struct GranularSettings {
    std::array<float, 16> values{0.0f, 1.0f, 0.5f, 0.0f, 40.0f, 0.0f, 100.0f, 0.0f,
                                 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.5f, 0.5f};
    std::uint32_t seed = 0;
    std::array<std::uint8_t, 4> bytes{0, 0, 1, 0};  // window kind, boundary mode, restart on note, freeze

    enum Value : std::size_t {
        RegionStart, RegionEnd, ScanPosition, ScanRate, Density, LaunchSpread, Duration, DurationSpread,
        PositionSpread, PitchSpread, ReverseProbability, Balance, PanSpread, GainSpread, WindowWidth, WindowPeak
    };
    float operator[](Value v) const noexcept { return values[v]; }
    std::uint8_t window_kind() const noexcept { return bytes[0]; }
    std::uint8_t boundary_mode() const noexcept { return bytes[1]; }
    bool restart_on_note() const noexcept { return bytes[2] != 0; }
    bool freeze() const noexcept { return bytes[3] != 0; }

    static GranularSettings sanitize(const GranularSettings& raw) noexcept;
    friend bool operator==(const GranularSettings&, const GranularSettings&) = default;
};

// One slot of the cloud's grain array.
struct Grain {
    std::uint64_t boundary = 0;  // 0 clamp, 1 wrap, 2 reflect
    double region_first = 0.0;
    double bound = 0.0;           // clamp: last frame; wrap: region length; reflect: length − 1
    double reflect_period = 0.0;  // reflect: 2·(length − 1)
    double position = 0.0;        // current read position, source frames
    double phase = 0.0;           // offset from the region's first frame (the reflect path)
    GrainWindowReader window;
    std::uint64_t age = 0;  // frames played
    double ratio = 1.0;     // signed playback-rate multiplier
    double gain = 1.0;
    double pan_left = 1.0;
    double pan_right = 1.0;
    std::uint8_t active = 0;
};

struct GrainStoragePlan {
    std::uint64_t capacity = 16;
    GrainMemoPlan memo;
    std::shared_ptr<const PreparedGrainWindow> prepared_window;
};

// Moves a grain's read position by `speed` source frames by its boundary mode.
void advance_grain(Grain& grain, double speed) noexcept;

struct StereoSum {
    double left = 0.0;
    double right = 0.0;
};

struct GrainFrame {
    std::uint64_t launches = 0;  // since the last restart
    double cursor = 0.0;         // 0..1
    float left = 0.0f;
    float right = 0.0f;
    bool dropped = false;
};

// Launches windowed grains from a region of a shared sample at a jittered density. Built cold
// (the only allocation); `render` runs once per output sample and never allocates.
class GrainCloud {
public:
    // Mixes every active grain for one output sample with the given source increment (frames
    // per sample), ages them and retires the finished ones.
    using Mixer = StereoSum (*)(GrainCloud& cloud, double increment);

    static GrainCloud create(std::shared_ptr<const PreparedSample> sample, double sample_rate,
                             const GrainStoragePlan& plan, std::uint32_t salt);

    GrainFrame render(const GranularSettings& settings, double speed, bool gate, bool trigger) noexcept;
    // Starts one grain from the current settings; returns the next launch interval in mean
    // launch periods, also when the launch was dropped.
    double launch(bool& dropped) noexcept;

    void set_mixer(Mixer mixer) noexcept { mixer_ = mixer; }

    // A note start the gate port did not carry: the next render treats it as a rising gate.
    void request_restart() noexcept { restart_pending_ = true; }
    // A voice reset: every grain silent, launch and scan state cleared, accumulator 0, threshold
    // 1, the random sequence again from the seed.
    void reset() noexcept;
    // Copies every grain, both window tables, the launch, scan and random state. Clouds with
    // another grain count or table lengths stop the program. Never allocates.
    static void copy_checkpoint(GrainCloud& checkpoint, const GrainCloud& live) noexcept;

    // Every active grain for one frame: reads in batches of eight or four active slots, window
    // weight, gain and pan, then each grain advances, ages and retires at its window's end.
    // The plain form serves a memo without a prepared window.
    static StereoSum mix_grains(GrainCloud& cloud, double increment) noexcept;
    static StereoSum mix_grains_plain(GrainCloud& cloud, double increment) noexcept;

    std::vector<Grain>& grains() noexcept { return grains_; }
    const std::vector<Grain>& grains() const noexcept { return grains_; }
    const PreparedSample& sample() const noexcept { return *sample_; }
    const GranularSettings& settings() const noexcept { return settings_; }
    double sample_rate() const noexcept { return sample_rate_; }
    double frame_ratio() const noexcept { return frame_ratio_; }
    double threshold() const noexcept { return threshold_; }
    std::uint64_t launched_total() const noexcept { return launched_total_; }
    std::uint64_t dropped() const noexcept { return dropped_; }
    std::uint64_t launched_before_restart() const noexcept { return before_restart_; }
    std::uint32_t generator_state() const noexcept { return state_; }
    std::uint64_t active_grains() const noexcept { return active_; }
    std::uint64_t finished() const noexcept { return finished_; }
    GrainWindowMemo& memo() noexcept { return memo_; }
    const GrainWindowMemo& memo() const noexcept { return memo_; }
    // Test hook for the saturating finished count.
    void preset_finished(std::uint64_t n) noexcept { finished_ = n; }

private:
    GrainCloud() = default;
    double draw() noexcept;
    void reseed() noexcept;
    template <bool Prepared>
    static StereoSum mix(GrainCloud& cloud, double increment) noexcept;

    std::vector<Grain> grains_;
    std::shared_ptr<const PreparedSample> sample_;
    GrainWindowMemo memo_;
    Mixer mixer_ = &GrainCloud::mix_grains_plain;
    GranularSettings settings_;
    double sample_rate_ = 48000.0;
    double frame_ratio_ = 1.0;
    double accumulator_ = 0.0;
    double compensation_ = 0.0;
    double threshold_ = 1.0;
    double scan_offset_ = 0.0;
    double cursor_ = 0.0;
    std::uint64_t launches_ = 0;
    std::uint64_t launched_total_ = 0;
    std::uint64_t dropped_ = 0;
    std::uint64_t before_restart_ = 0;
    std::uint64_t active_ = 0;
    std::uint64_t finished_ = 0;
    std::uint32_t salt_ = 0;
    std::uint32_t seed_ = 0;
    std::uint32_t state_ = 1;
    bool cursor_initialised_ = false;
    bool restart_pending_ = false;
    bool previous_gate_ = false;
    bool previous_trigger_ = false;
};

}  // namespace velmora::synth
