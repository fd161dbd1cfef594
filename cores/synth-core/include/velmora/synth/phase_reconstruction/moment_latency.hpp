#pragma once

#include <array>
#include <cstddef>
#include <expected>

#include "velmora/dsp/enclosure.hpp"
#include "velmora/synth/faults/synthesis_faults.hpp"

// The fixed latency line behind the moment prefilter. The spline centres each filtered panel four
// panels before the panel's end; 28 panels more make the moment path lag its controls by exactly
// one output sample, so the decimators see whole-sample aligned blocks.
namespace velmora::synth::phase_reconstruction {

using dsp::Enclosure;

struct LatencyRecord {
    static constexpr std::size_t panels = 28;
    std::array<double, panels> values{};  // oldest first
    std::array<Enclosure, panels> enclosures{};
    friend bool operator==(const LatencyRecord&, const LatencyRecord&) = default;
};

struct AlignedBlock {
    std::array<double, 32> values{};
    std::array<Enclosure, 32> enclosures{};
};

// Which path a non-finite panel leaving the line belongs to, with its lane.
struct LatencyFailure {
    bool enclosure = false;
    modular::PhaseReturnFailure failure;
    friend bool operator==(const LatencyFailure&, const LatencyFailure&) = default;
};

struct MomentLatency {
    // The 28 held panels then the block's first four; the block's last 28 become the record. A
    // non-finite panel in the output fails (point lanes first) and leaves the record as it was.
    static std::expected<AlignedBlock, LatencyFailure> align(LatencyRecord& record, const std::array<double, 32>& values,
                                                             const std::array<Enclosure, 32>& enclosures) noexcept;
};

}  // namespace velmora::synth::phase_reconstruction
