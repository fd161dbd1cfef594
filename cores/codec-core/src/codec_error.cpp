/*
 * Builds CodecError values and renders them as text. A factory fills the code plus the fields that
 * belong to it: a detail string for most codes, or a label with numbers for the limit and
 * allocation errors. The message function reads those same fields back by code, so a factory and
 * its case have to change together.
 */
#include "velmora/codec/codec_error.hpp"

#include <utility>

namespace velmora::codec {

namespace {

CodecError with_text(CodecErrorCode code, std::string detail) {
    CodecError e;
    e.code = code;
    e.detail = std::move(detail);
    return e;
}

}  // namespace

CodecError CodecError::io(std::string os_text) { return with_text(CodecErrorCode::Io, std::move(os_text)); }
CodecError CodecError::decode_failed(std::string detail) {
    return with_text(CodecErrorCode::DecodeFailed, std::move(detail));
}
CodecError CodecError::encode_failed(std::string detail) {
    return with_text(CodecErrorCode::EncodeFailed, std::move(detail));
}
CodecError CodecError::unsupported_channel_layout(std::string detail) {
    return with_text(CodecErrorCode::UnsupportedChannelLayout, std::move(detail));
}
CodecError CodecError::invalid_input(std::string detail) {
    return with_text(CodecErrorCode::InvalidInput, std::move(detail));
}
CodecError CodecError::backend_unavailable(std::string detail) {
    return with_text(CodecErrorCode::BackendUnavailable, std::move(detail));
}

// The label is a bare noun phrase, because message puts "audio" before it and the numbers after
// it. The label "encoded byte count" with 300 and 299 becomes "audio encoded byte count exceeds
// its limit (300 > 299)".
CodecError CodecError::limit_exceeded(std::string label, uint128 actual, uint128 limit) {
    CodecError e;
    e.code = CodecErrorCode::LimitExceeded;
    e.label = std::move(label);
    e.actual = actual;
    e.limit = limit;
    return e;
}

CodecError CodecError::allocation_failed(std::string label, uint128 bytes) {
    CodecError e;
    e.code = CodecErrorCode::AllocationFailed;
    e.label = std::move(label);
    e.bytes = bytes;
    return e;
}

// Callers' tests compare this text literally, so a change of wording here breaks them.
std::string message(const CodecError& error) {
    switch (error.code) {
    case CodecErrorCode::Io: return "io error: " + error.detail;
    case CodecErrorCode::DecodeFailed: return "decode failed: " + error.detail;
    case CodecErrorCode::EncodeFailed: return "encode failed: " + error.detail;
    case CodecErrorCode::UnsupportedChannelLayout: return "unsupported channel layout: " + error.detail;
    case CodecErrorCode::InvalidInput: return "invalid input: " + error.detail;
    case CodecErrorCode::LimitExceeded:
        return "audio " + error.label + " exceeds its limit (" + pcm::to_decimal(error.actual) + " > " +
               pcm::to_decimal(error.limit) + ")";
    case CodecErrorCode::AllocationFailed:
        return "audio allocation failed for " + error.label + " (" + pcm::to_decimal(error.bytes) +
               " bytes requested)";
    case CodecErrorCode::BackendUnavailable: return "backend unavailable: " + error.detail;
    }
    // Reached only when the code holds a value that no case above names, since each case returns.
    return "unknown codec error";
}

}  // namespace velmora::codec
