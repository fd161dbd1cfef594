#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <span>
#include <string_view>
#include <vector>

#include "velmora/onnx/model_pins.hpp"
#include "velmora/onnx/runtime_identity.hpp"
#include "velmora/pcm/audio_buffer.hpp"
#include "velmora/pitch/pitch_error.hpp"

namespace velmora {
class CancelFlag;
}

namespace velmora::pitch {

// One byte per 0.48 s of the recording (7,680 samples at 16 kHz): 1 inside a piano-dominant
// passage, 0 outside. A note starting at t ms falls in frame floor(max(t - 240, 0) / 480).
using PianoPassageMask = std::vector<std::uint8_t>;

namespace mask {

// True when any frame is flagged.
bool any_set(const PianoPassageMask& mask);

}  // namespace mask

namespace audioset {

inline constexpr std::uint32_t model_sample_rate = 16000;
inline constexpr std::size_t frame_samples = 7680;      // 0.48 s
inline constexpr std::size_t chunk_frames = 16;
inline constexpr std::size_t chunk_samples = chunk_frames * frame_samples;
inline constexpr std::size_t input_tail_samples = 7920;  // each input reaches this far past its frames
inline constexpr std::size_t class_count = 521;
inline constexpr std::size_t piano_class = 148;
inline constexpr float piano_floor = 0.1f;
inline constexpr float dominance_factor = 4.0f;

inline constexpr std::string_view input_name = "waveform";
inline constexpr std::string_view output_name = "output_0";

// Whether this build carries the sound-event classifier.
bool built_in();

// The piano-dominant passages of a recording (any rate and layout), ceil(n / 7,680) frames for
// n samples at 16 kHz, with the built-in classifier. Cancelling `cancel` stops a chunk in
// progress. Without the built-in classifier, or with one that does not match its pin:
// BackendUnavailable.
std::expected<PianoPassageMask, PitchError> score_classes(const pcm::AudioBuffer& audio,
                                                          const OnnxRuntimeIdentity& runtime, CancelFlag& cancel);

// The same run on a classifier graph held by the caller, checked against `pin`.
std::expected<PianoPassageMask, PitchError> score_classes(std::span<const std::uint8_t> graph, const ModelPin& pin,
                                                          const pcm::AudioBuffer& audio,
                                                          const OnnxRuntimeIdentity& runtime, CancelFlag& cancel);

// The raw flag of one frame's 521 scores: the piano class at least 0.1 and more than four
// times the strongest competing class.
bool piano_dominant(std::span<const float> scores);

}  // namespace audioset

namespace classes {

// The largest score among the competing classes (indices 0-3, 24-30, 134-146, 155-171 and
// 180-196), or 0 when all are below 0; a value that is not a number never wins.
float max_of(std::span<const float> scores);

}  // namespace classes

namespace passages {

// The majority-smoothed flags of frames first..end-1: a frame is set when more than half of
// the frames k-2..k+2 (clipped to the list) are set.
std::vector<std::uint8_t> smooth(std::span<const std::uint8_t> flags, std::size_t first, std::size_t end);

// Sets every frame whose both neighbours are set, in ascending order.
void fill_gaps(std::vector<std::uint8_t>& flags);

}  // namespace passages

}  // namespace velmora::pitch
