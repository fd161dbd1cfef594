#include "velmora/synth/modular/nodes/build_plan.hpp"

#include <algorithm>

#include "velmora/synth/faults/shared_backing.hpp"
#include "velmora/synth/modular/nodes/node_resources.hpp"
#include "velmora/synth/support/fatal.hpp"
#include "velmora/synth/modular/source_kernel_tables.hpp"
#include "velmora/synth/modular/storage/storage_records.hpp"
#include "velmora/synth/sample/grain_cloud.hpp"

namespace velmora::synth::modular {
namespace {

constexpr std::uint64_t return_plan_bytes = (79 + 24) * sizeof(double);
// The prefilter kernel's block; its taps come from the phase-reconstruction prefilter design.
constexpr std::uint64_t prefilter_kernel_bytes = 4096;
constexpr std::uint64_t grain_list_header_bytes = 64;

bool add(BuildTotals& t, dsp::StorageSize s) {
    return !__builtin_add_overflow(t.bytes, s.bytes, &t.bytes) &&
           !__builtin_add_overflow(t.allocations, s.allocations, &t.allocations);
}

}  // namespace

GrainPlanRequest grain_plan_request(const CompiledNode& node, std::span<const float> values, double internal_rate) {
    if (node.kind.discriminant() != NodeDiscriminant::Granular) fatal("grain plan of a granular node");
    const std::uint64_t grains = node.kind.grains().value_or(0);
    return {grains, GranularAdapter::prepare(grains, values, internal_rate)};
}

std::vector<GrainEntry> plan_grain_pool(std::span<const GrainPlanRequest> requests) {
    std::vector<GrainEntry> entries(requests.size());
    std::uint64_t remaining = grain_pool_size;
    for (std::size_t i = 0; i < requests.size(); ++i) {
        if (requests[i].requested == 0) {
            entries[i].skipped = true;
            continue;
        }
        for (std::size_t j = 0; j < i; ++j) {
            if (!entries[j].skipped && !entries[j].shares_with && requests[j] == requests[i]) {
                entries[i].shares_with = j;
                break;
            }
        }
        if (entries[i].shares_with) continue;
        const std::uint64_t granted = std::min({remaining, requests[i].requested, grain_pool_size});
        entries[i].granted = granted;
        remaining -= granted;
    }
    return entries;
}

dsp::StorageSize grain_list_size(std::uint64_t grains) {
    if (grains == 0) return {};
    return {grain_list_header_bytes + grains * sizeof(Grain), 2};
}

SharedSourceNeeds shared_source_needs(std::span<const CompiledNode> nodes) {
    SharedSourceNeeds needs;
    for (const CompiledNode& n : nodes) {
        needs.tables = needs.tables || n.source_law != OscillatorNumerics::LegacyPoint;
        needs.prefilter = needs.prefilter || n.source_law == OscillatorNumerics::Moment20;
    }
    return needs;
}

dsp::StorageSize fixed_storage(std::span<const CompiledNode> nodes) {
    const auto [reconstructed, moment] = shared_source_needs(nodes);
    // Each block is its shared record and its storage.
    const dsp::StorageSize shared = shared_record_size<SharedResource>();
    dsp::StorageSize s = SharedBacking::layout() + shared;
    if (reconstructed) {
        s.bytes += sizeof(SourceKernelTables) + return_plan_bytes + 2 * shared.bytes;
        s.allocations += 4;
    }
    if (moment) {
        s.bytes += prefilter_kernel_bytes + shared.bytes;
        s.allocations += 2;
    }
    return s;
}

std::expected<BuildTotals, dsp::StorageError> plan_build_totals(std::span<const CompiledNode> nodes,
                                                                std::size_t wavetable_entries, float sample_rate,
                                                                ValuePrecision control_precision,
                                                                std::span<const GrainPlanRequest> grain_requests) {
    using dsp::StorageError;
    if (nodes.size() > max_build_nodes || wavetable_entries > max_build_wavetables ||
        grain_requests.size() > max_build_nodes)
        return std::unexpected(StorageError::InvalidShape);
    BuildTotals totals;
    for (const CompiledNode& node : nodes) {
        const auto recipe = NodeStorageRecipe::plan(node, sample_rate, control_precision);
        if (!recipe) return std::unexpected(recipe.error());
        if (!add(totals, recipe->total())) return std::unexpected(StorageError::CapacityOverflow);
    }
    // The resource reservation: the fixed blocks and the distinct grain windows.
    std::vector<GrainWindowPlan> windows;
    windows.reserve(grain_requests.size());
    for (const GrainPlanRequest& request : grain_requests) windows.push_back(request.window);
    const auto window_shares = window_storage(windows);
    if (!window_shares || !add(totals, fixed_storage(nodes)) || !add(totals, *window_shares))
        return std::unexpected(StorageError::CapacityOverflow);
    for (const GrainEntry& entry : plan_grain_pool(grain_requests)) {
        const dsp::StorageSize list = grain_list_size(entry.granted);
        if (!add(totals, list) || __builtin_add_overflow(totals.grain_bytes, list.bytes, &totals.grain_bytes))
            return std::unexpected(StorageError::CapacityOverflow);
    }
    return totals;
}

}  // namespace velmora::synth::modular
