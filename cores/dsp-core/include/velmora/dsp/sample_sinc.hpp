#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

namespace velmora::dsp {

inline constexpr std::size_t sinc_taps = 64;
inline constexpr std::size_t sinc_phases = 512;
inline constexpr std::size_t sinc_phase_rows = sinc_phases + 1;
inline constexpr std::size_t sinc_levels = 32;
inline constexpr std::size_t sinc_table_floats = sinc_levels * sinc_phase_rows * sinc_taps;

// One stereo read at a fractional position of a source. Both channels have the same length; the
// left length addresses the source.
struct SincRead {
    std::span<const float> left;
    std::span<const float> right;
    double position = 0.0;  // in samples of the source
    double ratio = 1.0;     // read step relative to the source rate; at or below 1 is full bandwidth
};

// What a kernel receives per read: 64 taps at the selected level and phase, and the fractions
// toward the next phase row and the next level.
struct SincRow {
    const float* row = nullptr;
    double phase_fraction = 0.0;
    double level_fraction = 0.0;
};

// 64 samples per channel, source index i − 31 … i + 32 for the integer part i of the position.
inline constexpr std::array<float, sinc_taps> silent_window{};

struct SincWindow {
    std::span<const float, sinc_taps> left{silent_window};
    std::span<const float, sinc_taps> right{silent_window};
};

struct StereoSample {
    double left = 0.0;
    double right = 0.0;
};

// Built by the voice side: the tap table (level l, phase row r starts at (513·l + r)·64) and the
// kernels that combine rows and windows. `context` is handed to every kernel unchanged. The
// preparation kernel may be absent, or decline by returning false; it then fills nothing useful.
struct SincKernelBank {
    using Single = StereoSample (*)(const void* context, const SincRow& row, const SincWindow& window);
    using Four = void (*)(const void* context, std::span<const SincRow, 4> rows, std::span<const SincWindow, 4> windows,
                          std::span<StereoSample, 4> out);
    using Eight = void (*)(const void* context, std::span<const SincRow, 8> rows,
                           std::span<const SincWindow, 8> windows, std::span<StereoSample, 8> out);
    using Prepare8 = bool (*)(const void* context, std::span<const float> taps, std::span<const SincRead, 8> reads,
                              std::span<SincRow, 8> rows, std::span<std::int64_t, 8> starts);

    std::span<const float> taps;  // sinc_table_floats entries
    Single single = nullptr;
    Four four = nullptr;
    Eight eight = nullptr;
    Prepare8 prepare8 = nullptr;
    const void* context = nullptr;
};

namespace sinc_window {

// The selected row and the window start s = i − 31.
struct RowChoice {
    SincRow row;
    std::int64_t start = 0;
};

// A finite position of magnitude 2^63 or more: wrap takes it modulo the left length, clamp puts
// the whole window outside the source (−64, or the length + 64).
double normalise_position(double position, std::size_t length, bool wrap);
std::array<SincRead, 4> normalise_positions4(std::span<const SincRead, 4> reads, bool wrap);
std::array<SincRead, 8> normalise_positions8(std::span<const SincRead, 8> reads, bool wrap);

// Row, fractions and window start for a (normalised) position and ratio; a table shorter than
// sinc_table_floats stops the program.
RowChoice select_row(std::span<const float> taps, double position, double ratio);

// The 128-float window (64 left, then 64 right) from window start `start`. An empty source, or a
// right channel shorter than the left, stops the program.
void gather_wrapped(std::span<const float> left, std::span<const float> right, std::int64_t start,
                    std::span<float, 2 * sinc_taps> out);
void gather_clamped(std::span<const float> left, std::span<const float> right, std::int64_t start,
                    std::span<float, 2 * sinc_taps> out);

// The window in place when it lies inside the source, else none.
std::optional<SincWindow> direct_window(std::span<const SincRead> batch, std::size_t index);

StereoSample read_at(const SincKernelBank& bank, std::span<const float> left, std::span<const float> right,
                     double position, double ratio, bool wrap);
void read4(const SincKernelBank& bank, std::span<const SincRead, 4> reads, bool wrap, std::span<StereoSample, 4> out);
void read8(const SincKernelBank& bank, std::span<const SincRead, 8> reads, bool wrap, std::span<StereoSample, 8> out);

}  // namespace sinc_window

}  // namespace velmora::dsp
