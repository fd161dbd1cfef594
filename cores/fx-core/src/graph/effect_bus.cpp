/*
 * Checks a set of effect buses, one for the master and one per track at most, and works out the
 * latency each adds. EffectBusLatency::compute() ties the steps together by running validate_all()
 * and then latencies(). The order matters because latencies() skips validation for graphs without
 * latency. master_chain() goes the other way and wraps a single document as a master bus.
 */
#include "velmora/fx/graph/effect_bus.hpp"

#include <algorithm>
#include <array>

#include "velmora/fx/graph/effect_graph.hpp"

namespace velmora::fx {
namespace {

// One master and 256 tracks.
constexpr std::size_t max_buses = 257;
constexpr std::size_t max_bus_nodes = 1024;
constexpr std::size_t max_tracked = 256;  // track indexes are one byte wide

constexpr const char* duplicate_bus = "duplicate effect bus";
constexpr const char* unknown_track = "unknown effect track";

}  // namespace

// The index has no meaning for the master, so two master targets are equal whatever index they
// carry. The ordering below follows the same rule, which keeps equality and sorting consistent.
bool operator==(const EffectBusTarget& a, const EffectBusTarget& b) {
    return a.kind == b.kind && (a.kind == EffectBusTargetKind::Master || a.index == b.index);
}

bool operator<(const EffectBusTarget& a, const EffectBusTarget& b) {
    if (a.kind != b.kind) return a.kind < b.kind;
    return a.kind != EffectBusTargetKind::Master && a.index < b.index;
}

std::expected<void, EffectGraphError> EffectBus::validate_all(std::span<const EffectBus> buses,
                                                              std::uint64_t track_count) {
    if (buses.size() > max_buses) return std::unexpected(EffectGraphError::of(EffectGraphErrorCode::LimitExceeded));
    // The targets seen so far: slot 0 the master, 1 + i track i.
    std::array<bool, 1 + max_tracked> seen{};
    std::size_t nodes = 0;
    for (const EffectBus& bus : buses) {
        const EffectBusTarget t = bus.target;
        if (t.kind != EffectBusTargetKind::Master && t.kind != EffectBusTargetKind::Track) {
            return std::unexpected(EffectGraphError::invalid(unknown_track));
        }
        // A one-byte index keeps the slot within the array: track 0 uses slot 1 and track 255 uses
        // slot 256, the last one.
        const std::size_t slot = t.kind == EffectBusTargetKind::Master ? 0 : 1 + std::size_t{t.index};
        if (seen[slot]) return std::unexpected(EffectGraphError::invalid(duplicate_bus));
        seen[slot] = true;
        if (t.kind == EffectBusTargetKind::Track && t.index >= track_count) {
            return std::unexpected(EffectGraphError::invalid(unknown_track));
        }
        if (auto graph = EffectGraph::validate(bus.document); !graph) return std::unexpected(std::move(graph.error()));
        nodes += bus.document.nodes.size();
        // The limit covers the nodes of all buses together, and exactly 1024 still passes. Testing
        // inside the loop ends the work at the first bus that exceeds it.
        if (nodes > max_bus_nodes) return std::unexpected(EffectGraphError::of(EffectGraphErrorCode::LimitExceeded));
    }
    return {};
}

std::expected<EffectBusLatency, EffectGraphError> EffectBus::latencies(std::span<const EffectBus> buses,
                                                                       std::uint64_t track_count) {
    EffectBusLatency result;
    // The table stops at 256 entries while track_count keeps the full number, so 300 tracks give
    // 256 entries and a count of 300.
    result.track_latencies.assign(std::min<std::uint64_t>(track_count, max_tracked), 0);
    result.track_count = track_count;
    for (const EffectBus& bus : buses) {
        std::uint64_t latency = 0;
        // A graph without delaying nodes has latency 0, which saves validating and compensating
        // it.
        if (!EffectGraph::latency_free(bus.document)) {
            auto graph = EffectGraph::validate(bus.document);
            if (!graph) return std::unexpected(std::move(graph.error()));
            latency = EffectGraph::compensate(bus.document, *graph).latency;
        }
        if (bus.target.kind == EffectBusTargetKind::Master) {
            result.master_latency = latency;
        } else if (bus.target.index < result.track_latencies.size()) {
            result.track_latencies[bus.target.index] = latency;
        }
    }
    // max_element returns the end iterator for an empty list, which must not be dereferenced.
    if (!result.track_latencies.empty()) {
        result.max_track_latency = *std::max_element(result.track_latencies.begin(), result.track_latencies.end());
    }
    return result;
}

std::expected<EffectBusLatency, EffectGraphError> EffectBusLatency::compute(std::span<const EffectBus> buses,
                                                                            std::uint64_t track_count) {
    if (auto valid = EffectBus::validate_all(buses, track_count); !valid) return std::unexpected(std::move(valid.error()));
    return EffectBus::latencies(buses, track_count);
}

// A schema 1 document holding just a plain input node that is also its output changes nothing, so
// it yields no bus. Anything added to that node, such as a parameter, makes a real master bus.
std::vector<EffectBus> EffectBus::master_chain(EffectGraphDocument document) {
    EffectNode identity_node;
    identity_node.identity = 0;
    identity_node.kind = EffectNodeKind::of(EffectNodeTag::Input);
    const bool identity_graph = document.schema == 1 && document.nodes.size() == 1 &&
                                document.nodes.front() == identity_node && document.output == 0;
    if (identity_graph) return {};
    std::vector<EffectBus> buses;
    buses.push_back({std::move(document), EffectBusTarget::master()});
    return buses;
}

}  // namespace velmora::fx
