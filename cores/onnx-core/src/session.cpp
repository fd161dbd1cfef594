/*
 * Wraps the ONNX Runtime C API in types that own their handles. A runtime must be bound first;
 * then session_builder makes options, one of the session_from functions consumes them to make a
 * Session, and Session::run lends input buffers to the runtime and returns RunOutputs, which hands
 * out views of its tensors. The wrappers release their handles through the function table of the
 * bound runtime, so it has to stay bound while they live. Error statuses from the C API become
 * ModelRuntimeError values in check.
 */
#include "velmora/onnx/session.hpp"


#include <algorithm>
#include <climits>
#include <utility>

#include "ort_runtime.hpp"
#include "velmora/onnx/model_lookup.hpp"
#include "velmora/onnx/packed_model.hpp"

namespace velmora::onnx {
namespace {

using ort::Functions;

ModelRuntimeError unavailable(std::string text) { return ModelRuntimeError::unavailable(std::move(text)); }

const ort::Runtime& runtime() {
    // Every handle below was made through a bound runtime; reaching here without one is a bug.
    return *ort::bound_runtime();
}

const Functions& fns() { return runtime().functions; }

// For entry points that create a handle and may be called before binding: they get an error here,
// whereas runtime() dereferences the pointer at once.
std::expected<const ort::Runtime*, ModelRuntimeError> require_runtime() {
    const ort::Runtime* bound = ort::bound_runtime();
    if (bound == nullptr) return std::unexpected(unavailable("ONNX Runtime is not bound in this process"));
    return bound;
}

// Success, or Unavailable with the runtime's text.
std::expected<void, ModelRuntimeError> check(ort::OrtStatus* status) {
    // In the C API a null status means success; only a failure carries an object with a text.
    if (status == nullptr) return {};
    return std::unexpected(unavailable(ort::take_error(fns(), status)));
}

// The wrappers keep their handles as void pointers. static_cast from void checks nothing, so each
// cast must name the type the handle was created with.
auto* as_options(void* handle) { return static_cast<ort::OrtSessionOptions*>(handle); }
auto* as_session(void* handle) { return static_cast<ort::OrtSession*>(handle); }
auto* as_value(void* handle) { return static_cast<ort::OrtValue*>(handle); }

enum class Side { Inputs, Outputs };

std::expected<std::vector<std::string>, ModelRuntimeError> names_of(void* session, Side side) {
    const Functions& f = fns();
    // This is the runtime's shared default allocator, which callers do not release; only the names
    // it allocates have to be given back.
    ort::OrtAllocator* allocator = nullptr;
    if (auto ok = check(f.GetAllocatorWithDefaultOptions(&allocator)); !ok) return std::unexpected(ok.error());
    std::size_t count = 0;
    auto counted = check(side == Side::Inputs ? f.SessionGetInputCount(as_session(session), &count)
                                              : f.SessionGetOutputCount(as_session(session), &count));
    if (!counted) return std::unexpected(counted.error());
    std::vector<std::string> names;
    names.reserve(count);
    for (std::size_t i = 0; i < count; ++i) {
        char* name = nullptr;
        auto got = check(side == Side::Inputs ? f.SessionGetInputName(as_session(session), i, allocator, &name)
                                              : f.SessionGetOutputName(as_session(session), i, allocator, &name));
        if (!got) return std::unexpected(got.error());
        // The name is copied before the next line frees it with the allocator that made it; plain
        // free or delete would be wrong for this memory.
        names.emplace_back(name);
        if (auto freed = check(f.AllocatorFree(allocator, name)); !freed) return std::unexpected(freed.error());
    }
    return names;
}

// Releases the values a run was given or produced.
struct ValueList {
    std::vector<ort::OrtValue*> values;
    ~ValueList() {
        for (ort::OrtValue* v : values) {
            // Null entries are normal: run fills the output list with nulls beforehand, and a
            // failed run may leave them so.
            if (v != nullptr) fns().ReleaseValue(v);
        }
    }
};

}  // namespace

// The source is left with a null handle, which its destructor skips, so the handle is released
// once.
SessionOptions::SessionOptions(SessionOptions&& other) noexcept : handle_(std::exchange(other.handle_, nullptr)) {}

SessionOptions& SessionOptions::operator=(SessionOptions&& other) noexcept {
    // Without this test, assigning an object to itself would release the very handle it is meant
    // to keep.
    if (this != &other) {
        if (handle_ != nullptr) fns().ReleaseSessionOptions(as_options(handle_));
        handle_ = std::exchange(other.handle_, nullptr);
    }
    return *this;
}

SessionOptions::~SessionOptions() {
    if (handle_ != nullptr) fns().ReleaseSessionOptions(as_options(handle_));
}

// Has to be called before the options are passed to a session_from function, which takes the
// handle away; a moved-from object must not be used here.
std::expected<void, ModelRuntimeError> SessionOptions::disable_graph_optimizations() {
    return check(fns().SetSessionGraphOptimizationLevel(as_options(handle_), ort::graph_optimization_disable_all));
}

std::expected<SessionOptions, ModelRuntimeError> session_builder(unsigned intra_threads) {
    auto bound = require_runtime();
    if (!bound) return std::unexpected(bound.error());
    const Functions& f = (*bound)->functions;
    ort::OrtSessionOptions* raw = nullptr;
    if (auto ok = check(f.CreateSessionOptions(&raw)); !ok) return std::unexpected(ok.error());
    // Takes ownership at once, so the early returns below release the options. raw stays usable as
    // a borrowed pointer.
    SessionOptions options(raw);
    // Memory patterns plan allocations ahead from earlier runs with the same input shapes; they
    // are turned off here.
    if (auto ok = check(f.DisableMemPattern(raw)); !ok) return std::unexpected(ok.error());
    // The CPU provider without its arena; a provider that cannot be registered is skipped, the
    // runtime's own CPU execution remains.
    if (f.AppendCpuProvider != nullptr) {
        // The failure is ignored, but its status object still belongs to the caller and would leak
        // if not released.
        if (ort::OrtStatus* status = f.AppendCpuProvider(raw, 0)) f.ReleaseStatus(status);
    }
    // Zero would ask the runtime to pick a thread count itself, so it becomes 1. Values beyond the
    // int range are capped, as the cast could turn them negative: 3000000000 becomes 2147483647.
    const int intra = static_cast<int>(std::clamp<unsigned>(intra_threads, 1, INT_MAX));
    if (auto ok = check(f.SetIntraOpNumThreads(raw, intra)); !ok) return std::unexpected(ok.error());
    // One thread between operators; intra alone sets how far a single operator may spread its
    // work.
    if (auto ok = check(f.SetInterOpNumThreads(raw, 1)); !ok) return std::unexpected(ok.error());
    return options;
}

std::expected<std::shared_ptr<RunOptions>, ModelRuntimeError> RunOptions::create() {
    auto bound = require_runtime();
    if (!bound) return std::unexpected(bound.error());
    ort::OrtRunOptions* raw = nullptr;
    if (auto ok = check((*bound)->functions.CreateRunOptions(&raw)); !ok) return std::unexpected(ok.error());
    // Shared ownership lets terminate_on_cancel keep a weak pointer: a cancel that comes after the
    // options are gone finds nothing to lock and does nothing.
    return std::shared_ptr<RunOptions>(new RunOptions(raw));
}

RunOptions::~RunOptions() {
    if (handle_ != nullptr) fns().ReleaseRunOptions(static_cast<ort::OrtRunOptions*>(handle_));
}

// Meant to be called from another thread while Session::run uses these options; that run then ends
// with an error. The request stays set in the options, so a later run with the same object would
// be stopped as well.
std::expected<void, ModelRuntimeError> RunOptions::terminate() {
    return check(fns().RunOptionsSetTerminate(static_cast<ort::OrtRunOptions*>(handle_)));
}

RunOutputs::RunOutputs(RunOutputs&& other) noexcept
    : names_(std::move(other.names_)), values_(std::exchange(other.values_, {})) {}

RunOutputs& RunOutputs::operator=(RunOutputs&& other) noexcept {
    if (this != &other) {
        // Moves the current values into a local that releases them at the end of this block, after
        // the new ones are in place.
        RunOutputs old(std::move(*this));
        names_ = std::move(other.names_);
        values_ = std::exchange(other.values_, {});
    }
    return *this;
}

RunOutputs::~RunOutputs() {
    for (void* v : values_) {
        if (v != nullptr) fns().ReleaseValue(as_value(v));
    }
}

// Names and values share positions, so the index found here is the one to pass to float_tensor. If
// a name occurs twice, the first wins.
std::optional<std::size_t> RunOutputs::index_of(std::string_view name) const {
    for (std::size_t i = 0; i < names_.size(); ++i) {
        if (names_[i] == name) return i;
    }
    return std::nullopt;
}

// The view copies the shape but only points at the numbers, which belong to the value held by this
// object. It must not outlive these RunOutputs, or the object they were moved into.
std::expected<FloatTensorView, ModelRuntimeError> RunOutputs::float_tensor(std::size_t index) const {
    if (index >= values_.size() || values_[index] == nullptr) {
        return std::unexpected(unavailable("output index " + std::to_string(index) + " is not present"));
    }
    const Functions& f = fns();
    ort::OrtValue* value = as_value(values_[index]);
    ort::OrtTensorTypeAndShapeInfo* info = nullptr;
    if (auto ok = check(f.GetTensorTypeAndShape(value, &info)); !ok) return std::unexpected(ok.error());
    // Releases the shape information on every return below, including the error paths.
    struct InfoRelease {
        const Functions& f;
        ort::OrtTensorTypeAndShapeInfo* info;
        ~InfoRelease() { f.ReleaseTensorTypeAndShapeInfo(info); }
    } release{f, info};
    int type = 0;
    if (auto ok = check(f.GetTensorElementType(info, &type)); !ok) return std::unexpected(ok.error());
    // Checked before the data pointer is cast: reading integers or half floats as 32-bit floats
    // would give nonsense without any error.
    if (type != ort::element_type_float) {
        return std::unexpected(unavailable("output " + names_[index] + " has element type " + std::to_string(type) +
                                           ", not 32-bit float"));
    }
    std::size_t rank = 0;
    if (auto ok = check(f.GetDimensionsCount(info, &rank)); !ok) return std::unexpected(ok.error());
    FloatTensorView view;
    // GetDimensions writes rank entries into the buffer, so it must be sized first. A 2 by 3
    // tensor gives rank 2 and 6 elements; a scalar gives rank 0, an empty shape and 1 element.
    view.shape.resize(rank);
    if (auto ok = check(f.GetDimensions(info, view.shape.data(), rank)); !ok) return std::unexpected(ok.error());
    std::size_t count = 0;
    if (auto ok = check(f.GetTensorShapeElementCount(info, &count)); !ok) return std::unexpected(ok.error());
    void* data = nullptr;
    // A tensor with a zero dimension, such as 0 by 88, has no elements. Its data is not requested,
    // and the view is empty with a null pointer.
    if (count > 0) {
        if (auto ok = check(f.GetTensorMutableData(value, &data)); !ok) return std::unexpected(ok.error());
    }
    view.values = {static_cast<const float*>(data), count};
    return view;
}

Session::Session(Session&& other) noexcept : handle_(std::exchange(other.handle_, nullptr)) {}

Session& Session::operator=(Session&& other) noexcept {
    if (this != &other) {
        // The old session is released before the new handle moves in, so no run on it may still be
        // going on in another thread.
        if (handle_ != nullptr) fns().ReleaseSession(as_session(handle_));
        handle_ = std::exchange(other.handle_, nullptr);
    }
    return *this;
}

Session::~Session() {
    if (handle_ != nullptr) fns().ReleaseSession(as_session(handle_));
}

std::expected<std::vector<std::string>, ModelRuntimeError> Session::input_names() const {
    return names_of(handle_, Side::Inputs);
}

std::expected<std::vector<std::string>, ModelRuntimeError> Session::output_names() const {
    return names_of(handle_, Side::Outputs);
}

// Runs the model once and blocks until it ends. options may be null, but then the run cannot be
// stopped through terminate. The input buffers and names are borrowed for the whole call.
std::expected<RunOutputs, ModelRuntimeError> Session::run(const RunOptions* options,
                                                          std::span<const InputTensor> inputs,
                                                          std::span<const std::string> outputs) {
    const Functions& f = fns();
    std::vector<std::string> wanted(outputs.begin(), outputs.end());
    // An empty request means all outputs, in the order the model declares them.
    if (wanted.empty()) {
        auto all = output_names();
        if (!all) return std::unexpected(all.error());
        wanted = std::move(*all);
    }

    ort::OrtMemoryInfo* memory = nullptr;
    if (auto ok = check(f.CreateCpuMemoryInfo(ort::allocator_type_arena, ort::mem_type_default, &memory)); !ok) {
        return std::unexpected(ok.error());
    }
    struct MemoryRelease {
        const Functions& f;
        ort::OrtMemoryInfo* memory;
        ~MemoryRelease() { f.ReleaseMemoryInfo(memory); }
    } release{f, memory};

    ValueList input_values;
    // Reserving up front keeps push_back from allocating in the loop, so it cannot throw between
    // creating a value and storing it, which would leak the value.
    input_values.values.reserve(inputs.size());
    std::vector<const char*> input_names;
    input_names.reserve(inputs.size());
    for (const InputTensor& input : inputs) {
        void* data = nullptr;
        std::size_t bytes = 0;
        int type = 0;
        if (const auto* floats = std::get_if<std::span<const float>>(&input.values)) {
            data = const_cast<float*>(floats->data());  // the runtime only reads inputs
            bytes = floats->size_bytes();
            type = ort::element_type_float;
        } else {
            // std::get throws if the variant holds something else, so a third element type needs
            // its own branch here.
            const auto& ints = std::get<std::span<const std::int64_t>>(input.values);
            data = const_cast<std::int64_t*>(ints.data());
            bytes = ints.size_bytes();
            type = ort::element_type_int64;
        }
        ort::OrtValue* value = nullptr;
        // Makes a tensor over the caller's buffer without copying it. The length is in bytes, not
        // elements: three floats give 12. The buffer must stay alive and unchanged until Run
        // returns.
        if (auto ok = check(f.CreateTensorWithDataAsOrtValue(memory, data, bytes, input.shape.data(),
                                                             input.shape.size(), type, &value));
            !ok) {
            return std::unexpected(ok.error());
        }
        input_values.values.push_back(value);
        input_names.push_back(input.name.c_str());
    }

    std::vector<const char*> output_names;
    output_names.reserve(wanted.size());
    // These pointers reach into the strings of wanted, so that vector must not be changed or moved
    // until Run has returned.
    for (const auto& name : wanted) output_names.push_back(name.c_str());
    ValueList produced;
    // A null entry asks the runtime to allocate that output itself. If the run fails, ValueList
    // releases whatever was filled in.
    produced.values.assign(wanted.size(), nullptr);
    const auto* run_options = options != nullptr ? static_cast<const ort::OrtRunOptions*>(options->handle()) : nullptr;
    if (auto ok = check(f.Run(as_session(handle_), run_options, input_names.data(), input_values.values.data(),
                              input_names.size(), output_names.data(), output_names.size(), produced.values.data()));
        !ok) {
        return std::unexpected(ok.error());
    }
    RunOutputs result;
    // The names keep the requested order, which is also the order of the values, so index_of and
    // float_tensor agree.
    result.names_ = std::move(wanted);
    result.values_.assign(produced.values.begin(), produced.values.end());
    // Only the handles were copied, and result owns them now. Without this clear, produced would
    // release them on return and leave result with dangling values.
    produced.values.clear();
    return result;
}

std::expected<Session, ModelRuntimeError> session_from_file(SessionOptions&& options,
                                                            const std::filesystem::path& model) {
    // Takes the options over before anything can fail, so the caller's object is empty afterwards
    // in every case and the options are released when this function returns.
    SessionOptions consumed(std::move(options));
    auto bound = require_runtime();
    if (!bound) return std::unexpected(bound.error());
    ort::OrtSession* raw = nullptr;
    if (auto ok = check((*bound)->functions.CreateSession((*bound)->env, model.c_str(), as_options(consumed.handle()),
                                                          &raw));
        !ok) {
        return std::unexpected(ok.error());
    }
    return Session(raw);
}

std::expected<Session, ModelRuntimeError> session_from_bytes(SessionOptions&& options,
                                                             std::span<const std::uint8_t> model) {
    SessionOptions consumed(std::move(options));
    auto bound = require_runtime();
    if (!bound) return std::unexpected(bound.error());
    ort::OrtSession* raw = nullptr;
    if (auto ok = check((*bound)->functions.CreateSessionFromArray((*bound)->env, model.data(), model.size(),
                                                                   as_options(consumed.handle()), &raw));
        !ok) {
        return std::unexpected(ok.error());
    }
    return Session(raw);
}

// Accepts plain and packed models alike. The given path may differ from the file used:
// resolve_path decides, and the packed test looks at its result.
std::expected<Session, ModelRuntimeError> session_from_model_path(SessionOptions&& options,
                                                                  const std::filesystem::path& model) {
    SessionOptions consumed(std::move(options));
    const auto resolved = PackedModel::resolve_path(model);
    if (!resolved) return std::unexpected(unavailable("ONNX model file was not found: " + display_path(model)));
    if (PackedModel::is_packed_file(*resolved)) {
        auto bytes = PackedModel::read_file(*resolved);
        if (!bytes) return std::unexpected(unavailable(bytes.error()));
        // The unpacked bytes live only in this block, so the session must be fully built from them
        // before session_from_bytes returns.
        return session_from_bytes(std::move(consumed), bytes->span());
    }
    // A plain model is opened by path, which lets the runtime find external data files stored
    // beside it.
    return session_from_file(std::move(consumed), *resolved);
}

}  // namespace velmora::onnx
