/*
 * Holds a stereo sample with optional reduced-rate levels and reads it at a given position and
 * speed through the shared sinc kernel. `read` chooses a level from the speed and, between two
 * levels, blends the reads from both. The lane readers do the same for four or eight positions at
 * once, and go back to `read` for the whole group if a lane meets an empty level. Callers give
 * positions and speeds in source frames, and `set_up` converts them to frames of the chosen level.
 */
#include "velmora/synth/sample/prepared_sample.hpp"

#include <algorithm>
#include <cmath>

#include "velmora/dsp/sample_sinc.hpp"
#include "velmora/synth/sample/sample_sinc_kernel.hpp"
#include "velmora/synth/support/fatal.hpp"

namespace velmora::synth {

namespace {

// Half the rate through a [1 2 1]/4 low-pass, ends repeated.
std::vector<float> decimate(const std::vector<float>& in) {
    // An odd last frame gets no output of its own: five frames give two, centred on input frames 0
    // and 2. The input must not be empty, as `last` would wrap; `prepare` only passes levels of
    // two frames or more.
    std::vector<float> out(in.size() / 2);
    const std::size_t last = in.size() - 1;
    for (std::size_t i = 0; i < out.size(); ++i) {
        const std::size_t c = 2 * i;
        const double a = in[c == 0 ? 0 : c - 1], b = in[c], d = in[std::min(c + 1, last)];
        out[i] = static_cast<float>(0.25 * a + 0.5 * b + 0.25 * d);
    }
    return out;
}

// One read, ready for the kernel. A null `level` marks an empty level, which has no frames to
// read.
struct LaneSetUp {
    const SampleLevel* level = nullptr;
    double position = 0.0;
    double reader_speed = 0.0;
};

}  // namespace

std::string_view sample_error_message(SampleError) noexcept { return "sample region requires source frames"; }

PreparedSample::PreparedSample(SampleLevel source, std::vector<SampleLevel> levels, double frame_rate, bool looping)
    : source_(std::move(source)),
      levels_(std::move(levels)),
      kernel_(&SampleSincKernel::shared()),
      frame_rate_(std::isfinite(frame_rate) && frame_rate > 0.0 ? frame_rate : 48000.0),
      looping_(looping) {
    // The source is level 0, and `choose_level` takes its factor as the lower end of the first
    // blend, so the caller's value is replaced.
    source_.factor = 1.0;
}

std::expected<std::shared_ptr<const PreparedSample>, SampleError> PreparedSample::from_levels(
    SampleLevel source, std::vector<SampleLevel> levels, double frame_rate, bool looping) {
    if (source.left.empty() || source.right.size() != source.left.size()) return std::unexpected(SampleError::NoFrames);
    // Each level's right channel is cut or padded with zeros to the left's length, since `set_up`
    // takes the length from the left alone. A level may still be empty.
    for (SampleLevel& l : levels) l.right.resize(l.left.size());
    return std::shared_ptr<const PreparedSample>(
        new PreparedSample(std::move(source), std::move(levels), frame_rate, looping));
}

std::expected<std::shared_ptr<const PreparedSample>, SampleError> PreparedSample::create(std::vector<float> left,
                                                                                       std::vector<float> right,
                                                                                       double frame_rate, bool looping) {
    return from_levels({std::move(left), std::move(right), 1.0}, {}, frame_rate, looping);
}

std::expected<std::shared_ptr<const PreparedSample>, SampleError> PreparedSample::prepare(
    std::vector<float> left, std::vector<float> right, double frame_rate, std::size_t level_count, bool looping) {
    if (left.empty() || right.size() != left.size()) return std::unexpected(SampleError::NoFrames);
    std::vector<SampleLevel> levels;
    const std::vector<float>* l = &left;
    const std::vector<float>* r = &right;
    double factor = 1.0;
    // Stops early once a level is down to one frame: five source frames give levels of two and
    // one, however many were asked for.
    for (std::size_t k = 0; k < level_count && l->size() >= 2; ++k) {
        factor *= 2.0;
        levels.push_back({decimate(*l), decimate(*r), factor});
        // Taken again after each push, because growth of `levels` moves its elements and would
        // leave the old pointers dangling.
        l = &levels.back().left;
        r = &levels.back().right;
    }
    return from_levels({std::move(left), std::move(right), 1.0}, std::move(levels), frame_rate, looping);
}

const SampleLevel& PreparedSample::level(std::size_t k) const noexcept {
    // Index 0 is the source, so the largest valid index is the number of reduced levels, not one
    // less.
    if (k > levels_.size()) fatal("prepared sample level index out of range");
    return k == 0 ? source_ : levels_[k - 1];
}

namespace {

// Position in the level, its ends handled, and the reader's step; none for an empty level.
LaneSetUp set_up(const SampleLevel& level, double position, double speed, bool looping) {
    LaneSetUp s{&level, 0.0, 0.0};
    const auto length = static_cast<double>(level.left.size());
    if (length == 0.0) return {nullptr, 0.0, 0.0};
    double p = std::isfinite(position) ? position / level.factor : 0.0;
    if (looping) {
        // The negated test also sends in-range positions past the fmod. In a level of 100 frames,
        // -5 becomes 95.
        if (!(p >= 0.0 && p < length)) {
            p = std::fmod(p, length);
            if (p < 0.0) p += length;
        }
    } else {
        // Without looping, positions outside the level hold its first or last frame.
        p = std::clamp(p, 0.0, length - 1.0);
    }
    s.position = p;
    // The kernel table's cutoffs follow reader steps only up to 2, so faster reads past the last
    // level use the lowest cutoff.
    s.reader_speed = std::fmin(speed / level.factor, 2.0);
    return s;
}

StereoFrame narrowed(const dsp::StereoSample& s) { return {static_cast<float>(s.left), static_cast<float>(s.right)}; }

StereoFrame blend(const StereoFrame& a, const StereoFrame& b, double w) {
    return {static_cast<float>(static_cast<double>(a.left) * (1.0 - w) + static_cast<double>(b.left) * w),
            static_cast<float>(static_cast<double>(a.right) * (1.0 - w) + static_cast<double>(b.right) * w)};
}

// Direction plays no part in choosing a level or cutoff, and a speed that is not finite counts as
// 0.
double magnitude(double speed) { return std::isfinite(speed) ? std::fabs(speed) : 0.0; }

}  // namespace

StereoFrame PreparedSample::read_level(std::size_t k, double position, double speed) const noexcept {
    const LaneSetUp s = set_up(level(k), position, speed, looping_);
    if (s.level == nullptr) return {};
    return narrowed(dsp::sinc_window::read_at(kernel_->bank(), s.level->left, s.level->right, s.position,
                                              s.reader_speed, looping_));
}

// Gives the lower level and the share of the next one. With level factors 2 and 4, speed 3 gives
// level 1 with weight 0.5. Speeds below 1 stay on the source with weight 0, and speeds beyond the
// last factor use the last level alone.
PreparedSample::LevelChoice PreparedSample::choose_level(double speed) const noexcept {
    const double s = magnitude(speed);
    const std::size_t n = levels_.size();
    // The binary exponent of the speed is the level index when factors double from level to level.
    std::size_t k = s < 1.0 ? 0 : static_cast<std::size_t>(std::ilogb(s));
    const bool below_last = k < n;
    k = std::min(k, n);
    // `from_levels` takes factors from its caller, so the guess may be one level low. `below_last`
    // keeps the index inside `levels_`.
    if (below_last && s >= levels_[k].factor) ++k;
    LevelChoice c{k, 0.0};
    if (k < n) {
        const double lo = level(k).factor;
        const double hi = levels_[k].factor;
        c.weight = std::clamp((s - lo) / (hi - lo), 0.0, 1.0);
    }
    return c;
}

StereoFrame PreparedSample::read(double position, double speed) const noexcept {
    const double s = magnitude(speed);
    const LevelChoice c = choose_level(speed);
    const StereoFrame a = read_level(c.level, position, s);
    // A weight other than 0 occurs only below the last level, so `c.level + 1` exists when the
    // blend is reached.
    if (c.weight == 0.0) return a;
    return blend(a, read_level(c.level + 1, position, s), c.weight);
}

// Runs the batch once at each lane's lower level and, if a lane needs blending, once more with
// those lanes one level higher. The results must match `read` lane by lane, because both fallbacks
// use it in place of the batch.
template <std::size_t N>
std::array<StereoFrame, N> PreparedSample::read_lanes(std::span<const double, N> positions,
                                                      std::span<const double, N> speeds) const noexcept {
    std::array<LevelChoice, N> choice;
    std::array<dsp::SincRead, N> reads;
    std::array<StereoFrame, N> out;
    bool any_empty = false;
    bool any_blend = false;
    const auto batch = [&](const std::array<std::size_t, N>& levels) {
        for (std::size_t j = 0; j < N; ++j) {
            const LaneSetUp s = set_up(level(levels[j]), positions[j], magnitude(speeds[j]), looping_);
            // One empty level gives up the whole batch before `out` is written, and the flag tells
            // the code after the call to refill all lanes.
            if (s.level == nullptr) {
                any_empty = true;
                return;
            }
            reads[j] = dsp::SincRead{s.level->left, s.level->right, s.position, s.reader_speed};
        }
        std::array<dsp::StereoSample, N> sums;
        if constexpr (N == 4) {
            dsp::sinc_window::read4(kernel_->bank(), reads, looping_, sums);
        } else {
            dsp::sinc_window::read8(kernel_->bank(), reads, looping_, sums);
        }
        for (std::size_t j = 0; j < N; ++j) out[j] = narrowed(sums[j]);
    };
    std::array<std::size_t, N> levels;
    for (std::size_t j = 0; j < N; ++j) {
        choice[j] = choose_level(speeds[j]);
        levels[j] = choice[j].level;
        any_blend = any_blend || choice[j].weight != 0.0;
    }
    batch(levels);
    if (any_empty) {
        // An empty level cannot go through the batch reader: lane by lane, same bits.
        for (std::size_t j = 0; j < N; ++j) out[j] = read(positions[j], speeds[j]);
        return out;
    }
    if (!any_blend) return out;
    // The second batch overwrites `out`, so the lower-level frames are copied first.
    const std::array<StereoFrame, N> first = out;
    for (std::size_t j = 0; j < N; ++j) {
        // A lane without a blend stays on its level, since one higher might not exist. It is read
        // a second time and that result is dropped in favour of `first`.
        if (choice[j].weight != 0.0) ++levels[j];
    }
    batch(levels);
    if (any_empty) {
        for (std::size_t j = 0; j < N; ++j) out[j] = read(positions[j], speeds[j]);
        return out;
    }
    for (std::size_t j = 0; j < N; ++j) out[j] = choice[j].weight != 0.0 ? blend(first[j], out[j], choice[j].weight) : first[j];
    return out;
}

std::array<StereoFrame, 4> PreparedSample::read_lanes4(std::span<const double, 4> positions,
                                                       std::span<const double, 4> speeds) const noexcept {
    return read_lanes<4>(positions, speeds);
}

std::array<StereoFrame, 8> PreparedSample::read_lanes8(std::span<const double, 8> positions,
                                                       std::span<const double, 8> speeds) const noexcept {
    return read_lanes<8>(positions, speeds);
}

// Turns fractions of the sample into a frame range that holds at least one frame. For 100 frames,
// 0.25 to 0.75 gives 25 up to but not including 75, while 0.8 to 0.2 gives just frame 80. Limits
// that are not finite become the sample's own ends.
SampleRegion sample_region(float start, float end, std::uint64_t frames) noexcept {
    // With no frames, `frames - 1` below would wrap to a huge index.
    if (frames == 0) fatal("prepared sample has frames");
    const double s = std::isfinite(start) ? std::clamp(static_cast<double>(start), 0.0, 1.0) : 0.0;
    const double e = std::isfinite(end) ? std::clamp(static_cast<double>(end), 0.0, 1.0) : 1.0;
    const auto n = static_cast<double>(frames);
    SampleRegion r;
    // A start of 1 would land one past the last frame, hence the limit.
    r.first = std::min(static_cast<std::uint64_t>(std::floor(s * n)), frames - 1);
    const auto end_frame = std::min(static_cast<std::uint64_t>(std::floor(e * n)), frames);
    r.end = end_frame > r.first ? end_frame : r.first + 1;
    return r;
}

double sanitize_speed(double speed) noexcept { return std::isfinite(speed) ? std::clamp(speed, -1e6, 1e6) : 0.0; }

}  // namespace velmora::synth
