#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <span>
#include <string>
#include <variant>
#include <vector>

#include "velmora/chord/posterior.hpp"
#include "velmora/onnx/model_pins.hpp"
#include "velmora/onnx/runtime_identity.hpp"
#include "velmora/onnx/session.hpp"
#include "velmora/pcm/audio_buffer.hpp"
#include "velmora/pcm/pcm_error.hpp"

// The chord model: a constant-Q front end and a classifier, run window by window.
namespace velmora::chord_model {

inline constexpr std::uint32_t sample_rate = 22050;
inline constexpr std::size_t window_samples = 220500;  // 10 s
inline constexpr std::size_t model_frames = 108;
inline constexpr std::size_t spectrum_bins = 144;
inline constexpr float spectrum_padding = -2.2279880046844482f;
inline constexpr const char* front_end_file = "btc-170-cqt.onnx";
inline constexpr const char* classifier_file = "btc-170-log-cqt.onnx";

// Errors: the audio conversion's, or an inference text shown behind "BTC chord inference: ".
struct InferenceError {
    std::string text;
};
using ChordModelError = std::variant<pcm::PcmError, InferenceError>;

std::string message(const ChordModelError& error);

// The loaded model, owned by the caller for one recognition.
struct ChordModel {
    onnx::Session front_end;
    onnx::Session classifier;
};

// Loads the classifier at `classifier_path` and the front end beside it, checking both against
// their pins (this build's unless given) before any session is made. A pin this build does
// not carry fails with its Unavailable text.
std::expected<ChordModel, ChordModelError> load(const std::filesystem::path& classifier_path,
                                                const OnnxRuntimeIdentity& runtime,
                                                const ModelPins& pins = ModelPins::built_in());

// Posterior frames of the audio, any rate and layout; times start at 0.
std::expected<std::vector<chord::PosteriorFrame>, ChordModelError> infer(ChordModel& model,
                                                                          const pcm::AudioBuffer& audio);

// Size first, then digest; an inference error naming `path` on a mismatch.
std::expected<void, ChordModelError> check_model_file(const std::filesystem::path& path, std::uint64_t expected_bytes,
                                                      std::string_view expected_digest);

std::expected<onnx::Session, ChordModelError> open_session(const std::filesystem::path& path);

// The named output as 108 × width floats, frame-major, after checking its shape and values.
std::expected<std::vector<float>, ChordModelError> output_matrix(const onnx::RunOutputs& outputs, std::string_view name,
                                                                 std::size_t width);

// Valid model frames of a window holding `samples` real samples: min(⌊⌈u/2⌉/1024⌋, 107) + 1.
std::uint64_t valid_frames(std::uint64_t samples);

}  // namespace velmora::chord_model
