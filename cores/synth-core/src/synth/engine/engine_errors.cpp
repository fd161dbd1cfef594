/*
 * Turns two kinds of engine error into text, each in two forms: message gives a sentence for
 * people, and debug_form gives a variant name with its fields. A sample asset error that wraps a
 * storage or resource failure passes that part on to the dsp functions of the same names. The
 * detail text of an invalid asset goes into message as it is, but is quoted and escaped for
 * debug_form.
 */
#include "velmora/synth/engine/engine_errors.hpp"

#include <cstdio>

#include "velmora/dsp/memory_debug.hpp"

namespace velmora::synth {

namespace {

// A text as a debug form shows it: in double quotes, with quotes, backslashes and control
// characters escaped.
std::string quoted(const std::string& text) {
    std::string out = "\"";
    for (const char c : text) {
        switch (c) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            case '\t': out += "\\t"; break;
            default:
                if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) {
                    char escaped[12];
                    std::snprintf(escaped, sizeof escaped, "\\u{%x}", static_cast<unsigned>(static_cast<unsigned char>(c)));
                    out += escaped;
                } else {
                    out += c;
                }
        }
    }
    return out + "\"";
}

}  // namespace

std::string message(const SampleAssetError& error) {
    switch (error.code) {
        case SampleAssetErrorCode::Storage: return dsp::message(error.storage);
        case SampleAssetErrorCode::Resource: return dsp::message(error.resource);
        case SampleAssetErrorCode::Invalid: return "invalid sample asset: " + error.detail;
        case SampleAssetErrorCode::TooLarge: return "sample asset is too large";
        case SampleAssetErrorCode::UnsupportedVersion: return "unsupported sample asset version";
        case SampleAssetErrorCode::InvalidSampleRate: return "sample asset has an invalid sample rate";
        case SampleAssetErrorCode::UnequalChannels: return "sample asset channels differ in length";
    }
    // Reached when code holds a value that no case above matches; such an error reads as an
    // invalid asset.
    return "invalid sample asset: " + error.detail;
}

std::string debug_form(const SampleAssetError& error) {
    switch (error.code) {
        case SampleAssetErrorCode::Storage: return "Storage(" + dsp::debug_form(error.storage) + ")";
        case SampleAssetErrorCode::Resource: return "Resource(" + dsp::debug_form(error.resource) + ")";
        case SampleAssetErrorCode::Invalid: return "Invalid(" + quoted(error.detail) + ")";
        case SampleAssetErrorCode::TooLarge: return "TooLarge";
        case SampleAssetErrorCode::UnsupportedVersion: return "UnsupportedVersion";
        case SampleAssetErrorCode::InvalidSampleRate: return "InvalidSampleRate";
        case SampleAssetErrorCode::UnequalChannels: return "UnequalChannels";
    }
    return "Invalid(" + quoted(error.detail) + ")";
}

std::string message(const EventOffsetError& error) {
    const std::string head = "command " + std::to_string(error.index) + " has offset " + std::to_string(error.offset);
    // Index 3 with offset 10 after offset 20 reads "command 3 has offset 10 below the previous
    // offset 20". Any other code gets the block text, which uses frames instead of previous.
    if (error.code == EventOffsetErrorCode::DescendingOffsets) {
        return head + " below the previous offset " + std::to_string(error.previous);
    }
    return head + " outside a block of " + std::to_string(error.frames) + " frames";
}

std::string debug_form(const EventOffsetError& error) {
    if (error.code == EventOffsetErrorCode::DescendingOffsets) {
        return "DescendingOffsets { index: " + std::to_string(error.index) +
               ", previous: " + std::to_string(error.previous) + ", offset: " + std::to_string(error.offset) + " }";
    }
    return "OffsetOutOfRange { index: " + std::to_string(error.index) + ", offset: " + std::to_string(error.offset) +
           ", frames: " + std::to_string(error.frames) + " }";
}

}  // namespace velmora::synth
