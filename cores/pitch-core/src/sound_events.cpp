/*
 * Marks which frames of an audio buffer are piano-dominant by running an ONNX model over it chunk
 * by chunk. The public scoring calls wrap the model bytes and their pin in a callback, and run()
 * calls it only once the audio has proved non-empty. The audio is made mono at the model's rate,
 * each chunk adds one flag per frame to a shared vector, and the full vector is then smoothed into
 * the returned mask. One CancelFlag is polled between these steps and can also end an inference in
 * progress.
 */
#include "velmora/pitch/sound_events.hpp"

#include <algorithm>
#include <functional>
#include <string>

#include "embedded_models.hpp"
#include "velmora/cancel_flag.hpp"
#include "velmora/onnx/run_cancel.hpp"
#include "velmora/onnx/runtime_binding.hpp"
#include "velmora/onnx/session.hpp"
#include "velmora/pitch/basic_pitch_windows.hpp"
#include "velmora/pitch/transcription.hpp"

namespace velmora::pitch::audioset {
namespace {

using ModelSource = std::function<std::expected<std::span<const std::uint8_t>, PitchError>()>;

constexpr unsigned intra_op_threads = 2;

// Used for faults that come after the session is open: creating run options, inference, and
// reading the scores.
std::unexpected<PitchError> failed(std::string text) {
    return std::unexpected(PitchError::analysis_failed(std::move(text)));
}

// Used for faults before inference can start: the model bytes, the runtime binding, and the
// session.
std::unexpected<PitchError> unavailable(std::string text) {
    return std::unexpected(PitchError::backend_unavailable(std::move(text)));
}

// The runtime is bound before any other ONNX call, because the builder and the session both depend
// on it. Each step's failure ends the sequence and keeps that step's own message as the detail.
std::expected<onnx::Session, PitchError> open_session(std::span<const std::uint8_t> graph,
                                                      const OnnxRuntimeIdentity& runtime) {
    if (auto bound = onnx_runtime::bind_verified(runtime); !bound) return unavailable(message(bound.error()));
    auto options = onnx::session_builder(intra_op_threads);
    if (!options) return unavailable(message(options.error()));
    auto session = onnx::session_from_bytes(std::move(*options), graph);
    if (!session) return unavailable(message(session.error()));
    return std::move(*session);
}

// Appends the flags of the first `frames` rows of one chunk's scores.
std::expected<void, PitchError> append_flags(const onnx::RunOutputs& outputs, std::size_t frames,
                                             std::vector<std::uint8_t>& flags) {
    const auto index = outputs.index_of(output_name);
    if (!index) return failed("missing AudioSet scores");
    auto scores = outputs.float_tensor(*index);
    if (!scores) return failed(message(scores.error()));
    const auto& shape = scores->shape;
    // The model may return one row more than was asked for. Both counts pass, and the loop below
    // reads just the first `frames` rows, so the extra one never becomes a flag.
    const bool rows_ok = shape.size() == 2 && (shape[0] == static_cast<std::int64_t>(frames) ||
                                               shape[0] == static_cast<std::int64_t>(frames + 1));
    // The row count is already known to be one of two small values here, so the cast and product
    // are sound. Matching the value count keeps every subspan below inside the buffer.
    if (!rows_ok || shape[1] != static_cast<std::int64_t>(class_count) ||
        scores->values.size() != static_cast<std::size_t>(shape[0]) * class_count) {
        return failed("invalid AudioSet scores " + tensor_output::shape_text(shape));
    }
    for (std::size_t row = 0; row < frames; ++row) {
        flags.push_back(piano_dominant(scores->values.subspan(row * class_count, class_count)) ? 1 : 0);
    }
    return {};
}

std::expected<PianoPassageMask, PitchError> run(const ModelSource& model, const pcm::AudioBuffer& audio,
                                                const OnnxRuntimeIdentity& runtime, CancelFlag& cancel) {
    if (cancel.is_cancelled()) return std::unexpected(PitchError::cancelled());
    auto prepared = transcription::mono_at(audio, model_sample_rate);
    if (!prepared) return std::unexpected(PitchError::from_audio(std::move(prepared.error())));
    const std::vector<float>& samples = prepared->samples;
    const std::size_t n = samples.size();
    // Empty audio gives an empty mask before the model is fetched, so it succeeds even where no
    // model or runtime is available.
    if (n == 0) return PianoPassageMask{};

    auto graph = model();
    if (!graph) return std::unexpected(std::move(graph.error()));
    auto session = open_session(*graph, runtime);
    if (!session) return std::unexpected(std::move(session.error()));

    auto options = onnx::RunOptions::create();
    if (!options) return failed(message(options.error()));
    // Declared after the options, so it is dropped first: the waiter never outlives them.
    const CancelRegistration registration = onnx::terminate_on_cancel(cancel, *options);

    std::vector<std::uint8_t> flags;
    // One flag per started frame, rounded up: two full frames and one extra sample need three
    // flags.
    flags.reserve((n + frame_samples - 1) / frame_samples);
    for (std::size_t start = 0; start < n; start += chunk_samples) {
        if (cancel.is_cancelled()) return std::unexpected(PitchError::cancelled());
        // A partly filled last frame still counts as a frame, so the final chunk may be shorter
        // than the others but is never zero frames long.
        const std::size_t frames = std::min(chunk_frames, (n - start + frame_samples - 1) / frame_samples);
        // Each input reaches into the next chunk, with zeros past the end of the audio.
        std::vector<float> input(frames * frame_samples + input_tail_samples, 0.0f);
        // Near the end fewer samples remain than the input holds. The minimum stops the copy at
        // the end of the audio and leaves the zeros after it.
        const std::size_t copied = std::min(n - start, input.size());
        std::copy_n(samples.begin() + static_cast<std::ptrdiff_t>(start), copied, input.begin());

        // The tensor only views `input`, which must therefore stay alive and unresized until the
        // run returns.
        const onnx::InputTensor tensor{std::string(input_name), {static_cast<std::int64_t>(input.size())},
                                       std::span<const float>(input)};
        auto result = session->run(options->get(), std::span(&tensor, 1));
        if (!result) {
            // A cancel makes the running inference stop with an error, so the flag is checked
            // first. Otherwise the caller would see a failed analysis instead of a cancellation.
            if (cancel.is_cancelled()) return std::unexpected(PitchError::cancelled());
            return failed(message(result.error()));
        }
        if (auto appended = append_flags(*result, frames, flags); !appended) {
            return std::unexpected(std::move(appended.error()));
        }
    }
    // Catches a cancel that arrived during the last chunk yet let its run finish.
    if (cancel.is_cancelled()) return std::unexpected(PitchError::cancelled());
    // Smoothing waits for the flags of all chunks, so a passage that crosses a chunk border is
    // seen whole.
    PianoPassageMask mask = passages::smooth(flags, 0, flags.size());
    passages::fill_gaps(mask);
    return mask;
}

}  // namespace

// Tests only that bytes are present. They are held against their pin later, when a scoring call
// needs them.
bool built_in() { return !embedded::sound_event_graph().bytes.empty(); }

std::expected<PianoPassageMask, PitchError> score_classes(const pcm::AudioBuffer& audio,
                                                          const OnnxRuntimeIdentity& runtime, CancelFlag& cancel) {
    const embedded::EmbeddedModel graph = embedded::sound_event_graph();
    return score_classes(graph.bytes, graph.pin, audio, runtime, cancel);
}

std::expected<PianoPassageMask, PitchError> score_classes(std::span<const std::uint8_t> graph, const ModelPin& pin,
                                                          const pcm::AudioBuffer& audio,
                                                          const OnnxRuntimeIdentity& runtime, CancelFlag& cancel) {
    // Capturing by reference is fine because run() calls this before it returns and does not keep
    // it.
    const ModelSource model = [&]() -> std::expected<std::span<const std::uint8_t>, PitchError> {
        auto bytes = embedded::checked({graph, pin});
        if (!bytes) return unavailable(std::move(bytes.error()));
        return *bytes;
    };
    return run(model, audio, runtime, cancel);
}

}  // namespace velmora::pitch::audioset
