#pragma once

#include <cstdint>
#include <string>

#include "velmora/pcm/uint128.hpp"

namespace velmora::codec {

using pcm::uint128;

enum class CodecErrorCode : std::uint8_t {
    Io,
    DecodeFailed,
    EncodeFailed,
    UnsupportedChannelLayout,
    InvalidInput,
    LimitExceeded,
    AllocationFailed,
    BackendUnavailable,
};

// The failures of codec-core. `detail` is the text of the text variants (for Io the operating
// system's own text); LimitExceeded carries `label`, `actual` and `limit`; AllocationFailed
// carries `label` and `bytes`.
struct CodecError {
    CodecErrorCode code = CodecErrorCode::DecodeFailed;
    std::string detail;
    std::string label;
    uint128 actual = 0;
    uint128 limit = 0;
    uint128 bytes = 0;

    static CodecError io(std::string os_text);
    static CodecError decode_failed(std::string detail);
    static CodecError encode_failed(std::string detail);
    static CodecError unsupported_channel_layout(std::string detail);
    static CodecError invalid_input(std::string detail);
    static CodecError limit_exceeded(std::string label, uint128 actual, uint128 limit);
    static CodecError allocation_failed(std::string label, uint128 bytes);
    static CodecError backend_unavailable(std::string detail);
};

std::string message(const CodecError& error);

}  // namespace velmora::codec
