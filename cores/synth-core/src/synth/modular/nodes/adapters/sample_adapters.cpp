/*
 * Connects two sample engines, a SamplePlayback and a GrainCloud, to nodes that see nothing but
 * flat spans of float controls, inputs and outputs. Each render call checks the span sizes, turns
 * the floats into a settings struct, derives a signed playback rate from the pitch, advances its
 * engine by one frame and scales the left and right outputs by a gain. The granular side also
 * plans its memory ahead: prepare decides whether a grain window is worth precomputing, and make
 * builds the cloud with the same memo_plan that prepare consulted. Slot numbers are fixed
 * positions, so reordering a node's controls breaks the mapping.
 */
#include <algorithm>
#include <bit>
#include <cmath>

#include "velmora/synth/modular/nodes/sample_nodes.hpp"
#include "velmora/synth/support/fatal.hpp"

namespace velmora::synth::modular {

namespace {

// A choice control as a byte: truncated after clamping to 0..255, 0 when not finite.
std::uint8_t choice(float v) noexcept {
    // The finite test must come first, because clamp lets a NaN through and converting that to an
    // integer is undefined.
    return std::isfinite(v) ? static_cast<std::uint8_t>(std::clamp(v, 0.0f, 255.0f)) : std::uint8_t{0};
}

// The negated test also catches NaN, which gives 0 like zero and negatives. The upper literal
// rounds to the float 4294967040, the largest below 2^32, so anything above it, infinity included,
// saturates instead of overflowing the cast.
std::uint32_t seed_from(float v) noexcept {
    if (!(v > 0.0f)) return 0;
    if (v > 4294967000.0f) return 0xFFFFFFFFu;
    return static_cast<std::uint32_t>(v);
}

bool high(float v) noexcept { return v >= 0.5f; }

// Playback speed over the root frequency: the tuning law's Hz, the signed speed and its input.
double rate_factor(TuningCache& cache, std::span<const float> in, std::span<const float> c, float speed_offset,
                   double root_hz) noexcept {
    // Despite its name, pitch_ratio yields hertz here, which is why the result is divided by the
    // root. At 880 Hz over a root of 440, a speed of -1 gives -2.
    const float hz = tuning::pitch_ratio(cache, in, c);
    // The limit applies to the sum, so a control of 3 with an offset of 2 gives 4.
    const float speed = std::clamp(c[4] + speed_offset, -4.0f, 4.0f);
    return static_cast<double>(speed) * (static_cast<double>(hz) / root_hz);
}

}  // namespace

SamplePlayerAdapter SamplePlayerAdapter::make(std::shared_ptr<const PreparedSample> sample, double sample_rate,
                                              float root_hz) {
    if (sample == nullptr || sample->frame_count() == 0) fatal("prepared sample has frames");
    // Read before the pointer is moved into the player below, after which sample is null.
    const std::uint64_t frames = sample->frame_count();
    return {root_hz, {}, SamplePlayback(std::move(sample), sample_rate), frames, false};
}

// Switches count as on from 0.5, and modes above 2 become 2. Freeze can come from the control or
// the input, and the input adds to the overlap in milliseconds.
SamplePlayerSettings SamplePlayerAdapter::settings_from(std::span<const float> c, std::span<const float> in) noexcept {
    SamplePlayerSettings s;
    s.region_start = c[5];
    s.region_end = c[6];
    s.note_start = c[7];
    s.loop_overlap_ms = c[9] + in[7];
    s.cosine_blend = c[10];
    const std::uint8_t mode = choice(c[8]);
    s.mode = mode < 2 ? mode : std::uint8_t{2};
    s.restart_on_note = high(c[11]) ? 1 : 0;
    s.freeze = high(c[12]) || high(in[9]) ? 1 : 0;
    return s;
}

void SamplePlayerAdapter::render(std::span<const float> in, std::span<const float> c, std::span<float> out) noexcept {
    if (c.size() < controls || in.size() < inputs || out.size() < outputs) fatal("index out of bounds: sample player slots");
    const SamplePlayerSettings s = settings_from(c, in);
    const double rate = rate_factor(cache, in, c, in[3], static_cast<double>(root_hz));
    const float displacement = in[4] * c[14] + c[13];
    // The player starts on its trigger's rising edge when restarting on note or not yet
    // started, and on its gate's rising edge always: the node's gate and retrigger.
    const bool gate = high(in[5]) || pending_note_start;
    // Cleared as soon as it has been merged into the gate, so a pending start raises the gate for
    // one frame only.
    pending_note_start = false;
    const PlaybackFrame f = player.step(s, rate, displacement, gate, high(in[6]));
    const float g = c[3] * in[8];
    out[0] = f.left * g;
    out[1] = f.right * g;
    // Dividing by the last frame index lets the position output reach 1 on the final frame: with
    // 101 frames, cursor 50 gives 0.5. A one-frame sample divides by 1 instead of 0.
    const double span = frame_count > 1 ? static_cast<double>(frame_count - 1) : static_cast<double>(frame_count);
    out[2] = static_cast<float>(std::clamp(f.cursor / span, 0.0, 1.0));
    out[3] = f.ended ? 1.0f : 0.0f;
}

// Drops a start still waiting, so it cannot fire after the reset. The tuning cache and root are
// kept.
void SamplePlayerAdapter::reset() noexcept {
    player.reset();
    pending_note_start = false;
}

// Inputs are added to their controls, except that the scan input is first scaled by c[26]. Prepare
// calls this with zero inputs, so any new input must have zero as its neutral value.
GranularSettings GranularAdapter::settings_from(std::span<const float> c, std::span<const float> in) noexcept {
    using V = GranularSettings;
    GranularSettings s;
    s.values[V::RegionStart] = c[6];
    s.values[V::RegionEnd] = c[7];
    s.values[V::ScanPosition] = c[5] + in[4] * c[26];
    s.values[V::ScanRate] = c[21];
    s.values[V::Density] = c[8] + in[5];
    s.values[V::LaunchSpread] = c[16];
    s.values[V::Duration] = c[9] + in[6];
    s.values[V::DurationSpread] = c[15];
    s.values[V::PositionSpread] = c[10];
    s.values[V::PitchSpread] = c[11];
    s.values[V::ReverseProbability] = c[17];
    s.values[V::Balance] = c[12] + in[9];
    s.values[V::PanSpread] = c[13];
    s.values[V::GainSpread] = c[14];
    s.values[V::WindowWidth] = c[19];
    s.values[V::WindowPeak] = c[20];
    s.seed = seed_from(c[25]);
    const std::uint8_t boundary = choice(c[24]);
    s.bytes = {std::min<std::uint8_t>(choice(c[18]), 3), boundary < 2 ? boundary : std::uint8_t{2},
               std::uint8_t{high(c[22]) ? std::uint8_t{1} : std::uint8_t{0}},
               std::uint8_t{high(c[23]) || high(in[10]) ? std::uint8_t{1} : std::uint8_t{0}}};
    return s;
}

// Returns the window worth computing in advance, or an empty plan when there is none. It sees the
// controls alone, since no inputs exist yet.
GrainWindowPlan GranularAdapter::prepare(std::uint64_t grains, std::span<const float> c, double rate) noexcept {
    if (c.size() < controls) fatal("index out of bounds: granular slots");
    using V = GranularSettings;
    // A rate that is not finite becomes 48000, and others are held to 8000..1536000, which keeps
    // the length below finite and positive.
    const double r = std::isfinite(rate) ? std::clamp(rate, 8000.0, 1536000.0) : 48000.0;
    static constexpr float no_inputs[inputs] = {};
    const GranularSettings s = GranularSettings::sanitize(settings_from(c, no_inputs));
    const double density = s[V::Density];
    if (s[V::LaunchSpread] == 0.0f && s[V::DurationSpread] == 0.0f && density > 0.0) {
        if (grains < 1 || grains > 64) fatal("compiled grain capacity is valid");
        // Windows the memo's value table covers need no cache.
        const auto entries = static_cast<double>(memo_plan(grains).values);
        // At 48000 Hz with 4 grains the table has 512 entries. Density 400 needs 480, so no cache
        // is planned; density 100 needs 1920 and goes on.
        if (entries >= r * static_cast<double>(grains) / density) return {};
    }
    // With a duration spread, grains differ in length, so no single precomputed window would fit
    // them.
    if (s[V::DurationSpread] != 0.0f || s.window_kind() == 1) return {};
    // The length is in frames, rounded up and at least 2: 50 ms at 48000 Hz gives 2400.
    const double length = std::max(2.0, std::ceil(r * static_cast<double>(s[V::Duration]) / 1000.0));
    return {static_cast<std::uint64_t>(length), s.window_kind(), s[V::WindowWidth], s[V::WindowPeak]};
}

GrainMemoPlan GranularAdapter::memo_plan(std::uint64_t grains) noexcept {
    // The value table the memo keeps for this many grains.
    const std::uint64_t bytes = grains < 4 ? 0 : 40 * (std::bit_ceil(64 * grains) - 1) - 32 * grains + 40;
    // Rounded down to a power of two so that entries - 1, the last field, can serve as an index
    // mask. For 4 grains, 10112 bytes / 16 = 632 becomes 512; for 64 grains, 10112 becomes 8192.
    // Fewer than 4 grains get no table.
    const std::uint64_t entries = bytes < 32 ? 0 : std::bit_floor(bytes / 16);
    if (entries == 0) return {0, 0, 0};
    return {8, static_cast<std::size_t>(entries), static_cast<std::size_t>(entries - 1)};
}

GranularAdapter GranularAdapter::make(const std::shared_ptr<const PreparedSample>& sample, float root_hz,
                                      double sample_rate, std::uint64_t grains,
                                      std::shared_ptr<const PreparedGrainWindow> window, std::uint32_t salt) {
    if (sample == nullptr || sample->frame_count() == 0) fatal("prepared sample has frames");
    if (grains < 1 || grains > 64) fatal("compiled grain capacity is valid");
    const GrainStoragePlan plan{grains, memo_plan(grains), std::move(window)};
    // An unusable root falls back to 440, so the division in rate_factor never meets zero.
    const double root = std::isfinite(root_hz) && root_hz > 0.0f ? static_cast<double>(root_hz) : 440.0;
    return {GrainCloud::create(sample, sample_rate, plan, salt), root, {}};
}

// Covers the three members that make fills in; a new piece of running state must be added here, or
// a restored adapter will not match the live one.
void GranularAdapter::copy_checkpoint(GranularAdapter& checkpoint, const GranularAdapter& live) noexcept {
    GrainCloud::copy_checkpoint(checkpoint.cloud, live.cloud);
    checkpoint.root_hz = live.root_hz;
    checkpoint.cache = live.cache;
}

void GranularAdapter::render(std::span<const float> in, std::span<const float> c, std::span<float> out) noexcept {
    if (c.size() < controls || in.size() < inputs || out.size() < outputs) fatal("index out of bounds: granular slots");
    const GranularSettings s = settings_from(c, in);
    const double rate = rate_factor(cache, in, c, in[3], root_hz);
    // Taken before the cloud renders, because the launch output below is 1 only in a frame where
    // this total moved.
    const std::uint64_t before = cloud.launched_total();
    const GrainFrame f = cloud.render(s, rate, high(in[7]), high(in[8]));
    const float g = c[3] * in[11];
    out[0] = f.left * g;
    out[1] = f.right * g;
    out[2] = static_cast<float>(f.launches);
    out[3] = cloud.launched_total() != before ? 1.0f : 0.0f;
    out[4] = static_cast<float>(f.cursor);
}

}  // namespace velmora::synth::modular
