/*
 * Turns a runtime error into text: an Io error shows the message of its io member, other codes
 * show the detail string.
 */
#include "velmora/onnx/model_runtime_error.hpp"

namespace velmora {

std::string message(const ModelRuntimeError& error) {
    switch (error.code) {
        case ModelRuntimeErrorCode::Unavailable:
            return "model runtime unavailable: " + error.detail;
        case ModelRuntimeErrorCode::Io:
            return "model runtime io error: " + error.io.message();
    }
    return "model runtime unavailable: " + error.detail;
}

}  // namespace velmora
