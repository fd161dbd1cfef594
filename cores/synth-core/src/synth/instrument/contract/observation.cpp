/*
 * Flattens optional probe readings into fixed numeric slots, keeping each reading at its slot
 * index.
 */
#include "velmora/synth/instrument/contract/observation.hpp"

namespace velmora::synth {

CompactObservation ObservationProbe::capture(const Observation& reading) noexcept {
    CompactObservation compact;
    for (std::size_t i = 0; i < probe_slot_count; ++i) {
        const auto& entry = reading.entries[i];
        if (!entry) continue;  // stays {2, 0, 0, 0, 0}
        CompactProbeReading& out = compact.entries[i];
        // The flag separates a missing value, stored as 0 with flag 0, from a real reading of 0,
        // which has flag 1.
        out.first_present = entry->first ? 1 : 0;
        out.first = entry->first ? entry->first->as_binary32() : 0.0f;
        out.second_present = entry->second ? 1 : 0;
        out.second = entry->second ? entry->second->as_binary32() : 0.0f;
        out.third = static_cast<float>(entry->third);
    }
    return compact;
}

}  // namespace velmora::synth
