#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "velmora/base/parallelism.hpp"
#include "velmora/onnx/model_runtime_error.hpp"

namespace velmora::onnx {

using base::available_parallelism;

// Options for one session; consumed by `session_from_model_path`.
class SessionOptions {
public:
    SessionOptions() = default;
    SessionOptions(SessionOptions&& other) noexcept;
    SessionOptions& operator=(SessionOptions&& other) noexcept;
    ~SessionOptions();

    // Turns every graph optimisation off (the runtime's lowest level).
    std::expected<void, ModelRuntimeError> disable_graph_optimizations();

    void* handle() const { return handle_; }

private:
    friend std::expected<SessionOptions, ModelRuntimeError> session_builder(unsigned intra_threads);
    explicit SessionOptions(void* handle) : handle_(handle) {}
    void* handle_ = nullptr;
};

// CPU execution without arena, memory pattern off, max(n, 1) intra-op threads, one inter-op
// thread, default graph optimisation. Needs a bound runtime.
std::expected<SessionOptions, ModelRuntimeError> session_builder(unsigned intra_threads);

// Run options shared between a run and whoever may stop it. Safe to terminate from any thread.
class RunOptions {
public:
    static std::expected<std::shared_ptr<RunOptions>, ModelRuntimeError> create();
    ~RunOptions();
    RunOptions(const RunOptions&) = delete;
    RunOptions& operator=(const RunOptions&) = delete;

    // Asks every run that uses these options to stop; the run then fails.
    std::expected<void, ModelRuntimeError> terminate();

    void* handle() const { return handle_; }

private:
    explicit RunOptions(void* handle) : handle_(handle) {}
    void* handle_ = nullptr;
};

// One named input: 32-bit float or signed 64-bit values with a shape. The values are
// borrowed for the duration of the run.
struct InputTensor {
    std::string name;
    std::vector<std::int64_t> shape;
    std::variant<std::span<const float>, std::span<const std::int64_t>> values;
};

// A 32-bit float output as the runtime returned it; `values` lives as long as its RunOutputs.
struct FloatTensorView {
    std::vector<std::int64_t> shape;
    std::span<const float> values;  // the runtime's element count of the tensor
};

// The outputs of one run, by name, in the order they were requested.
class RunOutputs {
public:
    RunOutputs() = default;
    RunOutputs(RunOutputs&& other) noexcept;
    RunOutputs& operator=(RunOutputs&& other) noexcept;
    ~RunOutputs();

    const std::vector<std::string>& names() const { return names_; }
    std::optional<std::size_t> index_of(std::string_view name) const;
    // Reads output `index` as a tensor of 32-bit floats; other element types fail.
    std::expected<FloatTensorView, ModelRuntimeError> float_tensor(std::size_t index) const;

private:
    friend class Session;
    std::vector<std::string> names_;
    std::vector<void*> values_;
};

// An ONNX Runtime inference session. Move-only; released on destruction.
class Session {
public:
    Session() = default;
    Session(Session&& other) noexcept;
    Session& operator=(Session&& other) noexcept;
    ~Session();

    std::expected<std::vector<std::string>, ModelRuntimeError> input_names() const;
    std::expected<std::vector<std::string>, ModelRuntimeError> output_names() const;

    // Runs with the given inputs and returns the named outputs (every output when empty).
    // `options` may be null.
    std::expected<RunOutputs, ModelRuntimeError> run(const RunOptions* options, std::span<const InputTensor> inputs,
                                                     std::span<const std::string> outputs = {});

    explicit operator bool() const { return handle_ != nullptr; }

private:
    friend std::expected<Session, ModelRuntimeError> session_from_file(SessionOptions&&,
                                                                         const std::filesystem::path&);
    friend std::expected<Session, ModelRuntimeError> session_from_bytes(SessionOptions&&,
                                                                          std::span<const std::uint8_t>);
    explicit Session(void* handle) : handle_(handle) {}
    void* handle_ = nullptr;
};

// A session from a model file as it is (no packed-model handling).
std::expected<Session, ModelRuntimeError> session_from_file(SessionOptions&& options,
                                                            const std::filesystem::path& model);
// A session from model bytes held in memory.
std::expected<Session, ModelRuntimeError> session_from_bytes(SessionOptions&& options,
                                                             std::span<const std::uint8_t> model);

// A session from a model path: the plain file, or else its packed sibling unpacked in memory.
std::expected<Session, ModelRuntimeError> session_from_model_path(SessionOptions&& options,
                                                                  const std::filesystem::path& model);

}  // namespace velmora::onnx
