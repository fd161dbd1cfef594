#pragma once

#include <string>

#include "velmora/dsp/memory.hpp"

namespace velmora::dsp {

// Debug forms of the accounting records, as fault reports show them: the type or variant name,
// then the fields in declaration order ("StorageSize { bytes: 8, allocations: 1 }",
// "Layout(CapacityOverflow)"). The display texts stay with `message`.
std::string debug_form(StorageError error);
std::string debug_form(const StorageSize& size);
std::string debug_form(const ResourceLimits& limits);
std::string debug_form(const SynthesisMemoryError& error);

}  // namespace velmora::dsp
