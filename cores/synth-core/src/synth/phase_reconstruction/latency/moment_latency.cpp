/*
 * Delays blocks of 32 panel values and their enclosures by a fixed number of panels, keeping the
 * tail of each block in a record that leads the next one.
 */
#include "velmora/synth/phase_reconstruction/moment_latency.hpp"

#include <algorithm>
#include <cmath>

namespace velmora::synth::phase_reconstruction {

std::expected<AlignedBlock, LatencyFailure> MomentLatency::align(LatencyRecord& record,
                                                                 const std::array<double, 32>& values,
                                                                 const std::array<Enclosure, 32>& enclosures) noexcept {
    constexpr std::size_t held = LatencyRecord::panels;
    // If 4 panels were held, output lanes 0 to 3 would come from the record and input panel 0
    // would leave at lane 4.
    AlignedBlock out;
    std::copy(record.values.begin(), record.values.end(), out.values.begin());
    std::copy(values.begin(), values.end() - held, out.values.begin() + held);
    std::copy(record.enclosures.begin(), record.enclosures.end(), out.enclosures.begin());
    std::copy(enclosures.begin(), enclosures.end() - held, out.enclosures.begin() + held);
    auto lane = [](std::size_t i) { return static_cast<std::uint8_t>(i); };
    // Failures name the lane in the delayed output, not in the input. Point values are checked
    // before enclosures, so they win when both are bad.
    for (std::size_t i = 0; i < 32; ++i)
        if (!std::isfinite(out.values[i])) return std::unexpected(LatencyFailure{false, {modular::DecimatorStage::Input, lane(i)}});
    for (std::size_t i = 0; i < 32; ++i)
        if (!std::isfinite(out.enclosures[i].lower) || !std::isfinite(out.enclosures[i].upper))
            return std::unexpected(LatencyFailure{true, {modular::DecimatorStage::Input, lane(i)}});
    // Replaced only after both checks pass, so a failed call leaves the record as it was.
    std::copy(values.end() - held, values.end(), record.values.begin());
    std::copy(enclosures.end() - held, enclosures.end(), record.enclosures.begin());
    return out;
}

}  // namespace velmora::synth::phase_reconstruction
