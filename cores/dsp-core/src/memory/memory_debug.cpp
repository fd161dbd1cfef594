/*
 * Renders storage errors, sizes and limits as text in a struct-like debug notation, with the
 * composite forms built from the simpler ones.
 */
#include "velmora/dsp/memory_debug.hpp"

namespace velmora::dsp {

std::string debug_form(StorageError error) {
    // A value other than CapacityOverflow prints as InvalidShape.
    return error == StorageError::CapacityOverflow ? "CapacityOverflow" : "InvalidShape";
}

std::string debug_form(const StorageSize& size) {
    return "StorageSize { bytes: " + std::to_string(size.bytes) + ", allocations: " + std::to_string(size.allocations) +
           " }";
}

std::string debug_form(const ResourceLimits& limits) {
    return "ResourceLimits { maximum_bytes: " + std::to_string(limits.maximum_bytes) +
           ", maximum_allocations: " + std::to_string(limits.maximum_allocations) + " }";
}

std::string debug_form(const SynthesisMemoryError& error) {
    // The code decides which fields are printed: a Layout error shows only its layout, otherwise
    // the three amounts are shown.
    if (error.code == SynthesisMemoryErrorCode::Layout) return "Layout(" + debug_form(error.layout) + ")";
    return "LimitExceeded { required: " + debug_form(error.required) + ", retained: " + debug_form(error.retained) +
           ", limits: " + debug_form(error.limits) + " }";
}

}  // namespace velmora::dsp
