/*
 * Turns separation errors into text and translates codec and PCM errors into separation errors, so
 * that callers deal with a single error type. Both translators keep the detail text, rate or
 * allocation size where the target code has a field for it. A code without a case of its own falls
 * back to the other library's rendered message under a general code, so no failure is lost.
 */
#include "velmora/demix/separation_error.hpp"

#include <limits>

#include "velmora/codec/codec_error.hpp"
#include "velmora/pcm/pcm_error.hpp"

namespace velmora::demix {

namespace {

// Allocation sizes arrive in 128 bits. A plain cast would wrap 2^64 + 5 to 5, so such a size is
// reported as 2^64 - 1 instead.
std::uint64_t saturated(pcm::uint128 value) {
    constexpr auto most = std::numeric_limits<std::uint64_t>::max();
    return value > most ? most : static_cast<std::uint64_t>(value);
}

}  // namespace

// Which fields are read depends on the code: detail holds a path, a label or free text, while
// rate, bytes, required, available, expected and actual serve single cases.
std::string message(const SeparationError& e) {
    using C = SeparationErrorCode;
    switch (e.code) {
    case C::Cancelled: return "operation cancelled";
    case C::Io: return "io error: " + e.detail;
    case C::Decode: return "decode failed: " + e.detail;
    case C::Encode: return "encode failed: " + e.detail;
    case C::UnsupportedFormat: return "unsupported format: " + e.detail;
    case C::UnsupportedSampleRate: return "unsupported sample rate: " + std::to_string(e.rate);
    case C::UnsupportedChannelLayout: return "unsupported channel layout: " + e.detail;
    case C::InvalidInput: return "invalid input: " + e.detail;
    case C::Resample: return "resample failed: " + e.detail;
    case C::AudioAllocation:
        return "audio allocation failed for " + e.detail + " (" + std::to_string(e.bytes) + " bytes requested)";
    case C::InsufficientScratch:
        return "insufficient scratch storage at " + e.detail + ": " + std::to_string(e.required) +
               " bytes required, " + std::to_string(e.available) + " available";
    case C::ModelNotFound: return "model not found: " + e.detail;
    case C::ModelIntegrity: return "model integrity check failed, expected " + e.expected + ", actual " + e.actual;
    case C::BackendUnavailable: return "backend unavailable: " + e.detail;
    case C::InferenceFailed: return "inference failed: " + e.detail;
    case C::StemNotFound: return "stem not found: " + e.detail;
    }
    // Reached only by a value outside the listed cases. The switch has no default label, so
    // compiler warnings can point out an enumerator that lacks a case.
    return "invalid input: " + e.detail;
}

SeparationError from_codec_error(const codec::CodecError& error) {
    using In = codec::CodecErrorCode;
    using C = SeparationErrorCode;
    switch (error.code) {
    case In::Io: return SeparationError::io(error.detail);
    case In::DecodeFailed: return SeparationError::with_text(C::Decode, error.detail);
    case In::EncodeFailed: return SeparationError::with_text(C::Encode, error.detail);
    case In::UnsupportedChannelLayout: return SeparationError::with_text(C::UnsupportedChannelLayout, error.detail);
    case In::InvalidInput: return SeparationError::invalid_input(error.detail);
    // There is no separate code for limits here, so the codec's full message is kept as the text
    // of an invalid input.
    case In::LimitExceeded: return SeparationError::invalid_input(codec::message(error));
    case In::AllocationFailed: return SeparationError::audio_allocation(error.label, saturated(error.bytes));
    case In::BackendUnavailable: return SeparationError::with_text(C::BackendUnavailable, error.detail);
    }
    // Codec codes without a case count as decode failures.
    return SeparationError::with_text(C::Decode, codec::message(error));
}

SeparationError from_pcm_error(const pcm::PcmError& error) {
    using In = pcm::PcmErrorCode;
    using C = SeparationErrorCode;
    switch (error.code) {
    case In::UnsupportedSampleRate: return SeparationError::unsupported_sample_rate(error.rate);
    case In::UnsupportedChannelLayout: return SeparationError::with_text(C::UnsupportedChannelLayout, error.detail);
    case In::ResampleFailed: return SeparationError::with_text(C::Resample, error.detail);
    case In::AllocationFailed: return SeparationError::audio_allocation(error.label, saturated(error.bytes));
    case In::BackendUnavailable: return SeparationError::with_text(C::BackendUnavailable, error.detail);
    }
    // PCM codes without a case count as resample failures, since conversion to the model's rate is
    // where separate_recording meets PCM errors.
    return SeparationError::with_text(C::Resample, pcm::message(error));
}

}  // namespace velmora::demix
