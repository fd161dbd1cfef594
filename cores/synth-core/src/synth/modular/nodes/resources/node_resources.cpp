#include "velmora/synth/modular/nodes/node_resources.hpp"

#include <algorithm>

#include "velmora/fx/filter/fir_design.hpp"
#include "velmora/synth/modular/nodes/build_plan.hpp"
#include "velmora/synth/support/fatal.hpp"

namespace velmora::synth::modular {
namespace {

// The fixed storage is the sum of these blocks, in this order.
SharedItem carve(std::optional<dsp::SynthesisReservation>& reservation, dsp::StorageSize size) {
    auto item = std::make_shared<SharedResource>();
    item->planned = size;
    if (reservation) {
        auto share = reservation->split(size.bytes, size.allocations);
        if (!share) fatal("consumed resource layout split");
        if (share->size() != size) fatal("shared backing must consume its exact reserved layout");
        item->share = std::move(*share);
    }
    item->storage = std::make_unique<std::byte[]>(size.bytes);
    return item;
}

}  // namespace

void GeneratorReturnPlan::complete(GeneratorReturnPlan& plan) {
    const std::array<float, 24> halfband = fx::HalfbandFilter::design();
    std::vector<float> fir = fx::OversampleFir::design();
    if (fir.size() + halfband.size() != plan.taps.size()) fatal("complete stored host return");
    std::copy(halfband.begin(), halfband.end(), plan.taps.begin());
    std::copy(fir.begin(), fir.end(), plan.taps.begin() + static_cast<std::ptrdiff_t>(halfband.size()));
}

dsp::StorageSize ResourceSizes::record() { return fixed_storage({}); }

dsp::StorageSize ResourceSizes::source_tables() {
    CompiledNode reconstructed;
    reconstructed.source_law = OscillatorNumerics::Reconstructed20;
    const dsp::StorageSize with = fixed_storage(std::span<const CompiledNode>(&reconstructed, 1));
    return {with.bytes - record().bytes - return_plan().bytes, 1};
}

dsp::StorageSize ResourceSizes::return_plan() { return {sizeof(double) * (79 + 24), 1}; }

dsp::StorageSize ResourceSizes::prefilter_kernel() {
    CompiledNode moment;
    moment.source_law = OscillatorNumerics::Moment20;
    CompiledNode reconstructed;
    reconstructed.source_law = OscillatorNumerics::Reconstructed20;
    const dsp::StorageSize with = fixed_storage(std::span<const CompiledNode>(&moment, 1));
    const dsp::StorageSize without = fixed_storage(std::span<const CompiledNode>(&reconstructed, 1));
    return {with.bytes - without.bytes, 1};
}

ResourcePlan ResourcePlan::build(std::span<const CompiledNode> nodes, double sample_rate,
                                 std::optional<dsp::SynthesisReservation> reservation) {
    if (nodes.size() > max_build_nodes) fatal("resource plan node count");
    const auto [reconstructed, moment] = shared_source_needs(nodes);
    ResourcePlan plan;
    plan.node_count = nodes.size();
    plan.sample_rate = sample_rate;
    if (reconstructed) {
        plan.source_tables = carve(reservation, ResourceSizes::source_tables());
        auto return_plan = std::const_pointer_cast<SharedResource>(carve(reservation, ResourceSizes::return_plan()));
        return_plan->return_plan = std::make_unique<GeneratorReturnPlan>();
        GeneratorReturnPlan::complete(*return_plan->return_plan);
        plan.return_plan = std::move(return_plan);
    }
    if (moment) plan.prefilter = carve(reservation, ResourceSizes::prefilter_kernel());
    plan.record = carve(reservation, ResourceSizes::record());
    if (reservation && reservation->size() != dsp::StorageSize{}) fatal("resource reservation fully consumed");
    return plan;
}

PreparedResources PreparedResources::build(const ResourcePlan& plan, std::size_t node_count) {
    if (plan.node_count != node_count) fatal("prepared resource node count");
    return {plan.source_tables, plan.prefilter, plan.return_plan, plan.record};
}

}  // namespace velmora::synth::modular
