/*
 * Works out, ahead of the build, how much grain window memory each granular node is granted and
 * how many bytes and allocations the shared blocks take. Window plans made by `grain_plan` go in
 * node order into `plan_grain_pool`, whose entries `storage` then adds up. Separately,
 * `shared_source_needs` scans the nodes and `fixed_storage` prices the blocks it asks for.
 */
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

}  // namespace

GrainWindowPlan grain_plan(const CompiledNode& node, std::span<const float> values, double internal_rate) {
    if (node.kind.discriminant() != NodeDiscriminant::Granular) fatal("grain plan of a granular node");
    return GranularAdapter::prepare(node.kind.grains().value_or(0), values, internal_rate);
}

GrainPool plan_grain_pool(std::span<const GrainWindowPlan> windows) {
    GrainPool pool;
    if (windows.size() > pool.entries.size()) fatal("index out of bounds: grain pool entries");
    pool.count = windows.size();
    std::uint64_t remaining = grain_pool_size;
    for (std::size_t i = 0; i < windows.size(); ++i) {
        GrainEntry& entry = pool.entries[i];
        entry.window = windows[i];
        // A plan without a window shape or with zero length takes nothing from the pool and is
        // never offered for sharing.
        const bool cached = windows[i].shape != GrainWindowPlan::no_window && windows[i].length != 0;
        if (!cached) {
            entry.skipped = true;
            continue;
        }
        for (std::size_t j = 0; j < i; ++j) {
            const GrainEntry& earlier = pool.entries[j];
            // Entries that share are passed over, so `shares_with` points straight at the entry
            // that received the grant and never at another sharer.
            if (!earlier.skipped && !earlier.shares_with && earlier.window == windows[i]) {
                entry.shares_with = j;
                break;
            }
        }
        if (entry.shares_with) continue;
        // Earlier nodes are served first. With 100 left, lengths 80, 50 and 10 are granted 80, 20
        // and 0.
        entry.granted = std::min({remaining, windows[i].length, grain_pool_size});
        remaining -= entry.granted;
    }
    return pool;
}

dsp::StorageSize grain_list_size(std::uint64_t grains) {
    // A zero grant costs nothing, so `storage` can add up entries without testing them.
    if (grains == 0) return {};
    if (grains > grain_pool_size) fatal("index out of bounds: grain list size");
    return {grain_window_owner_size().bytes + grains * sizeof(double), 2};
}

dsp::StorageSize GrainPool::storage() const noexcept {
    dsp::StorageSize total;
    for (const GrainEntry& entry : view()) total = total + grain_list_size(entry.granted);
    return total;
}

SharedSourceNeeds shared_source_needs(std::span<const CompiledNode> nodes) {
    SharedSourceNeeds needs;
    for (const CompiledNode& n : nodes) {
        // The flags only ever turn on, so one node is enough. A `Moment20` node sets both.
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
        // Two blocks, each with its own record, which makes the four allocations below.
        s.bytes += sizeof(SourceKernelTables) + return_plan_bytes + 2 * shared.bytes;
        s.allocations += 4;
    }
    if (moment) {
        // The moment form always needs the blocks above too, so it adds six allocations in total
        // to the base.
        s.bytes += prefilter_kernel_bytes + shared.bytes;
        s.allocations += 2;
    }
    return s;
}

}  // namespace velmora::synth::modular
