#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>

#include "velmora/dsp/memory.hpp"
#include "velmora/synth/modular/nodes/node_storage.hpp"

// The resources a modular program builds once and shares among its voices and checkpoints, each
// carved by an exact split out of the program's one resource reservation.
namespace velmora::synth::modular {

// The generator return path's filters in binary64, in the order the output decimator reads
// them: the 24 odd-offset taps of the half-band lowpass, then the 79 taps of the oversampling
// lowpass.
struct GeneratorReturnPlan {
    std::array<double, 24 + 79> taps{};

    std::span<const double, 24> halfband() const { return std::span<const double, 103>(taps).first<24>(); }
    std::span<const double, 79> oversample() const { return std::span<const double, 103>(taps).last<79>(); }
    // Designs and widens both tap sets; a design of another length stops with
    // "complete stored host return".
    static void complete(GeneratorReturnPlan& plan);
};

// One shared resource: its storage together with the budget share that pays for it. The share
// goes back to the budget when the last reference goes.
struct SharedResource {
    dsp::SynthesisReservation share;
    dsp::StorageSize planned;
    std::unique_ptr<std::byte[]> storage;
    std::unique_ptr<GeneratorReturnPlan> return_plan;
};
using SharedItem = std::shared_ptr<const SharedResource>;

// The shared blocks' sizes, which the program's reservation counts (see `fixed_storage`).
struct ResourceSizes {
    static dsp::StorageSize record();
    static dsp::StorageSize source_tables();
    static dsp::StorageSize return_plan();
    static dsp::StorageSize prefilter_kernel();
};

struct ResourcePlan {
    SharedItem source_tables;  // present when some node's source law is not LegacyPoint
    SharedItem prefilter;      // present when some node's source law is Moment20
    SharedItem return_plan;    // with the source tables
    SharedItem record;
    std::size_t node_count = 0;
    double sample_rate = 48000.0;

    // Splits every block's exact share out of `reservation` (which, when present, must hold
    // exactly `fixed_storage(nodes)`). Every mismatch is a broken invariant: a split that does not
    // fit stops with "consumed resource layout split", anything left over with "resource
    // reservation fully consumed".
    static ResourcePlan build(std::span<const CompiledNode> nodes, double sample_rate,
                              std::optional<dsp::SynthesisReservation> reservation);
};

// A voice's or checkpoint's handles to the plan's shared resources.
struct PreparedResources {
    SharedItem source_tables;
    SharedItem prefilter;
    SharedItem return_plan;
    SharedItem record;

    // The plan's node count must equal `node_count` ("prepared resource node count").
    static PreparedResources build(const ResourcePlan& plan, std::size_t node_count);
};

}  // namespace velmora::synth::modular
