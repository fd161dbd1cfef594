#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

#include "velmora/cancel_flag.hpp"

// The failures of the engine: what failed, for the product to switch on, and the text shown
// beside the product's own message. The kind is chosen where the failure is known, from the
// component's own error; the text is that component's message, unchanged.
namespace velmora::engine {

enum class ErrorKind : std::uint8_t {
    Cancelled,         // the job's cancel flag stopped it
    InputUnreadable,   // a file or document that is not what it claims to be
    LimitsExceeded,    // an input or a result beyond a size, length or count limit
    ModelUnavailable,  // ONNX Runtime or a model missing, refused or not loadable
    Io,                // the file system refused a read or a write
    Internal,          // a step of the engine itself failed
};

struct EngineError {
    ErrorKind kind = ErrorKind::Internal;
    std::string detail;

    // "Operation cancelled."
    static EngineError cancelled() { return {ErrorKind::Cancelled, std::string(cancelled_message)}; }

    friend bool operator==(const EngineError&, const EngineError&) = default;
};

// The failure as a value to return.
inline std::unexpected<EngineError> fail(ErrorKind kind, std::string detail) {
    return std::unexpected(EngineError{kind, std::move(detail)});
}

// Success, or the cancelled error once the flag is set.
std::expected<void, EngineError> check_cancel(const CancelFlag& cancel);
// The same for an optional flag; success without one.
std::expected<void, EngineError> check_cancel(const CancelFlag* cancel);


}  // namespace velmora::engine
