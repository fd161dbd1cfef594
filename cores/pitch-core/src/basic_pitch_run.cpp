/*
 * Connects the Basic Pitch model to ONNX Runtime and turns one recording into note and onset
 * activations. A caller gets a session from open_session and hands it to transcribe, which makes
 * the audio mono at 22,050 Hz, plans the windows and gives run_windows a callback that runs the
 * session once per window. read_rows copies the kept rows of one output out of a run's result.
 * Failures while opening become BackendUnavailable, failed runs AnalysisFailed, or Cancelled when
 * the flag is raised.
 */
#include "velmora/pitch/basic_pitch_run.hpp"

#include <string>

#include "velmora/cancel_flag.hpp"
#include "velmora/onnx/model_pins.hpp"
#include "velmora/onnx/run_cancel.hpp"
#include "velmora/onnx/runtime_binding.hpp"
#include "velmora/pitch/transcription.hpp"

namespace velmora::pitch {

namespace tensor_output {

std::expected<void, PitchError> read_rows(const onnx::RunOutputs& outputs, std::string_view name,
                                          std::vector<float>& target) {
    const auto index = outputs.index_of(name);
    if (!index) {
        return std::unexpected(PitchError::analysis_failed("Basic Pitch output " + std::string(name) + " missing"));
    }
    auto tensor = outputs.float_tensor(*index);
    if (!tensor) return std::unexpected(PitchError::analysis_failed(message(tensor.error())));
    return append_rows(name, tensor->shape, tensor->values, target);
}

}  // namespace tensor_output

namespace basic_pitch {

velmora::basic_pitch::ModelStatus model_status(const velmora::basic_pitch::ModelSearch& search) {
    return velmora::basic_pitch::model_status(search, ModelPins::built_in().note_model.sha256);
}

std::expected<onnx::Session, PitchError> open_session(const std::filesystem::path& model,
                                                      const OnnxRuntimeIdentity& runtime) {
    // Binding comes first, so neither options nor a session are created when the runtime fails its
    // check.
    if (auto bound = onnx_runtime::bind_verified(runtime); !bound) {
        return std::unexpected(PitchError::backend_unavailable(message(bound.error())));
    }
    auto options = onnx::session_builder(intra_op_threads(onnx::available_parallelism()));
    if (!options) return std::unexpected(PitchError::backend_unavailable(message(options.error())));
    auto session = onnx::session_from_model_path(std::move(*options), model);
    if (!session) return std::unexpected(PitchError::backend_unavailable(message(session.error())));
    return std::move(*session);
}

std::expected<KeyActivations, PitchError> transcribe(onnx::Session& session, const pcm::AudioBuffer& audio,
                                                     CancelFlag& cancel, const Progress& progress) {
    if (cancel.is_cancelled()) return std::unexpected(PitchError::cancelled());
    auto prepared = transcription::mono_at(audio, model_sample_rate);
    if (!prepared) return std::unexpected(PitchError::from_audio(std::move(prepared.error())));
    // An empty recording is a success with no frames; the model is not run.
    if (prepared->samples.empty()) return KeyActivations{};

    WindowPlan plan = plan_windows(prepared->samples);
    // plan_windows copied the signal behind its zeros, so the windows do not need this one.
    prepared->samples = {};

    auto options = onnx::RunOptions::create();
    if (!options) return std::unexpected(PitchError::analysis_failed(message(options.error())));
    // Declared after the options, so it is dropped first: the waiter never outlives them.
    const CancelRegistration registration = onnx::terminate_on_cancel(cancel, *options);
    // Catches a cancel raised while the audio was being prepared, before the first window is run.
    if (cancel.is_cancelled()) return std::unexpected(PitchError::cancelled());

    const onnx::RunOptions* run_options = options->get();
    const WindowRun run = [&](std::span<const float> window, std::vector<float>& note,
                              std::vector<float>& onset) -> std::expected<void, PitchError> {
        // The shape's 1 x 43,844 x 1 elements match the window because run_windows pads a short
        // last one with zeros.
        const onnx::InputTensor input{std::string(input_name),
                                      {1, static_cast<std::int64_t>(window_samples), 1},
                                      window};
        auto result = session.run(run_options, std::span(&input, 1));
        if (!result) {
            // A terminated run also comes back as an error, so the flag decides between Cancelled
            // and AnalysisFailed.
            if (cancel.is_cancelled()) return std::unexpected(PitchError::cancelled());
            return std::unexpected(PitchError::analysis_failed(message(result.error())));
        }
        // Both lists must grow by the same number of rows, as run_windows counts frames on the
        // note list alone.
        if (auto read = tensor_output::read_rows(*result, note_output, note); !read) return read;
        return tensor_output::read_rows(*result, onset_output, onset);
    };
    return run_windows(plan, cancel, run, progress);
}

}  // namespace basic_pitch
}  // namespace velmora::pitch
