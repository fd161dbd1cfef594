#pragma once

#include <expected>

#include "file_access.hpp"
#include "velmora/onnx/runtime_identity.hpp"

namespace velmora::detail {

// Opens the file at `identity.path`, checks size and digest from that one descriptor and
// returns it, so that the file loaded afterwards is the file that was checked.
std::expected<UniqueFd, ModelRuntimeError> open_verified(const OnnxRuntimeIdentity& identity);

}  // namespace velmora::detail
