#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "velmora/demix/separation.hpp"
#include "velmora/demix/separation_error.hpp"
#include "velmora/demix/stem_kind.hpp"
#include "velmora/onnx/model_lookup.hpp"
#include "velmora/onnx/session.hpp"

namespace velmora::demix {

// The six-stem model: one constant record, shared read-only.
struct StemModelSpec {
    std::string_view model_id;
    std::string_view variant;
    std::string_view file_name;
    std::string_view expected_digest;  // the model file's pinned SHA-256; empty when this build has none
    std::array<std::string_view, 6> stem_names;  // the model's output order
    std::array<StemKind::Value, 6> stem_kinds;
    std::uint64_t segment_frames = 0;  // 7.8 s at 44,100 Hz
    std::uint64_t hop_frames = 0;      // three quarters of a segment

    static const StemModelSpec& standard();
};

namespace universal {

using ModelLookup = velmora::universal::ModelLookup;

// The explicit file, else "models/htdemucs-6s" then "htdemucs-6s" under each root; only the
// plain model file counts. ModelNotFound with the searched paths otherwise.
std::expected<std::filesystem::path, SeparationError> locate_model(const ModelLookup& lookup);

// Proves the model at `path` (or its packed sibling) is the expected file by its SHA-256 and
// returns the file that was checked. Hashes 256 KiB at a time and stops between reads when the
// job is cancelled. Without an expected digest (a build with no identity for the model):
// BackendUnavailable, before any file is touched.
std::expected<std::filesystem::path, SeparationError> verify_model(
    const std::filesystem::path& path, const SeparationOptions& options,
    std::string_view expected_digest = StemModelSpec::standard().expected_digest);

// min(n, 8), with n from `setting` (AUDIO_CORE_ORT_INTRA_THREADS: an optional "+" and decimal
// digits, above 0) or else `available` (1 when unknown).
unsigned intra_op_threads(std::optional<std::string_view> setting, std::optional<unsigned> available);
// The same from the environment and this process's available parallelism.
unsigned intra_op_threads();

}  // namespace universal

// The opened separator: a verified model path. Holds no session.
class UniversalSeparator {
public:
    explicit UniversalSeparator(std::filesystem::path verified_model) : model_path_(std::move(verified_model)) {}

    const std::filesystem::path& model_path() const { return model_path_; }
    const StemModelSpec& spec() const { return StemModelSpec::standard(); }

private:
    std::filesystem::path model_path_;
};

// The stems of one segment as the model returned them: stem s, channel c, time t at
// (2s + c) × frames + t. `values` lives as long as the SegmentOutput.
struct SegmentOutput {
    onnx::RunOutputs outputs;
    std::span<const float> values;
    std::size_t stems = 0;
    std::size_t frames = 0;
};

// One open inference session with its shared run options; when a cancel flag was given, its
// waiter terminates a run in progress. Released with the run, whatever the outcome.
class StemSession {
public:
    // Needs a bound runtime. Intra-op threads from `universal::intra_op_threads`, one inter-op
    // thread, no graph optimisations.
    static std::expected<StemSession, SeparationError> open(const std::filesystem::path& model,
                                                            const SeparationOptions& options);

    // Runs `planar` (left block then right block, `segment_frames` each) as a [1, 2, L] tensor
    // and checks the [1, S, 2, T] shape of the result.
    std::expected<SegmentOutput, SeparationError> run_segment(std::span<const float> planar,
                                                              std::uint64_t segment_frames);

    const std::string& input_name() const { return input_name_; }
    const std::string& output_name() const { return output_name_; }

    StemSession(StemSession&&) noexcept = default;
    StemSession& operator=(StemSession&&) noexcept = default;
    ~StemSession();

private:
    StemSession() = default;
    onnx::Session session_;
    std::string input_name_;
    std::string output_name_;
    std::shared_ptr<onnx::RunOptions> run_options_;
    std::shared_ptr<CancelFlag> cancel_;
    CancelRegistration cancel_waiter_;
};

}  // namespace velmora::demix
