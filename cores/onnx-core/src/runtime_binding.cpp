/*
 * Ties the process to one ONNX Runtime library, known by its path, size and SHA-256. bind_verified
 * opens and checks the file, then lends the open descriptor to the single process-wide
 * OnnxRuntimeBinding, which loads it through a BindingLayer. The record goes from empty to latched
 * (path chosen) to bound (load succeeded) and does not go back. One mutex guards that state, and
 * an exception that escapes bind poisons it, after which every bind fails.
 */
#include "velmora/onnx/runtime_binding.hpp"

#include <cxxabi.h>

#include <atomic>
#include <exception>

#include "ort_runtime.hpp"
#include "runtime_verify.hpp"
#include "velmora/onnx/model_lookup.hpp"

namespace velmora {
namespace {

ModelRuntimeError unavailable(std::string text) { return ModelRuntimeError::unavailable(std::move(text)); }

bool same_identity(const OnnxRuntimeIdentity& a, const OnnxRuntimeIdentity& b) {
    // Paths compare element by element, so separator spelling does not matter.
    return a.bytes == b.bytes && a.path == b.path && a.sha256 == b.sha256;
}

}  // namespace

std::expected<void, ModelRuntimeError> OnnxRuntimeBinding::bind(const OnnxRuntimeIdentity& identity,
                                                                 BindingLayer& layer, int verified_fd) {
    // Held through the whole load, so two threads cannot both call the layer. The second one waits
    // and then finds bound_ already set.
    std::unique_lock lock(mutex_);
    if (poisoned_) return std::unexpected(unavailable("exact ONNX Runtime ownership lock was poisoned"));
    try {
        const std::string requested = display_path(identity.path);
        if (bound_) {
            // Binding the same identity again succeeds without touching the layer. A difference in
            // path, size or digest is refused, even if the file is otherwise the same library.
            if (same_identity(*bound_, identity)) return {};
            return std::unexpected(unavailable("ONNX Runtime is already bound to " + display_path(bound_->path) +
                                               "; refusing different exact library " + requested));
        }
        // The path is latched before loading and stays latched when loading fails. If /a/lib.so
        // fails, a retry with /a/lib.so is let through, while /b/lib.so is refused from then on.
        if (!latched_) {
            latched_ = identity.path;
        } else if (*latched_ != identity.path) {
            return std::unexpected(unavailable("ONNX Runtime library path is already latched to " +
                                               display_path(*latched_) + "; refusing different exact library " +
                                               requested));
        }

        // Three results are told apart below: an error means the load failed, false means a
        // runtime was already initialized by other means, and true means this library was
        // committed. Only true leads to bound_.
        std::expected<bool, std::string> outcome;
        try {
            // Exceptions from the layer become ordinary errors here and do not poison the record,
            // so the same path can be tried again.
            layer.register_library(requested);
            outcome = layer.commit_environment(verified_fd);
        } catch (const std::exception& fault) {
            return std::unexpected(
                unavailable("ONNX Runtime panicked while loading exact library " + requested + ": " + fault.what()));
        } catch (const std::string& fault) {
            return std::unexpected(
                unavailable("ONNX Runtime panicked while loading exact library " + requested + ": " + fault));
        } catch (const char* fault) {
            return std::unexpected(unavailable("ONNX Runtime panicked while loading exact library " + requested +
                                               ": " + (fault != nullptr ? fault : "non-string panic payload")));
        } catch (...) {
            // A thread that is being ended (forced unwinding, no C++ exception object) must go
            // on unwinding; the handler below poisons the record.
            if (abi::__cxa_current_exception_type() == nullptr) throw;
            return std::unexpected(unavailable("ONNX Runtime panicked while loading exact library " + requested +
                                               ": non-string panic payload"));
        }
        if (!outcome) {
            return std::unexpected(
                unavailable("ONNX Runtime failed to load exact library " + requested + ": " + outcome.error()));
        }
        if (!*outcome) {
            return std::unexpected(
                unavailable("ONNX Runtime was initialized outside the exact runtime boundary before " + requested));
        }
        // Set last, so bound() cannot name a library the layer has not committed. If this copy
        // throws, the outer handler poisons the record.
        bound_ = identity;
        return {};
    } catch (...) {
        // Whatever left the section half-done (an ending thread, exhausted memory) leaves the
        // record unusable for every later holder.
        poisoned_ = true;
        // std::mutex does not remember that a holder failed, which is why poisoned_ exists. The
        // exception itself still reaches the caller.
        throw;
    }
}

// Returns a copy made under the lock, so the result stays valid afterwards. The call blocks while
// another thread is loading.
std::optional<OnnxRuntimeIdentity> OnnxRuntimeBinding::bound() const {
    std::lock_guard lock(mutex_);
    return bound_;
}

std::optional<std::filesystem::path> OnnxRuntimeBinding::latched_path() const {
    std::lock_guard lock(mutex_);
    return latched_;
}

namespace onnx_runtime {
namespace {

OnnxRuntimeBinding& process_binding() {
    // A function-local static is constructed once, on first use, even when several threads arrive
    // together.
    static OnnxRuntimeBinding binding;
    return binding;
}

}  // namespace

std::expected<void, ModelRuntimeError> bind_verified(const OnnxRuntimeIdentity& identity) {
    auto file = detail::open_verified(identity);
    if (!file) return std::unexpected(file.error());
    // The binding receives the bare descriptor number, so file must stay in scope until bind
    // returns.
    return process_binding().bind(identity, ort::process_layer(), file->get());
}

std::optional<OnnxRuntimeIdentity> bound_identity() { return process_binding().bound(); }

}  // namespace onnx_runtime
}  // namespace velmora
