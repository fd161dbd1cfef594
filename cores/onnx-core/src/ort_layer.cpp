/*
 * Loads the ONNX Runtime library into the process, creates its one environment and makes both
 * visible to the rest of the program. A path has to be registered first; commit_environment then
 * loads the library from an open descriptor, resolves its functions and creates the environment.
 * Only a complete runtime is published through an atomic pointer, which bound_runtime reads.
 */
#include <dlfcn.h>

#include <atomic>
#include <cstring>
#include <optional>
#include <string>

#include "ort_runtime.hpp"

namespace velmora::ort {
namespace {

// The runtime writes no log of its own: its messages go nowhere.
void silent_logger(void*, int, const char*, const char*, const char*, const char*) {}

// Gives null when the name is not found. The bytes are copied because dlsym returns an object
// pointer, which C++ does not promise to convert to a function pointer.
template <typename F>
F symbol(void* handle, const char* name) {
    void* address = ::dlsym(handle, name);
    F function = nullptr;
    static_assert(sizeof(function) == sizeof(address));
    std::memcpy(&function, &address, sizeof function);
    return function;
}

std::string last_dl_error() {
    const char* text = ::dlerror();
    return text != nullptr ? text : "unknown dynamic loader error";
}

// True when some copy of the runtime is already mapped into the process.
bool runtime_already_mapped() {
    // RTLD_NOLOAD gives a handle only for a library that is already resident, but that handle
    // still counts as a reference and has to be closed again.
    for (const char* soname : {"libonnxruntime.so.1", "libonnxruntime.so"}) {
        if (void* handle = ::dlopen(soname, RTLD_NOW | RTLD_NOLOAD)) {
            ::dlclose(handle);
            return true;
        }
    }
    return false;
}

std::atomic<const Runtime*> published_runtime{nullptr};

class ProcessLayer final : public BindingLayer {
public:
    // The first registration wins and later ones are ignored. The path only marks that a library
    // was chosen; loading goes through the descriptor.
    void register_library(const std::string& path_text) override {
        if (!registered_) registered_ = path_text;
    }

    // True means this call published the runtime. False means an environment already existed or
    // another copy of the runtime was mapped before ours; an error leaves env null, so the call
    // can be repeated.
    std::expected<bool, std::string> commit_environment(int verified_fd) override {
        if (runtime_.env != nullptr) return false;
        if (!registered_) return std::unexpected(std::string("no library was registered"));
        // If creating the environment failed earlier, the library is still loaded and resolved,
        // and a repeated call goes straight to the environment.
        if (handle_ == nullptr) {
            // Has to come before dlopen, since afterwards our own copy could be the one that is
            // found.
            outside_ = runtime_already_mapped();
            // Loading through the descriptor's procfs link loads the very file that was hashed.
            const std::string through = "/proc/self/fd/" + std::to_string(verified_fd);
            ::dlerror();
            void* handle = ::dlopen(through.c_str(), RTLD_NOW | RTLD_LOCAL);
            if (handle == nullptr) return std::unexpected(last_dl_error());
            const auto get_base = symbol<GetApiBaseFn>(handle, "OrtGetApiBase");
            if (get_base == nullptr) {
                ::dlclose(handle);
                return std::unexpected(std::string("the library has no OrtGetApiBase entry point"));
            }
            const OrtApiBase* base = get_base();
            const OrtApi* api = base != nullptr ? base->GetApi(api_version) : nullptr;
            if (api == nullptr) {
                const char* reported = base != nullptr && base->GetVersionString != nullptr
                                           ? base->GetVersionString() : nullptr;
                // Copied before the library goes: the text lives in it.
                const std::string version = reported != nullptr ? reported : "unknown";
                ::dlclose(handle);
                return std::unexpected("the library does not offer C API version " + std::to_string(api_version) +
                                       " (runtime version " + version + ")");
            }
            resolve_functions(api, runtime_.functions);
            runtime_.functions.AppendCpuProvider =
                symbol<AppendCpuProviderFn>(handle, "OrtSessionOptionsAppendExecutionProvider_CPU");
            handle_ = handle;  // never closed: the process keeps the runtime it bound
        }
        OrtEnv* env = nullptr;
        OrtStatus* status = runtime_.functions.CreateEnvWithCustomLogger(silent_logger, nullptr, logging_level_fatal,
                                                                         "velmora", &env);
        if (status != nullptr) return std::unexpected(take_error(runtime_.functions, status));
        runtime_.env = env;
        // The environment stays in runtime_, but bound_runtime keeps returning null because
        // nothing is published.
        if (outside_) return false;
        // The release store pairs with the acquire load in bound_runtime: a reader that sees the
        // pointer also sees the filled function table and env.
        published_runtime.store(&runtime_, std::memory_order_release);
        return true;
    }

private:
    std::optional<std::string> registered_;
    void* handle_ = nullptr;
    bool outside_ = false;
    Runtime runtime_;
};

}  // namespace

const Runtime* bound_runtime() { return published_runtime.load(std::memory_order_acquire); }

BindingLayer& process_layer() {
    static ProcessLayer layer;
    return layer;
}

// The text belongs to the status, so it is copied before the status is released.
std::string take_error(const Functions& functions, OrtStatus* status) {
    if (status == nullptr) return {};
    const char* text = functions.GetErrorMessage(status);
    std::string result = text != nullptr ? text : "unknown ONNX Runtime error";
    functions.ReleaseStatus(status);
    return result;
}

}  // namespace velmora::ort
