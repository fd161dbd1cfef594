#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>

#include "velmora/dsp/memory.hpp"
#include "velmora/synth/modular/nodes/node_storage.hpp"
#include "velmora/synth/modular/nodes/sample_nodes.hpp"

// The sizing steps of a modular instrument's build plan: shape limits, the internal rate, the
// fixed shared storage and the instrument-wide grain pool. Control side, once per build.
namespace velmora::synth::modular {

inline constexpr std::uint64_t grain_pool_size = 65536;
inline constexpr std::size_t max_build_nodes = 128;
inline constexpr std::size_t max_build_wavetables = 16;

// One Granular node's entry in the instrument's grain pool, in node order: its window-cache plan
// (`GranularAdapter::prepare`) and the window values it was granted, or the earlier entry whose
// equal plan it shares.
struct GrainEntry {
    GrainWindowPlan window;
    std::uint64_t granted = 0;
    std::optional<std::size_t> shares_with;
    bool skipped = false;  // the plan keeps no window
    friend bool operator==(const GrainEntry&, const GrainEntry&) = default;
};

// The Granular nodes' entries of one program, in fixed storage.
struct GrainPool {
    std::array<GrainEntry, max_build_nodes> entries{};
    std::size_t count = 0;

    std::span<const GrainEntry> view() const noexcept { return std::span<const GrainEntry>(entries).first(count); }
    // The grain lists of the granted entries (`grain_list_size`).
    dsp::StorageSize storage() const noexcept;
};

// A Granular node's window-cache plan at the internal rate from its parameter values, with the
// node's own grain count. Another kind stops with "grain plan of a granular node".
GrainWindowPlan grain_plan(const CompiledNode& node, std::span<const float> values, double internal_rate);

// Grants window values first come first served from one pool of 65536 shared by the instrument:
// a plan asks for its window's length, a plan without a window is skipped, a plan equal to an
// earlier owner's shares that one's values and takes none. More than 128 plans is an index stop.
GrainPool plan_grain_pool(std::span<const GrainWindowPlan> windows);

// The bytes and allocations of one grain list of `grains` window values with its owner record:
// nothing for none, else two allocations.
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

// Everything one build reserves (the instrument's part and the resources'), and of it the grain
// lists' bytes.
struct BuildTotals {
    std::uint64_t bytes = 0;
    std::uint64_t allocations = 0;
    std::uint64_t grain_bytes = 0;
    friend bool operator==(const BuildTotals&, const BuildTotals&) = default;
};

}  // namespace velmora::synth::modular
