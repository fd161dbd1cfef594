#pragma once

#include <array>
#include <cstdint>

namespace velmora::filter {

enum class LadderResponse : std::uint8_t { Lowpass = 0, Highpass = 1 };

// Ten taps in order: lowpass 6/12/18/24 dB/oct (y1..y4), highpass 6/12/18/24 dB/oct, bandpass
// 12 and 24 dB/oct.
using LadderTaps32 = std::array<float, 10>;
using LadderTaps64 = std::array<double, 10>;

// A four-stage transistor-ladder lowpass with global feedback and a blend between linear and
// tanh stages, discretised by the trapezoidal rule and solved for all four stages at once:
// in closed form when the stages are linear, by a damped Newton iteration otherwise. The
// binary32 entries use the plain solver, the binary64 entries the precise one. Audio thread;
// never allocates.
struct LadderFilter {
    // Sanitised controls of the last update: cutoff Hz, resonance, drive dB, saturation,
    // compensation. Under tag 0 each holds a binary32 value exactly.
    std::uint8_t cache_tag = 0;  // 0 binary32 controls cached, 1 binary64
    std::array<double, 5> cached{};
    double sample_rate = 48000.0;
    double g = 0.0;             // stage gain tan(π·fc/fs)
    double k = 0.0;             // feedback gain 4·resonance
    double input_factor = 1.0;  // (1 + compensation·k) · 10^(drive/20)
    std::array<double, 4> s{};  // integrator states
    std::array<double, 4> y{};  // stage outputs of the last solve, the next solve's start
    double residual = 0.0;      // of the last solve
    std::uint64_t missed_tolerance = 0;  // saturating
    std::uint64_t sanitised_values = 0;  // saturating
    std::uint8_t iterations = 0;         // of the last solve
    // The plain solver's tanh of its last stage outputs, reused when the next solve starts
    // there (tanh(+0) = +0 makes the zero start valid).
    std::array<double, 4> tanh_at{};
    std::array<double, 4> tanh_value{};

    static constexpr int max_steps = 16;

    // A non-finite rate is 48000, others are clamped to 8000..1536000; cutoff min(0.45·fs,
    // 1200 Hz), resonance 0.2, drive 0 dB, saturation 1, compensation 0.
    static LadderFilter create(float sample_rate) noexcept;

    // The tangent is computed when the cutoff or the cached precision changed, the feedback
    // and input gain when resonance, drive, compensation or the cached precision changed.
    void update_controls(float cutoff_hz, float resonance, float drive_db, float saturation,
                         float compensation) noexcept;
    void update_controls_f64(double cutoff_hz, double resonance, double drive_db, double saturation,
                             double compensation) noexcept;

    // One sample: the plain solver with binary32 taps, the precise solver with binary64 taps.
    LadderTaps32 process(float x) noexcept;
    LadderTaps64 process_f64(double x) noexcept;

    // Stage states, outputs and diagnostics to 0; controls and their cache stay.
    void reset() noexcept;

    double saturation() const noexcept { return cached[3]; }
};

// The sliding tap: slope 6..24 dB/oct (non-finite: 24) interpolates linearly between
// neighbouring taps of the response's group.
float slope_tap(const LadderTaps32& taps, LadderResponse response, float slope_db) noexcept;
double slope_tap(const LadderTaps64& taps, LadderResponse response, double slope_db) noexcept;

}  // namespace velmora::filter
