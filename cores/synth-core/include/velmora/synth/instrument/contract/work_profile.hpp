#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace velmora::synth {

// The number of work components of a profile, a work vector and the work limits.
inline constexpr std::size_t work_component_count = 19;

// What one sounding voice of an instrument costs, in a fixed component order that profiles and
// ceilings share. Only the modular instrument has one.
struct WorkProfile {
    std::array<std::uint64_t, work_component_count> components{};
    friend bool operator==(const WorkProfile&, const WorkProfile&) = default;
};

}  // namespace velmora::synth
