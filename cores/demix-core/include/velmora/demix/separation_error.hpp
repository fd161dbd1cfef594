#pragma once

#include <cstdint>
#include <string>

namespace velmora::codec {
struct CodecError;
}
namespace velmora::pcm {
struct PcmError;
}

namespace velmora::demix {

enum class SeparationErrorCode : std::uint8_t {
    Cancelled,
    Io,
    Decode,
    Encode,
    UnsupportedFormat,
    UnsupportedSampleRate,
    UnsupportedChannelLayout,
    InvalidInput,
    Resample,
    AudioAllocation,
    InsufficientScratch,
    ModelNotFound,
    ModelIntegrity,
    BackendUnavailable,
    InferenceFailed,
    StemNotFound,
};

// The failures of stem separation. `detail` is the text of the text variants (for Io the
// operating system's text, for InsufficientScratch the folder shown as text, for
// AudioAllocation what was being allocated); `rate` belongs to UnsupportedSampleRate, `bytes`
// to AudioAllocation, `required` and `available` to InsufficientScratch, `expected` and
// `actual` to ModelIntegrity.
struct SeparationError {
    SeparationErrorCode code = SeparationErrorCode::InvalidInput;
    std::string detail;
    std::uint32_t rate = 0;
    std::uint64_t bytes = 0;
    std::uint64_t required = 0;
    std::uint64_t available = 0;
    std::string expected;
    std::string actual;

    static SeparationError cancelled() { return {SeparationErrorCode::Cancelled}; }
    static SeparationError with_text(SeparationErrorCode code, std::string text) {
        SeparationError e;
        e.code = code;
        e.detail = std::move(text);
        return e;
    }
    static SeparationError io(std::string os_text) { return with_text(SeparationErrorCode::Io, std::move(os_text)); }
    static SeparationError invalid_input(std::string text) {
        return with_text(SeparationErrorCode::InvalidInput, std::move(text));
    }
    static SeparationError inference_failed(std::string text) {
        return with_text(SeparationErrorCode::InferenceFailed, std::move(text));
    }
    static SeparationError unsupported_sample_rate(std::uint32_t rate) {
        SeparationError e;
        e.code = SeparationErrorCode::UnsupportedSampleRate;
        e.rate = rate;
        return e;
    }
    static SeparationError audio_allocation(std::string what, std::uint64_t bytes) {
        SeparationError e = with_text(SeparationErrorCode::AudioAllocation, std::move(what));
        e.bytes = bytes;
        return e;
    }
    static SeparationError insufficient_scratch(std::string path, std::uint64_t required, std::uint64_t available) {
        SeparationError e = with_text(SeparationErrorCode::InsufficientScratch, std::move(path));
        e.required = required;
        e.available = available;
        return e;
    }
    static SeparationError model_integrity(std::string expected, std::string actual) {
        SeparationError e;
        e.code = SeparationErrorCode::ModelIntegrity;
        e.expected = std::move(expected);
        e.actual = std::move(actual);
        return e;
    }
};

// "operation cancelled", "io error: …", "insufficient scratch storage at …: … bytes required,
// … available", "model integrity check failed, expected …, actual …", and so on.
std::string message(const SeparationError& error);

// The decoder's failure as the separation failure of the same meaning.
SeparationError from_codec_error(const codec::CodecError& error);
// A buffer conversion failure as the separation failure of the same meaning.
SeparationError from_pcm_error(const pcm::PcmError& error);

}  // namespace velmora::demix
