#include "velmora/synth/sample/grain_cloud.hpp"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "synth/sample/remainder.hpp"

#include "velmora/synth/support/saturate.hpp"

namespace velmora::synth {

namespace {

struct Range {
    float lower, upper;
};

constexpr std::array<Range, 16> ranges{{{0, 1}, {0, 1}, {0, 1}, {-4, 4}, {0, 1000}, {0, 1}, {1, 2000}, {0, 1},
                                        {0, 1}, {0, 2400}, {0, 1}, {-1, 1}, {0, 1}, {0, 24}, {0.05f, 1}, {0.05f, 0.95f}}};

// Into 0..1 by the floating-point remainder, negative results lifted by 1.
double wrap_unit(double v) {
    if (v >= 0.0 && v <= 1.0) return v;
    double r = std::fmod(v, 1.0);
    if (r < 0.0) r += 1.0;
    return r;
}

// Compensated (Kahan) addition of `value` to `sum`.
void kahan_add(double& sum, double& compensation, double value) {
    const double y = value - compensation;
    const double t = sum + y;
    compensation = (t - sum) - y;
    sum = t;
}

// The window's position with its peak moved to `peak`: 0.5 at the peak.
double skewed(double t, double peak) { return t < peak ? 0.5 * t / peak : 0.5 + 0.5 * (t - peak) / (1.0 - peak); }

// A Hann window in 1024 steps plus its end, read linearly: the plain mixer's window without a
// cosine per grain and sample.
constexpr std::size_t hann_steps = 1024;

const std::array<double, hann_steps + 1>& hann_table() {
    static const std::array<double, hann_steps + 1> table = [] {
        std::array<double, hann_steps + 1> t{};
        for (std::size_t i = 0; i <= hann_steps; ++i) {
            t[i] = 0.5 - 0.5 * std::cos(2.0 * std::numbers::pi * static_cast<double>(i) / hann_steps);
        }
        return t;
    }();
    return table;
}

double hann(const std::array<double, hann_steps + 1>& table, double u) {
    const double x = std::clamp(u, 0.0, 1.0) * hann_steps;
    const auto i = std::min(static_cast<std::size_t>(x), hann_steps - 1);
    const double f = x - static_cast<double>(i);
    return table[i] + (table[i + 1] - table[i]) * f;
}

}  // namespace

GranularSettings GranularSettings::sanitize(const GranularSettings& raw) noexcept {
    const GranularSettings defaults;
    GranularSettings s = raw;
    for (std::size_t i = 0; i < s.values.size(); ++i) {
        const float v = std::isfinite(raw.values[i]) ? raw.values[i] : defaults.values[i];
        s.values[i] = std::clamp(v, ranges[i].lower, ranges[i].upper);
    }
    return s;
}

GrainCloud GrainCloud::create(std::shared_ptr<const PreparedSample> sample, double sample_rate,
                              const GrainStoragePlan& plan, std::uint32_t salt) {
    GrainCloud cloud;
    hann_table();  // built here, off the render thread
    cloud.grains_.assign(plan.capacity, Grain{});
    cloud.sample_rate_ = std::isfinite(sample_rate) ? std::clamp(sample_rate, 8000.0, 1536000.0) : 48000.0;
    cloud.frame_ratio_ = sample->frame_rate() / cloud.sample_rate_;
    cloud.sample_ = std::move(sample);
    cloud.salt_ = salt;
    cloud.state_ = salt == 0 ? 1 : salt;
    return cloud;
}

void GrainCloud::reseed() noexcept { state_ = (seed_ ^ salt_) + (seed_ == salt_ ? 1u : 0u); }

double GrainCloud::draw() noexcept {
    state_ ^= state_ << 13;
    state_ ^= state_ >> 17;
    state_ ^= state_ << 5;
    return static_cast<double>(state_) * 0x1p-32;
}

GrainFrame GrainCloud::render(const GranularSettings& raw, double speed, bool gate, bool trigger) noexcept {
    if (!(raw == settings_)) settings_ = GranularSettings::sanitize(raw);
    if (settings_.seed != seed_) {
        seed_ = settings_.seed;
        reseed();
    }
    const bool restart = restart_pending_ || (gate && !previous_gate_);
    const bool trigger_edge = trigger && !previous_trigger_;
    restart_pending_ = false;
    previous_gate_ = gate;
    previous_trigger_ = trigger;

    const GranularSettings& s = settings_;
    if (restart && s.restart_on_note()) {
        before_restart_ = saturating_add(before_restart_, launches_);
        launches_ = 0;
        for (Grain& g : grains_) g.active = 0;
        reseed();
        accumulator_ = compensation_ = 0.0;
        threshold_ = 1.0;
        scan_offset_ = 0.0;
        cursor_ = s[GranularSettings::ScanPosition];
    } else if (!(s.freeze() && cursor_initialised_)) {
        cursor_ = wrap_unit(s[GranularSettings::ScanPosition] + scan_offset_);
    }
    cursor_initialised_ = true;

    GrainFrame frame;
    const double density = s[GranularSettings::Density];
    if (trigger_edge || (restart && density > 0.0)) {
        threshold_ = launch(frame.dropped);
        accumulator_ = compensation_ = 0.0;
    } else if (gate) {
        kahan_add(accumulator_, compensation_, density / sample_rate_);
        if (accumulator_ >= threshold_) {
            kahan_add(accumulator_, compensation_, -threshold_);
            threshold_ = launch(frame.dropped);
        }
    }
    if (!s.freeze()) scan_offset_ = wrap_unit(scan_offset_ + s[GranularSettings::ScanRate] / sample_rate_);

    const StereoSum sum = mixer_(*this, sanitize_speed(speed) * frame_ratio_);
    frame.launches = launches_;
    frame.cursor = cursor_;
    frame.left = static_cast<float>(sum.left);
    frame.right = static_cast<float>(sum.right);
    return frame;
}

double GrainCloud::launch(bool& dropped) noexcept {
    using V = GranularSettings;
    const GranularSettings& s = settings_;
    const double u1 = draw(), u2 = draw(), u3 = draw(), u4 = draw(), u5 = draw(), u6 = draw(), u7 = draw();
    const double interval = 1.0 + 0.75 * s[V::LaunchSpread] * (2.0 * u1 - 1.0);
    const double duration_ms =
        std::clamp((1.0 + (2.0 * u2 - 1.0) * 0.75 * s[V::DurationSpread]) * s[V::Duration], 1.0, 2000.0);
    const double position = std::clamp(cursor_ + (2.0 * u3 - 1.0) * s[V::PositionSpread], 0.0, 1.0);
    double ratio = std::exp2((2.0 * u4 - 1.0) * s[V::PitchSpread] / 1200.0);
    if (u5 < s[V::ReverseProbability]) ratio = -ratio;
    const double pan = std::clamp(s[V::Balance] + (2.0 * u6 - 1.0) * s[V::PanSpread], -1.0, 1.0);
    const double gain = std::pow(10.0, s[V::GainSpread] * (2.0 * u7 - 1.0) / 20.0);

    const auto slot = std::find_if(grains_.begin(), grains_.end(), [](const Grain& g) { return g.active == 0; });
    if (slot == grains_.end()) {
        dropped_ = saturating_add(dropped_, 1);
        dropped = true;
        return interval;
    }
    const SampleRegion region = sample_region(s[V::RegionStart], s[V::RegionEnd], sample_->frame_count());
    const auto first = static_cast<double>(region.first);
    const auto length = static_cast<double>(region.end - region.first);
    Grain& g = *slot;
    g.boundary = std::min<std::uint64_t>(s.boundary_mode(), 2);
    g.region_first = first;
    g.bound = g.boundary == 0 ? static_cast<double>(region.end - 1) : g.boundary == 1 ? length : length - 1.0;
    g.reflect_period = g.boundary == 2 ? 2.0 * (length - 1.0) : 0.0;
    g.start_position = first + position * static_cast<double>(region.last_offset());
    g.start_offset = g.start_position - first;
    const double width = s[V::WindowWidth];
    g.window = GrainWindowReader{std::min<std::uint64_t>(s.window_kind(), 3),
                                 width,
                                 s[V::WindowPeak],
                                 std::exp(-0.5 / (width * width)),
                                 std::max(std::ceil(duration_ms * sample_rate_ / 1000.0), 2.0),
                                 sample_rate_ * interval / s[V::Density],
                                 0};
    g.age = 0.0;
    g.ratio = ratio;
    g.gain = gain;
    g.pan_left = std::sqrt(1.0 - pan);
    g.pan_right = std::sqrt(1.0 + pan);
    g.active = 1;
    launches_ = saturating_add(launches_, 1);
    launched_total_ = saturating_add(launched_total_, 1);
    return interval;
}

StereoSum GrainCloud::mix_grains_simple(GrainCloud& cloud, double increment) noexcept {
    StereoSum sum;
    const PreparedSample& sample = cloud.sample();
    const auto& table = hann_table();
    for (Grain& g : cloud.grains()) {
        if (g.active == 0) continue;
        const double offset = g.start_offset + g.age * g.ratio * increment;
        double position = g.region_first;
        if (g.boundary == 0) {
            position = std::clamp(g.region_first + offset, g.region_first, g.bound);
        } else if (g.boundary == 1) {
            position += non_negative_remainder(offset, g.bound);
        } else if (g.reflect_period > 0.0) {
            const double m = non_negative_remainder(offset, g.reflect_period);
            position += m <= g.bound ? m : g.reflect_period - m;
        }
        const double u = skewed(g.age / g.window.length, g.window.peak);
        const double w = hann(table, u);
        const StereoFrame f = sample.read(position, g.ratio * increment);
        sum.left += static_cast<double>(f.left) * w * g.gain * g.pan_left;
        sum.right += static_cast<double>(f.right) * w * g.gain * g.pan_right;
        g.age += 1.0;
        if (g.age >= g.window.length) g.active = 0;
    }
    return sum;
}

}  // namespace velmora::synth
