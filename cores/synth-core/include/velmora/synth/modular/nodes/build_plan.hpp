#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <vector>

#include "velmora/dsp/memory.hpp"
#include "velmora/synth/modular/nodes/node_storage.hpp"
#include "velmora/synth/modular/nodes/sample_nodes.hpp"

// The sizing steps of a modular instrument's build plan: shape limits, the internal rate, the
// fixed shared storage and the instrument-wide grain pool. Control side, once per build.
namespace velmora::synth::modular {

inline constexpr std::uint64_t grain_pool_size = 65536;
inline constexpr std::size_t max_build_nodes = 128;
inline constexpr std::size_t max_build_wavetables = 16;

// A granular node's grain plan as planning compares it: equal plans share one grain list.
struct GrainPlanRequest {
    std::uint64_t requested = 0;  // grains the node asks for; 0 is an empty plan
    GrainWindowPlan window;
    friend bool operator==(const GrainPlanRequest&, const GrainPlanRequest&) = default;
};

// One granular node's entry: its own granted grains, or the index of an earlier entry with an
// equal plan.
struct GrainEntry {
    std::uint64_t granted = 0;
    std::optional<std::size_t> shares_with;
    bool skipped = false;  // empty plan
    friend bool operator==(const GrainEntry&, const GrainEntry&) = default;
};

// A Granular node's grain plan at the internal rate from its parameter values: the grains its
// kind asks for and its window-cache plan (`GranularAdapter::prepare`). Another kind stops with
// "grain plan of a granular node".
GrainPlanRequest grain_plan_request(const CompiledNode& node, std::span<const float> values, double internal_rate);

// Grants grains first come first served from one pool of 65536; equal plans take theirs once.
std::vector<GrainEntry> plan_grain_pool(std::span<const GrainPlanRequest> requests);

// The bytes and allocations of one node's grain list of `grains` entries with its header.
dsp::StorageSize grain_list_size(std::uint64_t grains);

// Which shared source blocks a program needs: some source law other than LegacyPoint asks for the
// source-kernel tables and the return plan, a Moment20 source also for the prefilter kernel.
struct SharedSourceNeeds {
    bool tables = false;
    bool prefilter = false;
};
SharedSourceNeeds shared_source_needs(std::span<const CompiledNode> nodes);

// The shared blocks every program holds: one block for point-sampled sources only, three with
// the source-kernel tables, one more for the prefilter kernel of moment sources.
dsp::StorageSize fixed_storage(std::span<const CompiledNode> nodes);

struct BuildTotals {
    std::uint64_t bytes = 0;
    std::uint64_t allocations = 0;
    std::uint64_t grain_bytes = 0;
    friend bool operator==(const BuildTotals&, const BuildTotals&) = default;
};

// The storage totals of a program's nodes before any sizing: InvalidShape for more than 128 nodes
// or 16 wavetables, InvalidShape for an unplannable node, CapacityOverflow for sums past 64 bits.
std::expected<BuildTotals, dsp::StorageError> plan_build_totals(std::span<const CompiledNode> nodes,
                                                                std::size_t wavetable_entries, float sample_rate,
                                                                ValuePrecision control_precision,
                                                                std::span<const GrainPlanRequest> grain_requests);

}  // namespace velmora::synth::modular
