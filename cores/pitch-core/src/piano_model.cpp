/*
 * Transcribes piano audio by running an ONNX model over overlapping segments. Both infer()
 * overloads end in run(), which converts the audio to mono at the model's rate, obtains the
 * checked model, opens a session and feeds it one segment at a time. Each segment's outputs go to
 * a single PianoDecoder, which carries notes across the borders. Setup problems are reported as an
 * unavailable backend, problems during a run as a failed analysis, and a raised cancel flag as
 * cancellation.
 */
#include "velmora/pitch/piano_model.hpp"

#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>
#include <string>

#include "embedded_models.hpp"
#include "velmora/cancel_flag.hpp"
#include "velmora/onnx/packed_model.hpp"
#include "velmora/onnx/run_cancel.hpp"
#include "velmora/onnx/runtime_binding.hpp"
#include "velmora/onnx/session.hpp"
#include "velmora/pitch/basic_pitch_windows.hpp"
#include "velmora/pitch/piano_decoding.hpp"
#include "velmora/pitch/transcription.hpp"

namespace velmora::pitch::piano_model {
namespace {

using ModelSource = std::function<std::expected<std::span<const std::uint8_t>, PitchError>()>;

std::unexpected<PitchError> failed(std::string text) {
    return std::unexpected(PitchError::analysis_failed(std::move(text)));
}

std::unexpected<PitchError> unavailable(std::string text) {
    return std::unexpected(PitchError::backend_unavailable(std::move(text)));
}

// Binds the runtime, unpacks the container and builds the session from the bytes in memory;
// the unpacked bytes are gone once the session holds the model.
std::expected<onnx::Session, PitchError> open_session(std::span<const std::uint8_t> container,
                                                      const OnnxRuntimeIdentity& runtime, const CancelFlag& cancel) {
    if (auto bound = onnx_runtime::bind_verified(runtime); !bound) return unavailable(message(bound.error()));
    auto model = PackedModel::unpack(container);
    if (!model) return unavailable(model.error());
    // Neither unpacking nor building the session takes the flag, so it is polled between the two.
    if (cancel.is_cancelled()) return std::unexpected(PitchError::cancelled());
    auto options = onnx::session_builder(intra_op_threads(onnx::available_parallelism()));
    if (!options) return unavailable(message(options.error()));
    auto session = onnx::session_from_bytes(std::move(*options), model->span());
    if (!session) return unavailable(message(session.error()));
    return std::move(*session);
}

std::expected<piano::KeyMatrix, PitchError> read_output(const onnx::RunOutputs& outputs, std::string_view name) {
    const auto index = outputs.index_of(name);
    if (!index) return failed("missing piano output " + std::string(name));
    auto tensor = outputs.float_tensor(*index);
    if (!tensor) return failed(message(tensor.error()));
    constexpr std::int64_t expected[] = {1, static_cast<std::int64_t>(segment_frames),
                                         static_cast<std::int64_t>(key_count)};
    // The shape must be exactly one batch of segment_frames by key_count, and the value count must
    // agree with it, because decoding indexes by these constants.
    if (!std::ranges::equal(tensor->shape, expected) || tensor->values.size() != segment_frames * key_count) {
        return failed("invalid piano output " + std::string(name) + " shape " +
                      tensor_output::shape_text(tensor->shape));
    }
    return piano::KeyMatrix{tensor->values, segment_frames};
}

std::expected<piano::SegmentOutputs, PitchError> read_outputs(const onnx::RunOutputs& outputs) {
    piano::SegmentOutputs read;
    // Outputs are looked up by name, so their order in the model does not matter. Each name must
    // stay paired with its own matrix, since all four have the same shape and a swap would go
    // unnoticed.
    const std::pair<std::string_view, piano::KeyMatrix*> order[] = {{reg_onset_output, &read.reg_onset},
                                                                    {reg_offset_output, &read.reg_offset},
                                                                    {frame_output, &read.frame},
                                                                    {velocity_output, &read.velocity}};
    for (const auto& [name, target] : order) {
        auto matrix = read_output(outputs, name);
        if (!matrix) return std::unexpected(std::move(matrix.error()));
        *target = *matrix;
    }
    return read;
}

std::uint64_t end_time_ms(std::uint64_t samples) {
    const double ms = std::round(static_cast<double>(samples) * 1000.0 / model_sample_rate);
    // Tested before the cast, since converting a double of 2^64 or more is undefined.
    if (ms >= 18446744073709551616.0) return std::numeric_limits<std::uint64_t>::max();
    return static_cast<std::uint64_t>(ms);
}

std::expected<std::vector<TranscribedNote>, PitchError> run(const ModelSource& model, const pcm::AudioBuffer& audio,
                                                            const OnnxRuntimeIdentity& runtime,
                                                            float onset_threshold, CancelFlag& cancel,
                                                            const Progress& progress) {
    if (cancel.is_cancelled()) return std::unexpected(PitchError::cancelled());
    // NaN fails isfinite(); the bounds 0 and 1 themselves are accepted.
    if (!std::isfinite(onset_threshold) || onset_threshold < 0.0f || onset_threshold > 1.0f) {
        return failed("invalid piano onset threshold");
    }
    auto prepared = transcription::mono_at(audio, model_sample_rate);
    if (!prepared) return std::unexpected(PitchError::from_audio(std::move(prepared.error())));
    const std::vector<float>& samples = prepared->samples;
    const std::uint64_t b = samples.size();
    // Empty audio returns before the model is hashed, unpacked or loaded.
    if (b == 0) return std::vector<TranscribedNote>{};

    auto container = model();
    if (!container) return std::unexpected(std::move(container.error()));
    auto session = open_session(*container, runtime, cancel);
    if (!session) return std::unexpected(std::move(session.error()));

    auto options = onnx::RunOptions::create();
    if (!options) return failed(message(options.error()));
    // Declared after the options, so it is dropped first: the waiter never outlives them.
    const CancelRegistration registration = onnx::terminate_on_cancel(cancel, *options);

    piano::PianoDecoder decoder;
    decoder.onset_threshold = onset_threshold;
    // Rounds up, so a partly filled last frame counts as a whole one.
    const std::uint64_t total_frames = (b + frame_samples - 1) / frame_samples;
    // Has no end condition of its own: the last segment breaks out. As long as hop_samples is no
    // larger than segment_samples, start stays below b and b - start cannot wrap.
    for (std::uint64_t start = 0;; start += hop_samples) {
        if (cancel.is_cancelled()) return std::unexpected(PitchError::cancelled());
        // A fresh buffer of zeros each time, so a short last segment is padded with silence.
        std::vector<float> segment(segment_samples, 0.0f);
        const std::uint64_t copied = std::min<std::uint64_t>(b - start, segment_samples);
        std::copy_n(samples.begin() + static_cast<std::ptrdiff_t>(start), copied, segment.begin());

        const onnx::InputTensor input{std::string(input_name), {1, static_cast<std::int64_t>(segment_samples)},
                                      std::span<const float>(segment)};
        auto result = session->run(options->get(), std::span(&input, 1));
        if (!result) {
            // Cancelling makes the runtime end the run with an error, so the flag is read first;
            // otherwise a cancelled run would be reported as a failure.
            if (cancel.is_cancelled()) return std::unexpected(PitchError::cancelled());
            return failed(message(result.error()));
        }
        auto outputs = read_outputs(*result);
        if (!outputs) return std::unexpected(std::move(outputs.error()));

        const bool last = start + segment_samples >= b;
        const std::uint64_t segment_start = start / frame_samples;
        // Segments overlap, and inner ones give up frames at both edges, where the model sees
        // little context. Kept ranges join without gap or repeat only while kept_end_frame -
        // first_kept_frame equals hop_samples / frame_samples. The first segment keeps its start,
        // and the last keeps everything up to the end of the audio.
        const std::size_t first = start == 0 ? 0 : first_kept_frame;
        const std::size_t end = last ? (copied + frame_samples - 1) / frame_samples : kept_end_frame;
        piano::decode_notes(decoder, *outputs, segment_start, first, end);

        if (cancel.is_cancelled()) return std::unexpected(PitchError::cancelled());
        if (progress) {
            // The fraction counts decoded frames, so it reaches 1 on the last segment if
            // hop_samples is a multiple of frame_samples.
            progress(static_cast<float>(static_cast<double>(segment_start + end) / static_cast<double>(total_frames)));
        }
        if (last) break;
    }
    // Notes still held at the end are closed at the length of the converted audio, not at the end
    // of the padded segment.
    return piano::finish_notes(decoder, end_time_ms(b));
}

}  // namespace

// An unknown or zero count gives 1 thread, 3 stays 3 and 16 becomes 4.
unsigned intra_op_threads(std::optional<unsigned> parallelism) {
    return std::clamp(parallelism.value_or(1u), 1u, 4u);
}

// Tells only whether the build carries the model; size and digest are tested when infer() runs.
bool built_in() { return !embedded::piano_container().bytes.empty(); }

std::expected<std::vector<TranscribedNote>, PitchError> infer(const pcm::AudioBuffer& audio,
                                                              const OnnxRuntimeIdentity& runtime,
                                                              float onset_threshold, CancelFlag& cancel,
                                                              const Progress& progress) {
    const embedded::EmbeddedModel container = embedded::piano_container();
    return infer(container.bytes, container.pin, audio, runtime, onset_threshold, cancel, progress);
}

std::expected<std::vector<TranscribedNote>, PitchError> infer(std::span<const std::uint8_t> container,
                                                              const ModelPin& pin, const pcm::AudioBuffer& audio,
                                                              const OnnxRuntimeIdentity& runtime,
                                                              float onset_threshold, CancelFlag& cancel,
                                                              const Progress& progress) {
    // The check is wrapped in a function so that run() can put it off until the threshold and
    // audio have been accepted. Capturing by reference works because run() calls it before
    // returning.
    const ModelSource model = [&]() -> std::expected<std::span<const std::uint8_t>, PitchError> {
        auto bytes = embedded::checked({container, pin});
        if (!bytes) return unavailable(std::move(bytes.error()));
        return *bytes;
    };
    return run(model, audio, runtime, onset_threshold, cancel, progress);
}

}  // namespace velmora::pitch::piano_model
