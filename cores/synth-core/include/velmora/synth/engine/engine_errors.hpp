#pragma once

#include <cstdint>
#include <string>

#include "velmora/dsp/memory.hpp"

namespace velmora::synth {

// Why a prepared sample or sample bank cannot be used, variants in this order.
enum class SampleAssetErrorCode : std::uint8_t {
    Storage = 0,
    Resource = 1,
    Invalid = 2,
    TooLarge = 3,
    UnsupportedVersion = 4,
    InvalidSampleRate = 5,
    UnequalChannels = 6,
};

struct SampleAssetError {
    SampleAssetErrorCode code = SampleAssetErrorCode::Invalid;
    dsp::StorageError storage = dsp::StorageError::InvalidShape;  // Storage only
    dsp::SynthesisMemoryError resource;                           // Resource only
    std::string detail;                                           // Invalid only

    static SampleAssetError from_storage(dsp::StorageError error) {
        SampleAssetError e{SampleAssetErrorCode::Storage};
        e.storage = error;
        return e;
    }
    static SampleAssetError from_resource(const dsp::SynthesisMemoryError& error) {
        SampleAssetError e{SampleAssetErrorCode::Resource};
        e.resource = error;
        return e;
    }
    static SampleAssetError invalid(std::string detail) {
        SampleAssetError e{SampleAssetErrorCode::Invalid};
        e.detail = std::move(detail);
        return e;
    }
    friend bool operator==(const SampleAssetError&, const SampleAssetError&) = default;
};

std::string message(const SampleAssetError& error);
// The variant name, the first three followed by their field in parentheses:
// "Storage(InvalidShape)", "Resource(Layout(CapacityOverflow))", "Invalid(\"…\")" (the text
// quoted and escaped).
std::string debug_form(const SampleAssetError& error);

// A bad frame offset in a list of commands for one block.
enum class EventOffsetErrorCode : std::uint8_t {
    OffsetOutOfRange = 0,    // index, offset, frames: the offset lies outside the block
    DescendingOffsets = 1,   // index, previous, offset: the offset is below the one before it
};

struct EventOffsetError {
    EventOffsetErrorCode code = EventOffsetErrorCode::OffsetOutOfRange;
    std::uint64_t index = 0;
    std::uint64_t offset = 0;
    std::uint64_t frames = 0;    // OffsetOutOfRange only
    std::uint64_t previous = 0;  // DescendingOffsets only

    static EventOffsetError out_of_range(std::uint64_t index, std::uint64_t offset, std::uint64_t frames) {
        return {EventOffsetErrorCode::OffsetOutOfRange, index, offset, frames, 0};
    }
    static EventOffsetError descending(std::uint64_t index, std::uint64_t previous, std::uint64_t offset) {
        return {EventOffsetErrorCode::DescendingOffsets, index, offset, 0, previous};
    }
    friend bool operator==(const EventOffsetError&, const EventOffsetError&) = default;
};

std::string message(const EventOffsetError& error);
// "OffsetOutOfRange { index: 2, offset: 600, frames: 512 }",
// "DescendingOffsets { index: 3, previous: 40, offset: 10 }".
std::string debug_form(const EventOffsetError& error);

}  // namespace velmora::synth
