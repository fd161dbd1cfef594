#pragma once

#include <string>
#include <system_error>

namespace velmora {

enum class ModelRuntimeErrorCode {
    Unavailable,  // detail: what is missing or refused
    Io,           // io: the operating system's error
};

// The error of every model-runtime operation: finding, verifying and binding ONNX Runtime,
// packed models, sessions and runs.
struct ModelRuntimeError {
    ModelRuntimeErrorCode code = ModelRuntimeErrorCode::Unavailable;
    std::string detail;
    std::error_code io;

    static ModelRuntimeError unavailable(std::string text) {
        return {ModelRuntimeErrorCode::Unavailable, std::move(text), {}};
    }
    static ModelRuntimeError io_error(std::error_code error) { return {ModelRuntimeErrorCode::Io, {}, error}; }
};

// "model runtime unavailable: {detail}" or "model runtime io error: {system text}".
std::string message(const ModelRuntimeError& error);

}  // namespace velmora
