#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "velmora/pitch/key_activations.hpp"
#include "velmora/pitch/pitch_error.hpp"
#include "velmora/pitch/progress.hpp"

namespace velmora {
class CancelFlag;
}

namespace velmora::pitch::basic_pitch {

inline constexpr std::uint32_t model_sample_rate = 22050;
inline constexpr std::size_t window_samples = 43844;
inline constexpr std::size_t hop_samples = 36164;
inline constexpr std::size_t leading_zeros = 3840;
inline constexpr std::size_t trimmed_rows = 15;      // dropped at each end of a window's output
inline constexpr std::size_t kept_rows = 142;        // of the published model's 172 rows
inline constexpr std::size_t minimum_window_rows = 2 * trimmed_rows + 1;

inline constexpr std::string_view input_name = "serving_default_input_2:0";
inline constexpr std::string_view note_output = "StatefulPartitionedCall:1";
inline constexpr std::string_view onset_output = "StatefulPartitionedCall:2";

// The window plan of one run: the prepared signal behind 3,840 zeros.
struct WindowPlan {
    std::vector<float> samples;
    std::uint64_t next_start = 0;
    std::uint64_t hop = hop_samples;
    std::uint64_t expected_frames = 0;  // floor(n * 142 / 36,164) for n prepared samples
};

WindowPlan plan_windows(std::span<const float> prepared);

// floor(n * 142 / 36,164) without overflow.
std::uint64_t expected_frames(std::uint64_t prepared_samples);

// Intra-op threads for the note model: 2 up to 5 hardware threads (or when unknown), else
// half of them up to 6.
unsigned intra_op_threads(std::optional<unsigned> parallelism);

using Progress = pitch::Progress;

// Runs the model on one window of `window_samples` samples and appends the kept note rows,
// then the kept onset rows, to the two lists.
using WindowRun = std::function<std::expected<void, PitchError>(std::span<const float> window,
                                                                std::vector<float>& note,
                                                                std::vector<float>& onset)>;

// The window loop: one run per hop until the expected frames are gathered, with the cancel
// flag polled before and after each run; then the lists are cut to the expected frames.
std::expected<KeyActivations, PitchError> run_windows(WindowPlan& plan, const CancelFlag& cancel,
                                                      const WindowRun& run, const Progress& progress);

// Cuts both lists to at most `expected_frames` frames and checks them.
std::expected<KeyActivations, PitchError> finish(std::vector<float> note, std::vector<float> onset,
                                                 std::uint64_t expected_frames);

}  // namespace velmora::pitch::basic_pitch

namespace velmora::pitch::tensor_output {

// A shape as a bracketed list, "[1, 1001, 88]".
std::string shape_text(std::span<const std::int64_t> shape);

// Appends rows 15 .. frames-16 of every batch item of one model output, after checking its
// shape ([batch, frames, 88] or [frames, 88], at least 31 frames) and element count.
std::expected<void, PitchError> append_rows(std::string_view name, std::span<const std::int64_t> shape,
                                            std::span<const float> values, std::vector<float>& target);

}  // namespace velmora::pitch::tensor_output
