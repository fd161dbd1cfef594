#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <memory>
#include <span>
#include <string_view>
#include <vector>
#include "velmora/synth/stereo_frame.hpp"

namespace velmora::synth {

class SampleSincKernel;


enum class SampleError : std::uint8_t { NoFrames };

// "sample region requires source frames".
std::string_view sample_error_message(SampleError error) noexcept;

// One copy of a sample: the source (factor 1) or a pre-filtered, decimated level.
struct SampleLevel {
    std::vector<float> left;
    std::vector<float> right;
    double factor = 1.0;  // source frames per frame of this level
};

// A read-only stereo sample asset shared by the sample sources, at its own frame rate: the
// source plus decimated levels with growing factors, so that fast reads take frames whose
// bandwidth already suits their speed. Built cold; reads never allocate.
class PreparedSample {
public:
    // The source alone; a source without frames is refused.
    static std::expected<std::shared_ptr<const PreparedSample>, SampleError> create(std::vector<float> left,
                                                                                   std::vector<float> right,
                                                                                   double frame_rate,
                                                                                   bool looping = false);
    // The source and `level_count` levels, each half the rate of the one before (factors 2, 4, …).
    static std::expected<std::shared_ptr<const PreparedSample>, SampleError> prepare(std::vector<float> left,
                                                                                    std::vector<float> right,
                                                                                    double frame_rate,
                                                                                    std::size_t level_count,
                                                                                    bool looping);
    // Levels as given, level 1 first; their factors must grow.
    static std::expected<std::shared_ptr<const PreparedSample>, SampleError> from_levels(SampleLevel source,
                                                                                        std::vector<SampleLevel> levels,
                                                                                        double frame_rate,
                                                                                        bool looping);

    std::uint64_t frame_count() const noexcept { return source_.left.size(); }
    double frame_rate() const noexcept { return frame_rate_; }
    bool looping() const noexcept { return looping_; }
    std::size_t level_count() const noexcept { return levels_.size(); }
    const SampleLevel& level(std::size_t k) const noexcept;
    const std::vector<float>& left() const noexcept { return source_.left; }
    const std::vector<float>& right() const noexcept { return source_.right; }

    // Level k at a position in source frames with a non-negative speed; an empty level is
    // silent. A level past the list stops the program.
    StereoFrame read_level(std::size_t k, double position, double speed) const noexcept;
    // The level for |speed| (level k serves speeds from 2^k), cross-faded linearly toward the
    // next level between their factors.
    StereoFrame read(double position, double speed) const noexcept;
    // Four or eight reads by the rules of `read`, each level's reads in one batch; the second
    // batch runs only when a lane cross-fades. Same bits as `read` lane by lane.
    std::array<StereoFrame, 4> read_lanes4(std::span<const double, 4> positions,
                                           std::span<const double, 4> speeds) const noexcept;
    std::array<StereoFrame, 8> read_lanes8(std::span<const double, 8> positions,
                                           std::span<const double, 8> speeds) const noexcept;

    // The chosen level and the weight of the next one for a speed (exposed for checks).
    struct LevelChoice {
        std::size_t level = 0;
        double weight = 0.0;  // of level + 1; 0 reads the level alone
    };
    LevelChoice choose_level(double speed) const noexcept;

private:
    PreparedSample(SampleLevel source, std::vector<SampleLevel> levels, double frame_rate, bool looping);
    template <std::size_t N>
    std::array<StereoFrame, N> read_lanes(std::span<const double, N> positions,
                                          std::span<const double, N> speeds) const noexcept;

    SampleLevel source_;
    std::vector<SampleLevel> levels_;
    const SampleSincKernel* kernel_ = nullptr;
    double frame_rate_ = 48000.0;
    bool looping_ = false;
};

// A source region in frames: at least one frame, `end` exclusive.
struct SampleRegion {
    std::uint64_t first = 0;
    std::uint64_t end = 1;
    // The region's last offset, end − first − 1.
    std::uint64_t last_offset() const noexcept { return end - first - 1; }
};

// The region of fractions `start`..`end` of `frames` frames; stops the program for 0 frames.
SampleRegion sample_region(float start, float end, std::uint64_t frames) noexcept;

// Playback speed as the sources take it: clamped to ±1e6, non-finite 0.
double sanitize_speed(double speed) noexcept;

}  // namespace velmora::synth
