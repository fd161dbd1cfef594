#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <utility>

#include "velmora/fx/filter/tpt_svf.hpp"
#include "velmora/fx/history/history_buffer.hpp"

namespace velmora::fx {

// What the rotary speaker takes of the graph's layout: four histories, each long enough for
// sound to travel 2.57 m (the farthest microphone plus the horn radius) at 343 m/s, plus 3
// samples for the cubic read.
struct RotaryLayout {
    static constexpr double travel_ms = 7.49271137026239;

    std::array<std::uint64_t, 4> lengths{};
    std::array<std::uint64_t, 4> bytes{};
    std::uint64_t total_bytes = 0;
    std::uint64_t histories = 0;  // non-empty ones
    float sample_rate = 48000.0f;

    // nullopt when a byte size or the total does not fit in 64 bits.
    static std::optional<RotaryLayout> plan(float sample_rate);
};

struct RotaryChannel {
    DelayLine low;
    DelayLine high;
    TptSvf64 a;  // the crossover pair
    TptSvf64 b;
    float high_cut_state = 0.0f;
};

// A rotating mouth: its direction per frame in two histories, its phase and gliding speed.
struct Rotor {
    DelayLine cosine;
    DelayLine sine;
    double phase = 0.0;   // cycles, [0, 1)
    double speed = 0.0;   // Hz, current
    double target = 0.0;  // Hz
    double acceleration = 1.0;
    double deceleration = 1.0;
    double radius = 0.0;  // m
    double floor = 0.0;   // directivity when facing away
    double angle_scale = 0.0;
    double angle_offset = 0.0;  // cycles
};

// The rotary speaker node: each channel split at the cabinet crossover, the low band delayed by
// the path from the drum's turning mouth to the channel's microphone and the high band by the
// horn's, solved at the time the sound left the mouth, so the moving path gives the Doppler
// shift; then directivity, distance gain, high cut and trim. Built on the control side;
// process, update_parameters and reset run on the render thread and never allocate.
struct RotarySpeaker {
    static constexpr std::size_t value_count = 18;
    using Values = std::array<double, value_count>;
    static constexpr double speed_of_sound = 343.0;  // m/s

    std::array<RotaryChannel, 2> channels;
    std::array<Rotor, 2> rotors;  // drum, horn
    std::array<std::array<double, 2>, 2> microphones{};  // left, right unit vectors
    Values values{};
    float sample_rate = 48000.0f;
    float wet_trim = 1.0f;
    float high_cut = 1.0f;
    // The microphone distance and Doppler share in use, kept inside their rows so every read
    // stays inside the histories.
    double distance = 0.62;
    double doppler = 1.0;

    // Exactly 18 values, else the program stops with "rotary speaker descriptor shape".
    static RotarySpeaker create(const RotaryLayout& layout, std::span<const double> values);

    void update_parameters(std::span<const double> values);
    std::pair<float, float> process(float l, float r);
    void reset();
    bool is_idle() const;

    struct Path {
        double samples;  // geometric path length in samples
        double directivity;
    };
    // The direction `delay` frames ago, linear between whole frames.
    static std::pair<double, double> rotor_direction(const Rotor& rotor, double delay);
    // The path from the rotor's mouth, as it was when the sound now arriving left it, to the
    // microphone at direction u: three fixed-point passes.
    static Path rotor_path(const Rotor& rotor, const std::array<double, 2>& u, double distance, double per_metre);

private:
    // One channel with its (drum, horn) paths.
    float process_channel(RotaryChannel& c, const std::array<Path, 2>& paths, float x, double nominal,
                          std::array<double, 2> balance);
};

inline std::pair<double, double> RotarySpeaker::rotor_direction(const Rotor& rotor, double delay) {
    // The current frame's direction is written before the reads, so delay + 1 is `delay` ago.
    const double shifted = delay + 1.0;
    const std::uint64_t n = whole_delay(shifted);
    const auto t = static_cast<float>(shifted - whole_as_double(n));
    const float c0 = rotor.cosine.at(n), c1 = rotor.cosine.at(n + 1);
    const float s0 = rotor.sine.at(n), s1 = rotor.sine.at(n + 1);
    return {c0 + (c1 - c0) * t, s0 + (s1 - s0) * t};
}

}  // namespace velmora::fx
