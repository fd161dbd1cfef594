/*
 * Plays one prepared sample as a cloud of grains, short windowed pieces with randomly varied
 * timing, position, pitch, pan and gain. GrainCloud::render makes one output frame per call: it
 * sanitizes the settings, moves the scan cursor, starts at most one grain and lets the mixer
 * chosen in create sum the result. Seed and salt fix the random sequence, so a reseed makes the
 * draws repeat.
 */
#include "velmora/synth/sample/grain_cloud.hpp"

#include <algorithm>
#include <cmath>
#include <numbers>


#include "velmora/synth/support/saturate.hpp"

namespace velmora::synth {

namespace {

struct Range {
    float lower, upper;
};

// Entry i bounds values[i] of the settings, so both must keep the same order.
constexpr std::array<Range, 16> ranges{{{0, 1}, {0, 1}, {0, 1}, {-4, 4}, {0, 1000}, {0, 1}, {1, 2000}, {0, 1},
                                        {0, 1}, {0, 2400}, {0, 1}, {-1, 1}, {0, 1}, {0, 24}, {0.05f, 1}, {0.05f, 0.95f}}};

// Into 0..1 by the floating-point remainder, negative results lifted by 1.
double wrap_unit(double v) {
    // Exactly 1.0 stays 1.0, so a cursor at the end does not jump to the start. Outside the range,
    // 1.25 gives 0.25 and -0.25 gives 0.75.
    if (v >= 0.0 && v <= 1.0) return v;
    double r = std::fmod(v, 1.0);
    if (r < 0.0) r += 1.0;
    return r;
}

// Compensated (Kahan) addition of `value` to `sum`.
void kahan_add(double& sum, double& compensation, double value) {
    // The rounding error of each addition is carried into the next one. Simplifying these lines
    // algebraically would cancel the correction.
    const double y = value - compensation;
    const double t = sum + y;
    compensation = (t - sum) - y;
    sum = t;
}

}  // namespace

GranularSettings GranularSettings::sanitize(const GranularSettings& raw) noexcept {
    const GranularSettings defaults;
    GranularSettings s = raw;
    for (std::size_t i = 0; i < s.values.size(); ++i) {
        // Non-finite values are replaced first, because clamp would let a NaN through.
        const float v = std::isfinite(raw.values[i]) ? raw.values[i] : defaults.values[i];
        s.values[i] = std::clamp(v, ranges[i].lower, ranges[i].upper);
    }
    return s;
}

GrainCloud GrainCloud::create(std::shared_ptr<const PreparedSample> sample, double sample_rate,
                              const GrainStoragePlan& plan, std::uint32_t salt) {
    GrainCloud cloud;
    cloud.grains_.assign(plan.capacity, Grain{});
    cloud.sample_rate_ = std::isfinite(sample_rate) ? std::clamp(sample_rate, 8000.0, 1536000.0) : 48000.0;
    // Sample frames per output frame: 44100 Hz played at 48000 Hz gives 0.91875. It is read before
    // the sample pointer is moved from on the next line.
    cloud.frame_ratio_ = sample->frame_rate() / cloud.sample_rate_;
    cloud.sample_ = std::move(sample);
    cloud.memo_ = GrainWindowMemo::create(plan.memo, plan.prepared_window);
    cloud.mixer_ = cloud.memo_.has_prepared() ? &GrainCloud::mix_grains : &GrainCloud::mix_grains_plain;
    cloud.salt_ = salt;
    cloud.state_ = salt == 0 ? 1 : salt;
    return cloud;
}

// The xorshift in draw can never leave a state of 0, which the xor yields when seed and salt are
// equal; the state is then 1.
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
        active_ = 0;
        reseed();
        accumulator_ = compensation_ = 0.0;
        threshold_ = 1.0;
        scan_offset_ = 0.0;
        cursor_ = s[GranularSettings::ScanPosition];
    } else if (!(s.freeze() && cursor_initialised_)) {
        // Under freeze the cursor holds its place, but the first frame still has to set it once.
        cursor_ = wrap_unit(s[GranularSettings::ScanPosition] + scan_offset_);
    }
    cursor_initialised_ = true;

    GrainFrame frame;
    const double density = s[GranularSettings::Density];
    // A trigger edge launches even with the gate closed, a restart only with a density above 0;
    // both start the clock afresh.
    if (trigger_edge || (restart && density > 0.0)) {
        threshold_ = launch(frame.dropped);
        accumulator_ = compensation_ = 0.0;
    } else if (gate) {
        // The accumulator counts due launches: a density of 100 at 48000 Hz adds 1/480 a frame,
        // reaching a threshold of 1 after about 480 frames. Subtracting the threshold keeps the
        // excess, so the average rate does not drift.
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
    // All seven draws are made before the search for a slot, so a dropped grain uses up as many as
    // a launched one and later grains keep their values.
    const double u1 = draw(), u2 = draw(), u3 = draw(), u4 = draw(), u5 = draw(), u6 = draw(), u7 = draw();
    // With a spread of 1 the next threshold lies between 0.25 and 1.75.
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
    const auto span = static_cast<double>(region.end - region.first);
    Grain& g = *slot;
    g.boundary = std::min<std::uint64_t>(s.boundary_mode(), 2);
    g.region_first = first;
    // Mode 0 stores an absolute last frame, the others a length relative to the region. For frames
    // 50 up to 150 the bounds are 149, 100 and 99, with a reflect period of 198 in mode 2.
    g.bound = g.boundary == 0 ? static_cast<double>(region.end - 1) : g.boundary == 1 ? span : span - 1.0;
    g.reflect_period = g.boundary == 2 ? 2.0 * (span - 1.0) : 0.0;
    g.position = first + position * static_cast<double>(region.last_offset());
    g.phase = g.position - first;
    const auto length = static_cast<std::uint64_t>(std::max(std::ceil(duration_ms * sample_rate_ / 1000.0), 2.0));
    g.window = memo_.lookup(GrainWindow::make(s.window_kind(), s[V::WindowWidth], s[V::WindowPeak], length),
                            sample_rate_ * interval / s[V::Density]);
    g.age = 0;
    g.ratio = ratio;
    g.gain = gain;
    // The squares of both gains add up to 2 at any pan: the centre gives 1 and 1, full right gives
    // 0 and about 1.414.
    g.pan_left = std::sqrt(1.0 - pan);
    g.pan_right = std::sqrt(1.0 + pan);
    g.active = 1;
    ++active_;
    launches_ = saturating_add(launches_, 1);
    launched_total_ = saturating_add(launched_total_, 1);
    return interval;
}

}  // namespace velmora::synth
