#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "velmora/onnx/model_pins.hpp"
#include "velmora/onnx/runtime_identity.hpp"
#include "velmora/pcm/audio_buffer.hpp"
#include "velmora/pitch/pitch_error.hpp"
#include "velmora/pitch/progress.hpp"
#include "velmora/pitch/transcribed_note.hpp"

namespace velmora {
class CancelFlag;
}

namespace velmora::pitch::piano_model {

inline constexpr std::uint32_t model_sample_rate = 16000;
inline constexpr std::size_t segment_samples = 160000;  // 10 s, zero-padded at the end
inline constexpr std::size_t hop_samples = 80000;       // 5 s
inline constexpr std::size_t frame_samples = 160;       // 10 ms
inline constexpr std::size_t segment_frames = 1001;
inline constexpr std::size_t first_kept_frame = 250;    // of every segment but the first
inline constexpr std::size_t kept_end_frame = 750;      // of every segment but the last

inline constexpr std::string_view input_name = "waveform";
inline constexpr std::string_view reg_onset_output = "reg_onset_output";
inline constexpr std::string_view reg_offset_output = "reg_offset_output";
inline constexpr std::string_view frame_output = "frame_output";
inline constexpr std::string_view velocity_output = "velocity_output";

// Whether this build carries the packed piano model.
bool built_in();

// Transcribes piano notes ("piano-note") with the built-in model, sorted by start, then
// pitch. `onset_threshold` must lie in 0..1. Cancelling `cancel` stops a segment in progress;
// nothing partial is returned with an error. Without the built-in model, or with a container
// that does not match its pin: BackendUnavailable.
std::expected<std::vector<TranscribedNote>, PitchError> infer(const pcm::AudioBuffer& audio,
                                                              const OnnxRuntimeIdentity& runtime,
                                                              float onset_threshold, CancelFlag& cancel,
                                                              const Progress& progress);

// The same run on a packed-model container held by the caller, checked against `pin`.
std::expected<std::vector<TranscribedNote>, PitchError> infer(std::span<const std::uint8_t> container,
                                                              const ModelPin& pin, const pcm::AudioBuffer& audio,
                                                              const OnnxRuntimeIdentity& runtime,
                                                              float onset_threshold, CancelFlag& cancel,
                                                              const Progress& progress);

// Intra-op threads of the piano model: the available parallelism clamped to 1..4, 1 when unknown.
unsigned intra_op_threads(std::optional<unsigned> parallelism);

}  // namespace velmora::pitch::piano_model
