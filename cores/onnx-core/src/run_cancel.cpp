#include "velmora/onnx/run_cancel.hpp"

namespace velmora::onnx {

CancelRegistration terminate_on_cancel(CancelFlag& flag, const std::shared_ptr<RunOptions>& options) {
    std::weak_ptr<RunOptions> weak = options;
    return flag.register_waiter([weak] {
        if (auto live = weak.lock()) {
            // A failed request leaves the run to finish; the caller still sees the flag set.
            (void)live->terminate();
        }
    });
}

}  // namespace velmora::onnx
