#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <utility>

#include "velmora/fx/filter/tpt_svf.hpp"
#include "velmora/fx/resonance/peaks.hpp"

namespace velmora::fx {

// The tracker's input filters per channel: a DC-blocking high-pass and an eighth-order
// Butterworth low-pass of four sections at fa, all at the full rate.
struct OctaveFilters {
    std::array<TptSvf64, 2> dc_block;
    std::array<std::array<TptSvf64, 4>, 2> lowpass;

    static OctaveFilters create(float sample_rate, double lowpass_hz);
};

// A normalized-autocorrelation pitch tracker on a decimated, band-limited copy of the input,
// with sliding sums per lag. Built on the control side; push runs per frame and never allocates.
struct PitchTracker {
    static constexpr std::size_t ring_frames = 512;
    static constexpr std::size_t lag_slots = 276;

    std::uint32_t decimation = 16;  // D
    double decimated_rate = 3000.0;  // fd
    double lowpass_hz = 840.0;       // fa
    OctaveFilters filters;
    std::array<std::array<double, 2>, ring_frames> ring{};
    std::uint32_t write = 0;
    std::uint32_t fill = 0;
    std::array<double, lag_slots> cross{};  // by lag
    std::array<double, lag_slots> energy_now{};
    std::array<double, lag_slots> energy_lagged{};
    std::uint32_t window = 108;  // W
    std::uint32_t hop = 11;      // H
    std::uint32_t max_lag = 138;  // Lmax
    std::uint32_t decimation_countdown = 16;
    std::uint32_t hop_countdown = 1;
    // Scratch of one analysis, kept here so that an analysis frame clears nothing.
    std::array<double, lag_slots> normalized{};
    std::array<HarmonicCandidate, lag_slots> peaks{};

    enum class Outcome : std::uint8_t { NoPitch = 0, Pitch = 1, NoAnalysis = 2 };
    struct Result {
        Outcome outcome = Outcome::NoAnalysis;
        double frequency = 0.0;
        double confidence = 0.0;
    };

    static PitchTracker create(float sample_rate);

    // One full-rate frame; notes above `tracking_high_hz` are not reported as a subharmonic.
    Result push(double left, double right, double tracking_high_hz);

    void reset();
};

// The octave generator: tracks the fundamental of a monophonic input and adds sine voices one
// octave down, two octaves down and one octave up, with colour harmonics, an envelope following
// the input level, a subsonic high-pass and a voice low-pass. Built on the control side; process,
// update_parameters and reset run on the render thread and never allocate.
struct Octave {
    enum Value : std::size_t {
        DryLevel,
        OctaveDown,
        TwoOctavesDown,
        OctaveUp,
        SubColor,
        UpperColor,
        SubsonicHz,
        VoiceCutoffHz,
        TrackingLowHz,
        TrackingHighHz,
        LockConfidence,
        NoteFloorDb,
        AttackMs,
        ReleaseMs,
        GlideMs,
        Count
    };

    bool candidate = false;
    double candidate_frequency = 0.0;
    double candidate_confidence = 0.0;
    PitchTracker tracker;
    float lock_frequency = 0.0f;
    float lock_confidence = 0.0f;
    std::array<double, Count> values{};
    double phase = 0.0;
    std::array<float, 2> subsonic{};
    double attack = 1.0;
    double release = 1.0;
    double glide = 1.0;
    double follower = 1.0;
    double floor = 0.0;
    double mean_square = 0.0;
    double glided = 0.0;
    double envelope = 0.0;
    float sample_rate = 48000.0f;
    float voice_state = 0.0f;
    float voice_coefficient = 1.0f;
    float subsonic_coefficient = 0.0f;

    // Fifteen values; a different count stops with "octave descriptor shape".
    static Octave create(float sample_rate, std::span<const double> values);

    void update_parameters(std::span<const double> values);

    std::pair<float, float> process(float left, float right);

    void reset();

    bool is_idle() const {
        return subsonic[0] == 0.0f && subsonic[1] == 0.0f && voice_state == 0.0f && envelope == 0.0;
    }
};

}  // namespace velmora::fx
