/*
 * Opens the stem separator and runs it over a recording, turning its errors and exceptions into
 * EngineError. open_separator yields a verified separator, model_run wraps it as a callable, and
 * run_streaming_separator calls that and checks the files it reports. Because the run is passed in
 * as a function, the guard works with any callable of that shape.
 */
#include "stem_separation.hpp"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <system_error>

#include "infra/errors/core_errors.hpp"
#include "velmora/onnx/runtime_binding.hpp"

namespace velmora::separation {

std::expected<demix::UniversalSeparator, engine::EngineError> open_separator(const std::filesystem::path& model,
                                                                     const OnnxRuntimeIdentity& runtime,
                                                                     const demix::SeparationOptions& options) {
    if (auto ok = demix::universal::check_request(options); !ok) return std::unexpected(engine::error_of(ok.error()));
    // Must succeed before the model is verified; the reason for a failed binding is kept as text
    // inside a BackendUnavailable separation error.
    if (auto bound = onnx_runtime::bind_verified(runtime); !bound) {
        return std::unexpected(engine::error_of(
            demix::SeparationError::with_text(demix::SeparationErrorCode::BackendUnavailable, message(bound.error()))));
    }
    auto verified = demix::universal::verify_model(model, options);
    if (!verified) return std::unexpected(engine::error_of(verified.error()));
    return demix::UniversalSeparator(std::move(*verified));
}

SeparatorRun model_run(demix::UniversalSeparator separator) {
    // The closure owns the separator, so the run stays valid after model_run returns.
    // std::function requires a copyable callable, so the separator type has to stay copyable.
    return [separator = std::move(separator)](const pcm::AudioBuffer& recording, const std::filesystem::path& scratch,
                                              const demix::SeparationOptions& options) {
        return demix::universal::separate_recording(separator, recording, scratch, options);
    };
}

std::expected<demix::StemFileSet, engine::EngineError> run_streaming_separator(const SeparatorRun& run,
                                                                       const pcm::AudioBuffer& recording,
                                                                       const std::filesystem::path& scratch,
                                                                       const demix::SeparationOptions& options) {
    std::expected<std::vector<demix::StemFile>, demix::SeparationError> stems;
    // Nothing thrown out of the model code may end the program.
    try {
        stems = run(recording, scratch, options);
    } catch (...) {
        // std::current_exception is only meaningful inside the handler, so the text is taken here.
        // The failure then leaves by the same path as an error the run returned itself.
        stems = std::unexpected(demix::SeparationError::inference_failed(
            "universal streaming separator panicked at the model boundary: " +
            demix::universal::failure_text(std::current_exception())));
    }
    if (!stems) return std::unexpected(engine::error_of(stems.error()));
    auto set = demix::StemFileSet::from_outputs(std::move(*stems));
    if (!set) return std::unexpected(engine::error_of(set.error()));
    return std::move(*set);
}

}  // namespace velmora::separation
