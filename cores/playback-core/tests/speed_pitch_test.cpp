// Playback at another speed, then the pitch shifter at −12·log2(speed) semitones, as the device
// callback runs them: the sine keeps its pitch.
#include <gtest/gtest.h>

#include <cmath>

#include "pitch_estimate.hpp"
#include "player_fixture.hpp"
#include "velmora/fx/pitch_shifter.hpp"

namespace velmora::playback {
namespace {

constexpr std::uint32_t rate = 48000;
constexpr std::size_t block = 512;

struct Rendered {
    std::vector<float> left;
    std::vector<float> right;
    std::vector<float> phases;  // the left shifter's phase before each sample
};

// Plays a sine at the given speed and passes each channel through its own shifter; with shift
// false the shifters still run, at 0 semitones.
Rendered play(double hz, double speed, bool shift) {
    // The source must outlast the render: 1.3 s of output at speed 1.5 uses about 1.95 s of the
    // 2.5 s tone.
    const std::vector<float> tone = fx::test::sine(hz, rate, static_cast<std::size_t>(2.5 * rate));
    TransportSettings s = test::playing_settings();
    s.speed = speed;
    auto start = BufferPlayer::create(rate, test::mono_tracks(rate, {tone}), s, 0);
    fx::PitchShifter left_shifter(static_cast<float>(rate));
    fx::PitchShifter right_shifter(static_cast<float>(rate));
    // Cancels the pitch change that speed causes: speed 0.5 drops an octave and gives +12, speed
    // 1.5 gives about -7.02.
    const auto semitones = static_cast<float>(-12.0 * std::log2(speed));
    Rendered out;
    std::vector<float> l(block);
    std::vector<float> r(block);
    const std::size_t skip = static_cast<std::size_t>(0.3 * rate);  // the shifter's ring fills
    for (std::size_t done = 0; done < static_cast<std::size_t>(1.3 * rate); done += block) {
        left_shifter.set_semitones(shift ? semitones : 0.0f);
        right_shifter.set_semitones(shift ? semitones : 0.0f);
        start.player.render(l, r);
        for (std::size_t i = 0; i < block; ++i) {
            // Read before process() so that phases[i] belongs to left[i].
            const float phase = left_shifter.phase();
            const float yl = left_shifter.process(l[i]);
            const float yr = right_shifter.process(r[i]);
            // Early samples still pass through both shifters to advance their state; only the
            // recording is skipped, leaving about one second.
            if (done + i < skip) continue;
            out.left.push_back(yl);
            out.right.push_back(yr);
            out.phases.push_back(phase);
        }
    }
    return out;
}

TEST(SpeedPitch, ShifterKeepsThePitchOfASineAtEverySpeed) {
    for (const double hz : {220.0, 440.0, 880.0}) {
        for (const double speed : {0.5, 0.8, 1.25, 1.5}) {
            const Rendered r = play(hz, speed, true);
            const double pitch = fx::test::segment_pitch(r.left, r.phases, rate);
            // One percent is about 17 cents, well under a semitone.
            EXPECT_NEAR(pitch / hz, 1.0, 0.01) << hz << " Hz at speed " << speed << ": " << pitch << " Hz";
            // Both channels carry the same mono track, so two shifters with equal settings must
            // agree bit for bit.
            EXPECT_EQ(r.left, r.right);
        }
    }
}

TEST(SpeedPitch, WithoutTheShifterThePitchFollowsTheSpeed) {
    for (const double speed : {0.5, 1.5}) {
        const Rendered r = play(440.0, speed, false);
        const std::vector<float> no_shift_phases(r.left.size(), 0.0f);
        const double pitch = fx::test::segment_pitch(r.left, no_shift_phases, rate);
        // Unshifted, 440 Hz should read as 220 Hz at speed 0.5 and 660 Hz at 1.5.
        EXPECT_NEAR(pitch / (440.0 * speed), 1.0, 0.002) << speed;
    }
}

}  // namespace
}  // namespace velmora::playback
