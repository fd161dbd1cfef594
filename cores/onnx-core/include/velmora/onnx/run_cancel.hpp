#pragma once

#include <memory>

#include "velmora/cancel_flag.hpp"
#include "velmora/onnx/session.hpp"

namespace velmora::onnx {

// Registers a waiter on `flag` that asks the runtime to terminate the runs using `options`.
// The waiter holds the options only weakly: once they are gone a cancellation does nothing.
// Keep the registration until the run ends; when the flag is already set the terminate
// request is made at once.
CancelRegistration terminate_on_cancel(CancelFlag& flag, const std::shared_ptr<RunOptions>& options);

}  // namespace velmora::onnx
