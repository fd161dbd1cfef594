/*
 * Opens the stem model in ONNX Runtime and runs it one segment at a time. open builds the session,
 * ties the caller's cancel flag to the run options and settles which input and output names to
 * use; run_segment relies on all of these. A run that fails while the flag is set is reported as
 * cancelled, and an output is handed back only after its shape and element count have been
 * checked.
 */
#include <algorithm>

#include "velmora/demix/stem_model.hpp"
#include "velmora/onnx/run_cancel.hpp"

namespace velmora::demix {

namespace {

SeparationError runtime_failure(const ModelRuntimeError& error) {
    return SeparationError::inference_failed(message(error));
}

// The list must not be empty, since its first name is the fallback; open checks this before each
// call.
std::string chosen_name(const std::vector<std::string>& names, std::string_view preferred) {
    const auto it = std::find(names.begin(), names.end(), preferred);
    return it != names.end() ? *it : names.front();
}

std::string dimension_list(const std::vector<std::int64_t>& shape) {
    std::string text = "[";
    for (std::size_t i = 0; i < shape.size(); ++i) {
        if (i > 0) text += ", ";
        text += std::to_string(shape[i]);
    }
    return text + "]";
}

}  // namespace

StemSession::~StemSession() {
    // The waiter goes before the options it refers to.
    cancel_waiter_.release();
}

std::expected<StemSession, SeparationError> StemSession::open(const std::filesystem::path& model,
                                                              const SeparationOptions& options) {
    auto builder = onnx::session_builder(universal::intra_op_threads());
    if (!builder) return std::unexpected(runtime_failure(builder.error()));
    if (auto off = builder->disable_graph_optimizations(); !off) return std::unexpected(runtime_failure(off.error()));
    auto session = onnx::session_from_model_path(std::move(*builder), model);
    if (!session) return std::unexpected(runtime_failure(session.error()));
    // Loading is not given the cancel flag, so a cancel made during it is noticed here.
    if (options.cancelled()) return std::unexpected(SeparationError::cancelled());

    StemSession opened;
    opened.session_ = std::move(*session);
    auto run_options = onnx::RunOptions::create();
    if (!run_options) return std::unexpected(runtime_failure(run_options.error()));
    opened.run_options_ = std::move(*run_options);
    if (options.cancel) {
        opened.cancel_ = options.cancel;
        // The waiter is tied to the run options already stored in the member, since the local ones
        // were moved from above.
        opened.cancel_waiter_ = onnx::terminate_on_cancel(*options.cancel, opened.run_options_);
        // A flag set while the waiter was being installed is caught here, before any run.
        if (options.cancel->is_cancelled()) return std::unexpected(SeparationError::cancelled());
    }

    auto inputs = opened.session_.input_names();
    if (!inputs) return std::unexpected(runtime_failure(inputs.error()));
    if (inputs->empty()) return std::unexpected(SeparationError::inference_failed("model has no inputs"));
    opened.input_name_ = chosen_name(*inputs, "mix");
    auto outputs = opened.session_.output_names();
    if (!outputs) return std::unexpected(runtime_failure(outputs.error()));
    if (outputs->empty()) return std::unexpected(SeparationError::inference_failed("model has no outputs"));
    opened.output_name_ = chosen_name(*outputs, "stems");
    return opened;
}

// The span must hold the first channel's segment_frames values and then the second's, to match the
// shape {1, 2, segment_frames}.
std::expected<SegmentOutput, SeparationError> StemSession::run_segment(std::span<const float> planar,
                                                                       std::uint64_t segment_frames) {
    const std::vector<onnx::InputTensor> inputs{
        {input_name_, {1, 2, static_cast<std::int64_t>(segment_frames)}, planar}};
    const std::vector<std::string> wanted{output_name_};
    auto run = session_.run(run_options_.get(), inputs, wanted);
    if (!run) {
        // Terminating a run makes it return an error, so the flag is read before that error is
        // taken for a real failure.
        if (cancel_ && cancel_->is_cancelled()) return std::unexpected(SeparationError::cancelled());
        const ModelRuntimeError& e = run.error();
        const std::string text = e.code == ModelRuntimeErrorCode::Io ? e.io.message() : e.detail;
        return std::unexpected(SeparationError::inference_failed("Inference failed: " + text));
    }
    if (cancel_ && cancel_->is_cancelled()) return std::unexpected(SeparationError::cancelled());

    SegmentOutput out;
    out.outputs = std::move(*run);
    const std::size_t index = out.outputs.index_of(output_name_).value_or(0);
    // The tensor is read from the outputs already moved into the result, not from the emptied run.
    auto tensor = out.outputs.float_tensor(index);
    if (!tensor) return std::unexpected(runtime_failure(tensor.error()));
    const auto& shape = tensor->shape;
    // An accepted shape is [1, stems, 2, frames], for example [1, 6, 2, 343980]. The tests for
    // negative sizes must come before the casts below, which would turn -1 into a huge size.
    if (shape.size() != 4 || shape[0] != 1 || shape[2] != 2 || shape[1] < 0 || shape[3] < 0) {
        return std::unexpected(
            SeparationError::inference_failed("unexpected HTDemucs output shape: " + dimension_list(shape)));
    }
    out.stems = static_cast<std::size_t>(shape[1]);
    out.frames = static_cast<std::size_t>(shape[3]);
    // The runtime's element count must cover the shape before any element is read.
    if (tensor->values.size() < out.stems * 2 * out.frames) {
        return std::unexpected(
            SeparationError::inference_failed("unexpected HTDemucs output shape: " + dimension_list(shape)));
    }
    out.values = tensor->values;
    return out;
}

}  // namespace velmora::demix
