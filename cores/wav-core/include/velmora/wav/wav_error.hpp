#pragma once

#include <cstdint>
#include <string>
#include <system_error>

namespace velmora::wav {

// The writer's failures, with the same variants and texts as the codec errors they become.
enum class WavErrorCode : std::uint8_t {
    Io,             // the output failed: `system` holds the operating system's error
    EncodeFailed,   // `detail`
    InvalidInput,   // `detail`
};

struct WavError {
    WavErrorCode code = WavErrorCode::InvalidInput;
    std::string detail;
    std::error_code system;

    static WavError io(std::error_code error) { return {WavErrorCode::Io, {}, error}; }
    static WavError invalid_input(std::string detail) { return {WavErrorCode::InvalidInput, std::move(detail), {}}; }
    static WavError encode_failed(std::string detail) { return {WavErrorCode::EncodeFailed, std::move(detail), {}}; }
};

// "io error: …", "encode failed: …" or "invalid input: …".
std::string message(const WavError& error);

}  // namespace velmora::wav
