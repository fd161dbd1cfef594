/*
 * Translates the error types of the codec, separation, PCM, pitch, tempo, WAV, model runtime and
 * project components into EngineError. Each conversion picks an ErrorKind from the component's
 * code and carries the component's message along as text. The private kind_of overloads hold the
 * codec, separation and PCM mappings, and the pitch conversion reuses the PCM one for nested audio
 * failures. Bundle errors have two conversions, because the same code can mean something else on
 * reading than on writing. check_cancel puts a raised cancel flag into the same error channel, so
 * a step can return it like any other failure.
 */
#include "infra/errors/core_errors.hpp"

#include "velmora/bpm/tempo.hpp"
#include "velmora/codec/codec_error.hpp"
#include "velmora/demix/separation_error.hpp"
#include "velmora/onnx/model_runtime_error.hpp"
#include "velmora/pcm/pcm_error.hpp"
#include "velmora/pitch/pitch_error.hpp"
#include "velmora/project/bundle_error.hpp"
#include "velmora/project/project.hpp"
#include "velmora/wav/wav_error.hpp"

namespace velmora::engine {

namespace {

// The switch has no default, so a compiler that warns about unhandled enum values can point at a
// newly added code. A value outside the cases ends as Internal.
ErrorKind kind_of(codec::CodecErrorCode code) {
    using enum codec::CodecErrorCode;
    switch (code) {
        case Io: return ErrorKind::Io;
        case DecodeFailed:
        case UnsupportedChannelLayout:
        case InvalidInput: return ErrorKind::InputUnreadable;
        // Running out of memory is reported like an exceeded limit; the separation and PCM
        // mappings do the same with their allocation codes.
        case LimitExceeded:
        case AllocationFailed: return ErrorKind::LimitsExceeded;
        case EncodeFailed:
        case BackendUnavailable: return ErrorKind::Internal;
    }
    return ErrorKind::Internal;
}

ErrorKind kind_of(demix::SeparationErrorCode code) {
    using enum demix::SeparationErrorCode;
    switch (code) {
        case Cancelled: return ErrorKind::Cancelled;
        case Io: return ErrorKind::Io;
        case Decode:
        case UnsupportedFormat:
        case UnsupportedSampleRate:
        case UnsupportedChannelLayout:
        case InvalidInput: return ErrorKind::InputUnreadable;
        case AudioAllocation:
        case InsufficientScratch: return ErrorKind::LimitsExceeded;
        // A missing backend counts as an unavailable model here, whereas the codec and PCM
        // mappings turn their BackendUnavailable into Internal.
        case ModelNotFound:
        case ModelIntegrity:
        case BackendUnavailable: return ErrorKind::ModelUnavailable;
        case Encode:
        case Resample:
        case InferenceFailed:
        case StemNotFound: return ErrorKind::Internal;
    }
    return ErrorKind::Internal;
}

ErrorKind kind_of(pcm::PcmErrorCode code) {
    using enum pcm::PcmErrorCode;
    switch (code) {
        case UnsupportedSampleRate:
        case UnsupportedChannelLayout: return ErrorKind::InputUnreadable;
        case AllocationFailed: return ErrorKind::LimitsExceeded;
        case ResampleFailed:
        case BackendUnavailable: return ErrorKind::Internal;
    }
    return ErrorKind::Internal;
}

}  // namespace

// Success is an empty expected, so a loop can test the result and return it unchanged when the
// flag is raised.
std::expected<void, EngineError> check_cancel(const CancelFlag& cancel) {
    if (cancel.is_cancelled()) return std::unexpected(EngineError::cancelled());
    return {};
}

// A null pointer means that the caller offers no cancellation, so the work goes on.
std::expected<void, EngineError> check_cancel(const CancelFlag* cancel) {
    if (cancel != nullptr) return check_cancel(*cancel);
    return {};
}

EngineError error_of(const ModelRuntimeError& error) {
    // Io is the one code that keeps its own kind; the others all become ModelUnavailable.
    const ErrorKind kind = error.code == ModelRuntimeErrorCode::Io ? ErrorKind::Io : ErrorKind::ModelUnavailable;
    return {kind, message(error)};
}

EngineError error_of(const codec::CodecError& error) { return {kind_of(error.code), codec::message(error)}; }

EngineError error_of(const demix::SeparationError& error) { return {kind_of(error.code), demix::message(error)}; }

EngineError error_of(const pcm::PcmError& error) { return {kind_of(error.code), pcm::message(error)}; }

EngineError error_of(const pitch::PitchError& error) {
    using enum pitch::PitchErrorCode;
    switch (error.code) {
        // The kind comes from the nested PCM error, the text from the pitch error. A nested
        // AllocationFailed therefore gives LimitsExceeded with the pitch component's wording.
        case Audio: return {kind_of(error.audio.code), pitch::message(error)};
        case Cancelled: return {ErrorKind::Cancelled, pitch::message(error)};
        case BackendUnavailable: return {ErrorKind::ModelUnavailable, pitch::message(error)};
        case AnalysisFailed: return {ErrorKind::Internal, pitch::message(error)};
    }
    return {ErrorKind::Internal, pitch::message(error)};
}

EngineError read_error_of(const project::BundleError& error) {
    using enum project::BundleErrorCode;
    // Codes without a case below, Zip among them, keep this kind and so count against the file
    // being opened.
    ErrorKind kind = ErrorKind::InputUnreadable;
    switch (error.code) {
        case Io: kind = ErrorKind::Io; break;
        case TooManyEntries:
        case EntryTooLarge:
        case BundleTooLarge:
        case CompressionRatioExceeded:
        case SizeOverflow: kind = ErrorKind::LimitsExceeded; break;
        case InvalidSpecification: kind = ErrorKind::Internal; break;
        default: break;
    }
    return {kind, project::message(error)};
}

EngineError write_error_of(const project::BundleError& error) {
    using enum project::BundleErrorCode;
    // There is no input file to blame while writing, so unlisted codes stay Internal. Zip is Io
    // here, but InputUnreadable in read_error_of.
    ErrorKind kind = ErrorKind::Internal;
    switch (error.code) {
        case Io:
        case Zip: kind = ErrorKind::Io; break;
        case TooManyEntries:
        case EntryTooLarge:
        case BundleTooLarge:
        case SizeOverflow: kind = ErrorKind::LimitsExceeded; break;
        default: break;
    }
    return {kind, project::message(error)};
}

EngineError error_of(const tempo::TempoError& error) {
    using enum tempo::TempoErrorCode;
    switch (error.code) {
        case Cancelled: return {ErrorKind::Cancelled, tempo::message(error)};
        case EmptyAudio: return {ErrorKind::InputUnreadable, tempo::message(error)};
        case LibraryFailed: return {ErrorKind::Internal, tempo::message(error)};
    }
    return {ErrorKind::Internal, tempo::message(error)};
}

EngineError error_of(const wav::WavError& error) {
    const ErrorKind kind = error.code == wav::WavErrorCode::Io ? ErrorKind::Io : ErrorKind::Internal;
    return {kind, wav::message(error)};
}

EngineError error_of(const project::ProjectError& error, ErrorKind invalid) {
    // The limit check wins over the caller's choice: with `invalid` set to InputUnreadable, a
    // Limits error still gives LimitsExceeded.
    const ErrorKind kind = error.code == project::ProjectErrorCode::Limits ? ErrorKind::LimitsExceeded : invalid;
    return {kind, project::message(error)};
}

}  // namespace velmora::engine
