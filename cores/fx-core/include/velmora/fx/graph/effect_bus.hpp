#pragma once

#include <cstdint>
#include <expected>
#include <span>
#include <vector>

#include "velmora/fx/graph/effect_graph_document.hpp"
#include "velmora/fx/graph/effect_graph_error.hpp"

namespace velmora::fx {

struct EffectBus;

enum class EffectBusTargetKind : std::uint8_t { Master = 0, Track = 1 };

// Where a bus is installed: the master bus or one track's chain. Ordered by kind, then for
// tracks by index; the index of a Master target is not part of it.
struct EffectBusTarget {
    EffectBusTargetKind kind = EffectBusTargetKind::Master;
    std::uint8_t index = 0;  // Track only

    static constexpr EffectBusTarget master() { return {EffectBusTargetKind::Master, 0}; }
    static constexpr EffectBusTarget track(std::uint8_t index) { return {EffectBusTargetKind::Track, index}; }

    friend bool operator==(const EffectBusTarget& a, const EffectBusTarget& b);
    friend bool operator<(const EffectBusTarget& a, const EffectBusTarget& b);
};

// Per-track and master graph latencies in frames, as the engine aligns tracks and master.
struct EffectBusLatency {
    std::vector<std::uint64_t> track_latencies;  // first min(track count, 256) tracks; 0 without a bus
    std::uint64_t track_count = 0;
    std::uint64_t max_track_latency = 0;
    std::uint64_t master_latency = 0;

    // `EffectBus::validate_all`, then `EffectBus::latencies`.
    static std::expected<EffectBusLatency, EffectGraphError> compute(std::span<const EffectBus> buses,
                                                                     std::uint64_t track_count);

    friend bool operator==(const EffectBusLatency&, const EffectBusLatency&) = default;
};

struct EffectBus {
    EffectGraphDocument document;
    EffectBusTarget target;

    // At most 257 buses and 1024 nodes over all documents, unique targets, track indexes below
    // the track count, every document valid; the first failure in list order is returned.
    static std::expected<void, EffectGraphError> validate_all(std::span<const EffectBus> buses,
                                                              std::uint64_t track_count);

    // The latencies of a bus list that `validate_all` accepted.
    static std::expected<EffectBusLatency, EffectGraphError> latencies(std::span<const EffectBus> buses,
                                                                       std::uint64_t track_count);

    // One chain document as a bus list: empty for the identity graph (schema 1, the single node
    // {0, Input, no parameters, no inputs}, output 0), else the document on the master bus.
    static std::vector<EffectBus> master_chain(EffectGraphDocument document);
};

}  // namespace velmora::fx
