/*
 * Sums one frame from the active grains of a cloud into a stereo pair and moves those grains on by
 * one step. The sample is read at a grain's current position before the grain is weighted,
 * advanced and aged, so position and weight both belong to the frame being made. Full groups of
 * eight or four active grains go through the sample's lane readers and the rest are read singly,
 * with the sums still added in index order.
 */
#include <algorithm>
#include <array>
#include <span>

#include "synth/sample/remainder.hpp"
#include "velmora/synth/sample/grain_cloud.hpp"
#include "velmora/synth/support/fatal.hpp"
#include "velmora/synth/support/saturate.hpp"

namespace velmora::synth {

void advance_grain(Grain& g, double speed) noexcept {
    if (g.boundary == 0) {
        // Here `bound` is the last allowed position, and std::clamp is undefined when its lower
        // limit exceeds the upper one.
        if (g.bound < g.region_first) fatal("grain clamp region ends before its start");
        g.position = std::clamp(g.position + speed, g.region_first, g.bound);
    } else if (g.boundary == 1) {
        // Here `bound` is a length. With a region starting at 100, a bound of 50, position 149 and
        // speed 3, the offset 52 wraps to 2 and the grain lands on 102.
        double offset = g.position + speed - g.region_first;
        if (!(offset >= 0.0 && offset < g.bound)) offset = non_negative_remainder(offset, g.bound);
        g.position = g.region_first + offset;
    } else if (g.bound == 0.0) {
        g.position = g.region_first;
    } else {
        // The phase runs out and back over one period, and the part past `bound` is mirrored: with
        // bound 10, period 20 and phase 13, the grain sits 7 frames into the region.
        g.phase += speed;
        if (!(g.phase >= 0.0 && g.phase < g.reflect_period)) g.phase = non_negative_remainder(g.phase, g.reflect_period);
        g.position = g.region_first + (g.phase > g.bound ? g.reflect_period - g.phase : g.phase);
    }
}

template <bool Prepared>
StereoSum GrainCloud::mix(GrainCloud& cloud, double increment) noexcept {
    StereoSum sum;
    std::vector<Grain>& grains = cloud.grains_;
    const PreparedSample& sample = *cloud.sample_;
    // Taken once, so grains that finish during this frame don't change how `weight` treats the
    // grains after them.
    const std::uint64_t active_at_start = cloud.active_;
    // Weight, advance, age and sum one grain whose frame has been read.
    const auto finish = [&](Grain& g, const StereoFrame& f) {
        // A prepared grain in a memo without a prepared window stops inside `weight`.
        const double w = cloud.memo_.weight(g.window, g.age, active_at_start) * g.gain;
        advance_grain(g, g.ratio * increment);
        // The weight above used the age before this increment. Clearing the flag and lowering
        // `active_` must stay together, or the count no longer matches the flags.
        if (++g.age >= g.window.window.length) {
            g.active = 0;
            --cloud.active_;
            cloud.finished_ = saturating_add(cloud.finished_, 1);
        }
        sum.left += g.pan_left * w * static_cast<double>(f.left);
        sum.right += g.pan_right * w * static_cast<double>(f.right);
    };
    const auto all_active = [&](std::size_t from, std::size_t count) {
        // A group that runs past the last grain is refused, which sends the tail to the smaller
        // group sizes.
        if (from + count > grains.size()) return false;
        for (std::size_t j = from; j < from + count; ++j) {
            if (grains[j].active == 0) return false;
        }
        return true;
    };
    const auto batch = [&]<std::size_t N>(std::size_t from) {
        std::array<double, N> positions, speeds;
        for (std::size_t j = 0; j < N; ++j) {
            positions[j] = grains[from + j].position;
            speeds[j] = grains[from + j].ratio * increment;
        }
        std::array<StereoFrame, N> frames;
        if constexpr (N == 8) {
            frames = sample.read_lanes8(positions, speeds);
        } else {
            frames = sample.read_lanes4(positions, speeds);
        }
        for (std::size_t j = 0; j < N; ++j) finish(grains[from + j], frames[j]);
    };
    for (std::size_t c = 0; c < grains.size(); c += 8) {
        if (all_active(c, 8)) {
            batch.template operator()<8>(c);
            continue;
        }
        // With 14 active grains, 0 to 7 go as eight, 8 to 11 as four, and 12 and 13 singly.
        for (std::size_t q = c; q < std::min(c + 8, grains.size()); q += 4) {
            if (all_active(q, 4)) {
                batch.template operator()<4>(q);
                continue;
            }
            for (std::size_t j = q; j < std::min(q + 4, grains.size()); ++j) {
                Grain& g = grains[j];
                if (g.active != 0) finish(g, sample.read(g.position, g.ratio * increment));
            }
        }
    }
    return sum;
}

StereoSum GrainCloud::mix_grains(GrainCloud& cloud, double increment) noexcept { return mix<true>(cloud, increment); }

StereoSum GrainCloud::mix_grains_plain(GrainCloud& cloud, double increment) noexcept {
    return mix<false>(cloud, increment);
}

}  // namespace velmora::synth
