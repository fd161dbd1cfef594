#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <vector>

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

// What a grain's window is, as the window cache hands it out at the grain's birth.
struct GrainWindowReader {
    std::uint64_t kind = 0;  // 0 Hann, 1 triangle, 2 Gaussian, 3 Tukey
    double width = 0.5;      // Gaussian width or Tukey taper
    double peak = 0.5;       // peak position, fraction of the grain
    double gauss_edge = 0.0;  // exp(−0.5/width²)
    double length = 2.0;     // samples
    double spacing = 0.0;    // launch spacing, samples
    std::uint64_t id = 0;
};

// One slot of the cloud's grain array (nineteen 64-bit words).
struct Grain {
    std::uint64_t boundary = 0;  // 0 clamp, 1 wrap, 2 reflect
    double region_first = 0.0;
    double bound = 0.0;           // clamp: last frame; wrap: region length; reflect: length − 1
    double reflect_period = 0.0;  // reflect: 2·(length − 1)
    double start_position = 0.0;  // frames
    double start_offset = 0.0;    // from the region's first frame
    GrainWindowReader window;
    double age = 0.0;
    double ratio = 1.0;  // signed playback-rate multiplier
    double gain = 1.0;
    double pan_left = 1.0;
    double pan_right = 1.0;
    std::uint8_t active = 0;
};

struct GrainStoragePlan {
    std::uint64_t capacity = 16;
};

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

    // A plain mixer: cubic reads, Hann-shaped windows of every kind, clamp/wrap/reflect.
    static StereoSum mix_grains_simple(GrainCloud& cloud, double increment) noexcept;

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

private:
    GrainCloud() = default;
    double draw() noexcept;
    void reseed() noexcept;

    std::vector<Grain> grains_;
    std::shared_ptr<const PreparedSample> sample_;
    Mixer mixer_ = &GrainCloud::mix_grains_simple;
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
    std::uint32_t salt_ = 0;
    std::uint32_t seed_ = 0;
    std::uint32_t state_ = 1;
    bool cursor_initialised_ = false;
    bool restart_pending_ = false;
    bool previous_gate_ = false;
    bool previous_trigger_ = false;
};

}  // namespace velmora::synth
