#pragma once

#include <string>

#include "ort_c_api.hpp"
#include "velmora/onnx/runtime_binding.hpp"

namespace velmora::ort {

// The loaded library's resolved slots and the process-wide environment.
struct Runtime {
    Functions functions{};
    OrtEnv* env = nullptr;
};

// The runtime this process bound, or null before the first successful bind.
const Runtime* bound_runtime();

// The layer that loads the real library: dlopen of the verified descriptor through procfs.
BindingLayer& process_layer();

// The status's text; the status is released. Null (success) gives an empty text.
std::string take_error(const Functions& functions, OrtStatus* status);

}  // namespace velmora::ort
