/*
 * Turns audio into chord posteriors with two ONNX models, the output of the first feeding the
 * second. Loading settles pins, file contents and runtime before it opens a session. Inference
 * converts the audio to mono at the model's rate, then handles one 10 s window at a time and
 * appends its frames to a single list. Both model outputs pass the same shape and value check
 * before use, and the first failure ends the call with no partial result.
 */
#include "velmora/chordmodel/chord_model.hpp"

#include <algorithm>
#include <cmath>
#include <thread>

#include "velmora/onnx/packed_model.hpp"
#include "velmora/onnx/runtime_binding.hpp"

#include "velmora/resample/rate_converter.hpp"

namespace velmora::chord_model {
namespace {

ChordModelError inference(std::string text) { return InferenceError{std::move(text)}; }

}  // namespace

std::string message(const ChordModelError& error) {
    if (const auto* pcm = std::get_if<pcm::PcmError>(&error)) return pcm::message(*pcm);
    return "BTC chord inference: " + std::get<InferenceError>(error).text;
}

// Halving before adding the remainder rounds up without the overflow that u + 1 could cause. 2046
// gives 1023 / 1024 = 0, so 1 frame; 2047 gives 1024 / 1024 = 1, so 2. The cap keeps the result
// within the 108 rows that infer indexes.
std::uint64_t valid_frames(std::uint64_t u) { return std::min<std::uint64_t>((u / 2 + u % 2) / 1024, 107) + 1; }

std::expected<void, ChordModelError> check_model_file(const std::filesystem::path& path, std::uint64_t expected_bytes,
                                                      std::string_view expected_digest) {
    auto digest = PackedModel::model_file_digest(path);
    if (!digest) return std::unexpected(inference(velmora::message(digest.error())));
    if (digest->bytes != expected_bytes) return std::unexpected(inference("model size mismatch: " + path.string()));
    // The length test makes an empty or cut digest fail even when the pin holds the same text.
    if (digest->sha256.size() != 64 || digest->sha256 != expected_digest) {
        return std::unexpected(inference("model SHA-256 mismatch: " + path.string()));
    }
    return {};
}

std::expected<onnx::Session, ChordModelError> open_session(const std::filesystem::path& path) {
    const auto parallelism = onnx::available_parallelism();
    // Uses at most 8 threads, so 16 available become 8 and 4 stay 4; an unknown count falls back
    // to 1.
    const unsigned n = parallelism ? std::min(*parallelism, 8u) : 1u;
    auto options = onnx::session_builder(n);
    if (!options) return std::unexpected(inference(velmora::message(options.error())));
    auto session = onnx::session_from_model_path(std::move(*options), path);
    if (!session) return std::unexpected(inference(velmora::message(session.error())));
    return std::move(*session);
}

std::expected<ChordModel, ChordModelError> load(const std::filesystem::path& classifier_path,
                                                const OnnxRuntimeIdentity& runtime, const ModelPins& pins) {
    // A bare file name has no parent path, so the front end is then looked up in the current
    // directory.
    const std::filesystem::path folder =
        classifier_path.has_parent_path() ? classifier_path.parent_path() : std::filesystem::path(".");
    const std::filesystem::path front_end_path = folder / front_end_file;
    // Both pins are tested before any file is read, so a pin that is not carried is reported even
    // if its file is absent or wrong.
    for (const ModelPin* pin : {&pins.chord_classifier, &pins.chord_front_end}) {
        if (!pin->carried()) return std::unexpected(inference(velmora::message(pin->not_in_build())));
    }
    if (auto ok = check_model_file(classifier_path, pins.chord_classifier.bytes, pins.chord_classifier.sha256); !ok) {
        return std::unexpected(ok.error());
    }
    if (auto ok = check_model_file(front_end_path, pins.chord_front_end.bytes, pins.chord_front_end.sha256); !ok) {
        return std::unexpected(ok.error());
    }
    // Binding waits until both files have passed and must come before the first session is opened.
    if (auto bound = onnx_runtime::bind_verified(runtime); !bound) {
        return std::unexpected(inference(velmora::message(bound.error())));
    }
    ChordModel model;
    auto front = open_session(front_end_path);
    if (!front) return std::unexpected(front.error());
    model.front_end = std::move(*front);
    auto classifier = open_session(classifier_path);
    if (!classifier) return std::unexpected(classifier.error());
    model.classifier = std::move(*classifier);
    return model;
}

std::expected<std::vector<float>, ChordModelError> output_matrix(const onnx::RunOutputs& outputs, std::string_view name,
                                                                 std::size_t width) {
    const auto index = outputs.index_of(name);
    if (!index) return std::unexpected(inference("missing output " + std::string(name)));
    auto tensor = outputs.float_tensor(*index);
    if (!tensor) return std::unexpected(inference(velmora::message(tensor.error())));
    const std::vector<std::int64_t> shape{1, static_cast<std::int64_t>(model_frames), static_cast<std::int64_t>(width)};
    // One NaN or infinity rejects the whole tensor, so such values never reach the classifier or
    // the scores.
    const bool finite = std::all_of(tensor->values.begin(), tensor->values.end(), [](float v) { return std::isfinite(v); });
    if (tensor->shape != shape || tensor->values.size() != model_frames * width || !finite) {
        return std::unexpected(inference("invalid " + std::string(name) + " tensor shape or values"));
    }
    return std::vector<float>(tensor->values.begin(), tensor->values.end());
}

std::expected<std::vector<chord::PosteriorFrame>, ChordModelError> infer(ChordModel& model,
                                                                          const pcm::AudioBuffer& audio) {
    auto mono = audio.conformed(pcm::AudioTarget{pcm::ChannelLayout::mono(), sample_rate}, resample::sinc_rate_converter());
    if (!mono) return std::unexpected(std::move(mono.error()));
    const std::span<const float> samples(mono->samples.data(), static_cast<std::size_t>(mono->frames()));
    // Measured on the converted samples, this is the limit that cuts off the last posterior frame.
    const float duration = static_cast<float>(samples.size()) / static_cast<float>(sample_rate);

    std::vector<chord::PosteriorFrame> frames;
    std::vector<float> window(window_samples);
    // The strict comparison gives no window for empty audio and exactly one for 220500 samples.
    for (std::uint64_t w = 0; w * window_samples < samples.size(); ++w) {
        const std::size_t offset = static_cast<std::size_t>(w * window_samples);
        const std::size_t u = std::min(window_samples, samples.size() - offset);
        // Only the last window can hold a single sample. It adds no frames, so 220501 samples give
        // the same 108 as 220500.
        if (u == 1) continue;
        // The buffer is reused, so without this a short last window would still carry samples of
        // the one before.
        std::fill(window.begin(), window.end(), 0.0f);
        std::copy_n(samples.begin() + static_cast<std::ptrdiff_t>(offset), u, window.begin());
        // The tensor takes a span over this variable, so it needs storage that lasts through the
        // run.
        const std::int64_t valid = static_cast<std::int64_t>(u);
        const std::vector<onnx::InputTensor> front_inputs{
            {"audio", {1, static_cast<std::int64_t>(window_samples)}, std::span<const float>(window)},
            {"valid_samples", {1}, std::span<const std::int64_t>(&valid, 1)},
        };
        auto front = model.front_end.run(nullptr, front_inputs);
        if (!front) return std::unexpected(inference(velmora::message(front.error())));
        auto spectrum = output_matrix(*front, "log_cqt", spectrum_bins);
        if (!spectrum) return std::unexpected(spectrum.error());
        const std::uint64_t v = valid_frames(u);
        // Rows past the valid frames come from zero-filled audio and are replaced by the padding
        // value. For u = 3000, v is 2, so everything from element 2 × 144 = 288 on is overwritten.
        std::fill(spectrum->begin() + static_cast<std::ptrdiff_t>(v * spectrum_bins), spectrum->end(), spectrum_padding);
        const std::vector<onnx::InputTensor> classifier_inputs{
            {"log_cqt",
             {1, static_cast<std::int64_t>(model_frames), static_cast<std::int64_t>(spectrum_bins)},
             std::span<const float>(*spectrum)},
        };
        auto classified = model.classifier.run(nullptr, classifier_inputs);
        if (!classified) return std::unexpected(inference(velmora::message(classified.error())));
        auto logits = output_matrix(*classified, "logits", chord::model_class_count);
        if (!logits) return std::unexpected(logits.error());
        // The window index places the frames in time and v keeps the padded rows out of the
        // result.
        chord::hybrid_class_scores(frames, *logits, w, v, duration);
    }
    return frames;
}

}  // namespace velmora::chord_model
